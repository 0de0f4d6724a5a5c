/*
 * Turns a parsed regular expression into a graph of numbered nodes, joined by transitions over
 * unit sets and by ε-moves that consume nothing. Build walks the syntax tree, and BuildNode lays
 * each part between two given nodes, adding nodes where the part needs its own. Sets of node ids
 * are bit sets with an order, so they can serve as map keys. Closure extends such a set by all
 * that its ε-moves reach, which the subset construction in KXRegEx relies on. Exhausted bounds the
 * build; a graph it cut short is incomplete and must be dropped.
 */
#include "KXNFA.h"

#include <bit>

// ---------------------------------------------------------------------------------------------
// KXNFANodeSet

bool KXNFANodeSet::Insert(uint32_t id) {
    // Ids below 128 live in four 32-bit words, the others in large_: id 200 has index 72, which is
    // word 1, bit 8.
    if (id < 128) {
        const uint32_t bit = 1u << (id % 32);
        const bool fresh = (small_[id / 32] & bit) == 0;
        small_[id / 32] |= bit;
        return fresh;
    }
    const uint32_t index = id - 128;
    const size_t word = index / 64;
    // large_ grows just far enough for the bit set below, so its last word is never zero. Both
    // comparisons rely on this.
    if (word >= large_.size()) {
        large_.resize(word + 1, 0);
    }
    const uint64_t bit = uint64_t{1} << (index % 64);
    const bool fresh = (large_[word] & bit) == 0;
    large_[word] |= bit;
    return fresh;
}

// Returns whether the set gained a member. The new bits must be collected before each word is
// merged, as afterwards they no longer differ.
bool KXNFANodeSet::Insert(const KXNFANodeSet& other) {
    uint32_t added = 0;
    for (int i = 0; i < 4; ++i) {
        added |= other.small_[i] & ~small_[i];
        small_[i] |= other.small_[i];
    }
    if (other.large_.size() > large_.size()) {
        large_.resize(other.large_.size(), 0);
    }
    uint64_t addedLarge = 0;
    for (size_t i = 0; i < other.large_.size(); ++i) {
        addedLarge |= other.large_[i] & ~large_[i];
        large_[i] |= other.large_[i];
    }
    return added != 0 || addedLarge != 0;
}

bool KXNFANodeSet::IsInSet(uint32_t id) const noexcept {
    if (id < 128) {
        return (small_[id / 32] >> (id % 32)) & 1;
    }
    const uint32_t index = id - 128;
    return index / 64 < large_.size() && ((large_[index / 64] >> (index % 64)) & 1);
}

bool KXNFANodeSet::IsEmpty() const noexcept {
    return (small_[0] | small_[1] | small_[2] | small_[3]) == 0 && !HasLarge();
}

uint32_t KXNFANodeSet::GetNextSmallID(uint32_t id) const noexcept {
    for (uint32_t next = id + 1; next < 128;) {
        const uint32_t word = small_[next / 32] >> (next % 32);
        if (word) {
            return next + static_cast<uint32_t>(std::countr_zero(word));
        }
        // Nothing left in this word, so go on at the first id of the next one.
        next = (next / 32 + 1) * 32;
    }
    return kNone;
}

uint32_t KXNFANodeSet::Next(uint32_t id) const noexcept {
    if (id < 127) {
        const uint32_t small = GetNextSmallID(id);
        if (small != kNone) {
            return small;
        }
        id = 127;
    }
    // The first large member above id.
    uint64_t index = uint64_t{id} - 128 + 1;
    for (size_t word = index / 64; word < large_.size(); ++word) {
        // The two shifts clear the bits up to and including id in its own word; later words count
        // whole.
        const uint64_t bits = index / 64 == word ? large_[word] >> (index % 64) << (index % 64) : large_[word];
        if (bits) {
            return static_cast<uint32_t>(128 + word * 64 + static_cast<size_t>(std::countr_zero(bits)));
        }
    }
    return kNone;
}

bool KXNFANodeSet::operator==(const KXNFANodeSet& other) const noexcept {
    return small_[0] == other.small_[0] && small_[1] == other.small_[1] && small_[2] == other.small_[2] &&
           small_[3] == other.small_[3] && large_ == other.large_;
}

