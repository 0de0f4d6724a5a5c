// The nondeterministic automaton with ε-moves that KXRegEx builds from a syntax tree on its way to the
// deterministic one; it lives only while a KXRegEx is constructed.
//
// Node 0 is the start, node 1 the final node; a text belongs to the expression when node 1 is among
// the nodes reached after all its units. Each node keeps its ε-targets (after ComputeClosures its
// whole ε-closure, itself included) and one set of units per target node.
//
// Fragments are built between two given nodes and new nodes are made only where a construction needs
// them; the loop of an unbounded repeat hangs on its target node. A count of 0 ("a{0}") stands for
// the empty text. A count of n builds n copies of its
// item, so a build stops once the automaton exceeds kMaxNodes nodes or kMaxBuildSteps steps: Build
// then answers false and the expression is treated as malformed.
//
// Dump, one node:
//   <id>:
//       e-transtions = {<ids>}        ("e-closure = {<ids>}" once the closure is computed)
//       <units> --> <target>          (one line per target, ascending; units as KXRangeSet.h prints)
// ids separated by ", ".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <vector>

#include "KXRangeSet.h"
#include "KXRegExParser.h"

// A set of node ids: a bitmap of the ids 0 to 127 and, allocated only once such an id is added, a
// bitmap of the ids from 128 on. Members are visited in ascending order.
class KXNFANodeSet {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t*;
        using reference = uint32_t;

        uint32_t operator*() const noexcept { return id_; }
        iterator& operator++() noexcept {
            id_ = set_->Next(id_);
            return *this;
        }
        bool operator==(const iterator& other) const noexcept {
            return set_ == other.set_ && id_ == other.id_;
        }

    private:
        friend class KXNFANodeSet;
        iterator(const KXNFANodeSet* set, uint32_t id) noexcept : set_(set), id_(id) {}
        const KXNFANodeSet* set_;
        uint32_t id_;
    };

    // True when the id was not a member yet.
    bool Insert(uint32_t id);
    // True when at least one id was new.
    bool Insert(const KXNFANodeSet& other);
    bool IsInSet(uint32_t id) const noexcept;
    bool IsEmpty() const noexcept;

    // 0 when 0 is a member, else the first small member, kNone when there is none.
    uint32_t GetFirstSmallID() const noexcept { return IsInSet(0) ? 0 : GetNextSmallID(0); }
    // The next member below 128 after the id, kNone when there is none.
    uint32_t GetNextSmallID(uint32_t id) const noexcept;

    iterator begin() const noexcept { return iterator(this, IsInSet(0) ? 0 : Next(0)); }
    // Calls the visitor with every member in ascending order; faster than the iterator.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (uint32_t word = 0; word < 4; ++word) {
            for (uint32_t bits = small_[word]; bits; bits &= bits - 1) {
                visit(word * 32 + static_cast<uint32_t>(std::countr_zero(bits)));
            }
        }
        for (size_t word = 0; word < large_.size(); ++word) {
            for (uint64_t bits = large_[word]; bits; bits &= bits - 1) {
                visit(static_cast<uint32_t>(128 + word * 64 + static_cast<size_t>(std::countr_zero(bits))));
            }
        }
    }
    iterator end() const noexcept { return iterator(this, kNone); }

    bool operator==(const KXNFANodeSet& other) const noexcept;
    // The four small words in order as unsigned numbers decide first; then a set without ids from 128
    // on is less than one with some; then those ids compare lexicographically in ascending order.
    bool operator<(const KXNFANodeSet& other) const noexcept;

private:
    // The member after the id (kNone at the end).
    uint32_t Next(uint32_t id) const noexcept;
    bool HasLarge() const noexcept { return !large_.empty(); }

    uint32_t small_[4] = {0, 0, 0, 0};
    // Bit i of the array is the id 128 + i; the last word is never 0 once it exists.
    std::vector<uint64_t> large_;
};

struct KXNFANode {
    uint32_t id = 0;
    bool closed = false;
    KXNFANodeSet epsilon;
    // The targets of the node's own ε-moves, whether or not the closure is computed.
    std::vector<uint32_t> epsilonTargets;
    std::map<uint32_t, KXRangeSet<uint16_t>> transitions;
};

class KXNFA {
public:
    static constexpr uint32_t kMaxNodes = 10000;
    static constexpr uint32_t kMaxBuildSteps = 1000000;

    KXNFA();

    // A new node; its id is the node count before.
    uint32_t NewNode();
    static constexpr uint32_t GetStart() noexcept { return 0; }
    static constexpr uint32_t GetFinal() noexcept { return 1; }
    uint32_t GetNodeCount() const noexcept { return static_cast<uint32_t>(nodes_.size()); }
    const KXNFANode& GetNode(uint32_t id) const noexcept { return nodes_[id]; }

    void AddTransition(uint32_t from, uint32_t to, const KXRangeSet<uint16_t>& units);
    void AddEpsilon(uint32_t from, uint32_t to);

    // The fragment of the tree between start and final; false when it went past the limits.
    bool Build(const KXRegExSyntaxNode* root);
    // The fragment of the node between the two nodes.
    void BuildNode(const KXRegExSyntaxNode* node, uint32_t from, uint32_t to);
    bool Overflowed() const noexcept { return overflowed_; }

    // Every node's ε-closure.
    void ComputeClosures();
    // The set becomes the union of its members' closures: everything its members reach by ε-moves.
    // Gives the number of nodes it visited.
    size_t Closure(KXNFANodeSet& set) const;

    void Dump(std::wostream& out) const;
    void DumpNode(std::wostream& out, uint32_t id) const;

private:
    // Builds count copies of the child in a chain between the two nodes; gives the start node of
    // each copy.
    std::vector<uint32_t> BuildChain(const KXRegExSyntaxNode* child, uint32_t count, uint32_t from,
                                     uint32_t to);
    bool Exhausted() noexcept;

    std::vector<KXNFANode> nodes_;
    // The walk of Closure, kept between calls.
    mutable std::vector<uint32_t> scratch_;
    uint32_t steps_ = 0;
    bool overflowed_ = false;
};