// A strict order for map keys. BuildStates expands its pending sets in this order, so changing it
// can renumber the automaton's states.
bool KXNFANodeSet::operator<(const KXNFANodeSet& other) const noexcept {
    for (int i = 0; i < 4; ++i) {
        if (small_[i] != other.small_[i]) {
            return small_[i] < other.small_[i];
        }
    }
    if (HasLarge() != other.HasLarge()) {
        return !HasLarge();
    }
    // The ascending id lists compare at their first difference: the list holding the smaller id
    // there is less, unless the other list ends before it.
    const size_t common = std::min(large_.size(), other.large_.size());
    for (size_t word = 0; word < common; ++word) {
        const uint64_t diff = large_[word] ^ other.large_[word];
        if (!diff) {
            continue;
        }
        // The lowest differing bit is the first id that only one set holds. For {130, 140} and
        // {130, 150} it is bit 12, id 140; the other set goes on with 150, so the set with 140 is
        // less. For {130} and {130, 140} the first list ends there and is less.
        const int bit = std::countr_zero(diff);
        const bool mine = (large_[word] >> bit) & 1;
        const std::vector<uint64_t>& without = mine ? other.large_ : large_;
        // A shift by 64 would be undefined, hence the case for bit 63.
        const uint64_t above = bit == 63 ? 0 : without[word] >> (bit + 1);
        const bool withoutEnds = above == 0 && word + 1 == without.size();
        return mine ? !withoutEnds : withoutEnds;
    }
    return large_.size() < other.large_.size();
}

// ---------------------------------------------------------------------------------------------
// KXNFA

namespace {

// Whether the fragment of the node may end in a loop that hangs on its target node: such a fragment
// must end at a node of its own wherever its target can be entered by another way, or the loop would
// run where the item was skipped (as "x(ab*)?" or "x(ab+)?" matching "xb"). Every repeat without a
// maximum builds such a loop: "*" starts its copy at the target, "+" and "{n,}" go back from it.
bool EndsWithLoop(const KXRegExSyntaxNode* node) {
    for (;;) {
        switch (node->GetType()) {
            // What comes last in a sequence decides how it ends.
            case KXRegExSyntaxNode::Sequence: node = node->GetRightChild(); break;
            case KXRegExSyntaxNode::Repeat: {
                const auto* repeat = static_cast<const KXRegExSyntaxNodeRepeat*>(node);
                if (repeat->GetMax() == KXRegExSyntaxNodeRepeat::kNoMaximum) {
                    return true;
                }
                // A bounded repeat ends the way its last copy does.
                node = node->GetLeftChild();
                break;
            }
            // A CharSet has no loop, and BuildNode gives each alternative of an Alternate an end
            // node of its own.
            default: return false;
        }
    }
}

// The items of a left-nested chain of nodes of one type, left to right.
std::vector<const KXRegExSyntaxNode*> Flatten(const KXRegExSyntaxNode* node) {
    std::vector<const KXRegExSyntaxNode*> items;
    // An explicit stack, so that a long chain does not cost a level of recursion per item.
    std::vector<const KXRegExSyntaxNode*> stack{node};
    const KXRegExSyntaxNode::NodeType type = node->GetType();
    while (!stack.empty()) {
        const KXRegExSyntaxNode* top = stack.back();
        stack.pop_back();
        if (top->GetType() == type) {
            // The right child goes in first so that the left one comes out first. The result holds
            // at least one item, as BuildNode's items.back() needs.
            stack.push_back(top->GetRightChild());
            stack.push_back(top->GetLeftChild());
        } else {
            items.push_back(top);
        }
    }
    return items;
}

}  // namespace

KXNFA::KXNFA() {
    nodes_.reserve(128);
    // Ids 0 and 1 are taken here, before Build connects the start and the final node.
    NewNode();
    NewNode();
}

// The id is the node's index in nodes_. The vector may move its nodes here, so callers keep ids,
// not references.
uint32_t KXNFA::NewNode() {
    const auto id = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back().id = id;
    return id;
}

void KXNFA::AddTransition(uint32_t from, uint32_t to, const KXRangeSet<uint16_t>& units) {
    // One entry per target: [a] and then [b] to the same node become the single set [ab].
    auto [entry, fresh] = nodes_[from].transitions.try_emplace(to, units);
    if (!fresh) {
        entry->second |= units;
    }
}

void KXNFA::AddEpsilon(uint32_t from, uint32_t to) {
    // epsilon is later replaced by the closure, while epsilonTargets keeps the direct moves that
    // Closure walks.
    if (nodes_[from].epsilon.Insert(to)) {
        nodes_[from].epsilonTargets.push_back(to);
    }
    nodes_[from].closed = false;
}

// Each call counts as a step, and once true the result stays true, so nested builders all unwind.
bool KXNFA::Exhausted() noexcept {
    if (!overflowed_ && (nodes_.size() > kMaxNodes || ++steps_ > kMaxBuildSteps)) {
        overflowed_ = true;
    }
    return overflowed_;
}

bool KXNFA::Build(const KXRegExSyntaxNode* root) {
    BuildNode(root, GetStart(), GetFinal());
    return !overflowed_;
}

// Lays count copies end to end and returns the start node of each, which is where BuildNode
// attaches skips and loops. The list is shorter than count when the build is exhausted, and empty
// for count 0.
std::vector<uint32_t> KXNFA::BuildChain(const KXRegExSyntaxNode* child, uint32_t count, uint32_t from,
                                        uint32_t to) {
    std::vector<uint32_t> starts;
    uint32_t start = from;
    for (uint32_t i = 0; i < count && !Exhausted(); ++i) {
        starts.push_back(start);
        const uint32_t end = i + 1 == count ? to : NewNode();
        BuildNode(child, start, end);
        start = end;
    }
    return starts;
}

void KXNFA::BuildNode(const KXRegExSyntaxNode* node, uint32_t from, uint32_t to) {
    if (Exhausted()) {
        return;
    }
    switch (node->GetType()) {
        case KXRegExSyntaxNode::CharSet:
            AddTransition(from, to, static_cast<const KXRegExSyntaxNodeCharSet*>(node)->GetCharSet());
            return;
        case KXRegExSyntaxNode::Sequence: {
            const std::vector<const KXRegExSyntaxNode*> items = Flatten(node);
            uint32_t start = from;
            for (size_t i = 0; i + 1 < items.size() && !Exhausted(); ++i) {
                const uint32_t next = NewNode();
                BuildNode(items[i], start, next);
                start = next;
            }
            BuildNode(items.back(), start, to);
            return;
        }
        case KXRegExSyntaxNode::Alternate:
            for (const KXRegExSyntaxNode* alternative : Flatten(node)) {
                if (Exhausted()) {
                    return;
                }
                // Without its own end, a loop at the end of one alternative would hang on the
                // target that the others also enter.
                const uint32_t end = NewNode();
                BuildNode(alternative, from, end);
                AddEpsilon(end, to);
            }
            return;
        case KXRegExSyntaxNode::Repeat: break;
    }
    const auto* repeat = static_cast<const KXRegExSyntaxNodeRepeat*>(node);
    const KXRegExSyntaxNode* child = repeat->GetLeftChild();
    const uint32_t min = repeat->GetMin();
    const uint32_t max = repeat->GetMax();
    constexpr uint32_t kNoMaximum = KXRegExSyntaxNodeRepeat::kNoMaximum;
    // Where the child ends when the target node can also be entered without passing the child.
    auto ownEnd = [&](uint32_t target) { return EndsWithLoop(child) ? NewNode() : target; };
    // Adds nothing, so no path leads through this part and it matches no text.
    if (max < min) {
        return;
    }
    if (min == 0 && max == 1) {
        const uint32_t end = ownEnd(to);
        BuildNode(child, from, end);
        if (end != to) {
            AddEpsilon(end, to);
        }
        AddEpsilon(from, to);
    } else if (min == 1 && max == 1) {
        BuildNode(child, from, to);
    } else if (min == 0 && max == kNoMaximum) {
        const uint32_t end = ownEnd(to);
        // The copy starts at the target, so "a*" is an ε-move into the target and a loop over a
        // there. With an end of its own the copy returns by an ε-move.
        BuildNode(child, to, end);
        if (end != to) {
            AddEpsilon(end, to);
        }
        AddEpsilon(from, to);
    } else if (min == 1 && max == kNoMaximum) {
        // The loop needs a start of its own: in "a+|b" both alternatives leave the same node, and
        // going back to that one would let "ab" match.
        const uint32_t start = NewNode();
        BuildNode(child, start, to);
        AddEpsilon(from, start);
        AddEpsilon(to, start);
    } else if (max == kNoMaximum) {
        // min is at least 2 here. "a{3,}" makes three copies, and the target leads back to the
        // start of the third.
        const std::vector<uint32_t> starts = BuildChain(child, min, from, to);
        if (!starts.empty()) {
            AddEpsilon(to, starts.back());
        }
    } else if (max == 0) {
        // No copy at all: the chain's start is its end.
        AddEpsilon(from, to);
    } else {
        // With min equal to max no skip enters the target, so the chain may end there directly.
        const uint32_t end = min < max ? ownEnd(to) : to;
        const std::vector<uint32_t> starts = BuildChain(child, max, from, end);
        if (end != to) {
            AddEpsilon(end, to);
        }
        // Every copy from index min on may be skipped. For "a{1,3}" the starts of the second and
        // third copy get an ε-move to the target.
        for (uint32_t i = min; i < starts.size(); ++i) {
            AddEpsilon(starts[i], to);
        }
    }
}

void KXNFA::ComputeClosures() {
    std::vector<uint32_t> stack;
    for (KXNFANode& node : nodes_) {
        if (node.closed) {
            continue;
        }
        // Everything reachable by ε-moves; a member already closed brings its whole closure.
        KXNFANodeSet closure;
        // The node belongs to its own closure, so merging a closed member below also adds that
        // member.
        closure.Insert(node.id);
        stack.assign(node.epsilon.begin(), node.epsilon.end());
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            const KXNFANode& member = nodes_[id];
            if (member.closed) {
                closure.Insert(member.epsilon);
            } else if (closure.Insert(id)) {
                for (uint32_t target : member.epsilon) {
                    if (!closure.IsInSet(target)) {
                        stack.push_back(target);
                    }
                }
            }
        }
        // Stored only now, because the walk may come back to this node and still needs its direct
        // moves.
        node.epsilon = std::move(closure);
        node.closed = true;
    }
}

// Returns the number of nodes walked, which BuildStates adds to its work limit. scratch_ is
// shared, so calls on one KXNFA must not overlap.
size_t KXNFA::Closure(KXNFANodeSet& set) const {
    // A walk over the ε-moves themselves: it touches each node reached once, where uniting the
    // members' closures would cost a whole set per member.
    std::vector<uint32_t>& pending = scratch_;
    pending.clear();
    // Collected first, so the set does not grow while it is being iterated.
    set.ForEach([&](uint32_t id) {
        if (!nodes_[id].epsilonTargets.empty()) {
            pending.push_back(id);
        }
    });
    size_t visited = 0;
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        ++visited;
        for (uint32_t target : nodes_[id].epsilonTargets) {
            if (set.Insert(target)) {
                pending.push_back(target);
            }
        }
    }
    return visited;
}

void KXNFA::DumpNode(std::wostream& out, uint32_t id) const {
    const KXNFANode& node = nodes_[id];
    out << node.id << L":\n";
    // The label tells whether epsilon still holds direct moves or already the closure.
    out << (node.closed ? L"    e-closure = {" : L"    e-transtions = {");
    const wchar_t* separator = L"";
    for (uint32_t member : node.epsilon) {
        out << separator << member;
        separator = L", ";
    }
    out << L"}\n";
    for (const auto& [target, units] : node.transitions) {
        out << L"    " << units << L" --> " << target << L'\n';
    }
}

void KXNFA::Dump(std::wostream& out) const {
    for (uint32_t id = 0; id < nodes_.size(); ++id) {
        DumpNode(out, id);
    }
}
