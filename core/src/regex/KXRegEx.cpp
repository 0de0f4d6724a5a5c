#include "KXRegEx.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "KXLockedCOUT.h"
#include "KXNFA.h"

// The states as matching reads them. Each state's ranges are consecutive pieces of [0x0000, end of
// its last range), every piece with its target state or kDead; dumps and GetConstantStart read them,
// and matching too when the automaton is too large for a table.
//
// The table: the units fall into classes that no state tells apart (the pieces between the
// boundaries of all states), found through a table below 256 and by one binary search above. Each
// state has a row: the row offset of its target for every class, then the index of its stay set and
// whether it accepts. Offsets of targets that have a stay set carry kStays: such a state loops to
// itself over many units below 256, and matching skips those units in a loop of its own, without a
// look-up per unit.
class KXRegEx::Automaton : public KXRefCount {
public:
    static constexpr uint32_t kDead = 0xFFFFFFFF;
    static constexpr uint32_t kStays = 0x80000000;
    // The largest table kept, in entries (4 bytes each); larger automata search their pieces.
    static constexpr size_t kMaxTableEntries = size_t{1} << 20;
    // A state gets a stay set when it loops to itself over at least this many units below 256.
    static constexpr uint32_t kMinStayUnits = 16;

    struct State {
        uint32_t first = 0;  // index of the first piece in ends and targets
        uint32_t count = 0;
        // The state loops to itself over [0, loopEnd): such units need no search.
        uint16_t loopEnd = 0;
        bool accepting = false;
        bool acceptsRest = false;
    };

    std::vector<State> states;
    std::vector<uint16_t> ends;
    std::vector<uint32_t> targets;

    std::vector<uint16_t> classStarts;  // the first unit of each class
    uint16_t lowClasses[256] = {};
    size_t classes = 0;
    std::vector<uint32_t> rows;  // classes + 2 entries per state
    std::vector<uint8_t> stays;  // 256 flags per stay set: the units that keep the state

    void BuildTable() {
        std::vector<uint16_t> starts{0};
        starts.insert(starts.end(), ends.begin(), ends.end());
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        const size_t stride = starts.size() + 2;
        if (states.size() * stride > kMaxTableEntries) {
            return;
        }
        classStarts = std::move(starts);
        classes = classStarts.size();
        for (uint32_t unit = 0; unit < 256; ++unit) {
            lowClasses[unit] = ClassOf(static_cast<uint16_t>(unit));
        }
        // Which states get stay sets, and the offsets that lead to them.
        std::vector<uint32_t> offsets(states.size());
        std::vector<uint32_t> stayIndex(states.size(), kDead);
        for (uint32_t number = 0; number < states.size(); ++number) {
            offsets[number] = static_cast<uint32_t>(number * stride);
            uint8_t stay[256] = {};
            uint32_t count = 0;
            ForEachPiece(number, [&](uint32_t from, uint32_t to, uint32_t target) {
                for (uint32_t unit = std::max(from, 1u); target == number && unit < std::min(to, 256u); ++unit) {
                    stay[unit] = 1;
                    ++count;
                }
            });
            if (count >= kMinStayUnits) {
                stayIndex[number] = static_cast<uint32_t>(stays.size() / 256);
                stays.insert(stays.end(), stay, stay + 256);
                offsets[number] |= kStays;
            }
        }
        rows.assign(states.size() * stride, kDead);
        for (uint32_t number = 0; number < states.size(); ++number) {
            uint32_t* row = rows.data() + number * stride;
            ForEachPiece(number, [&](uint32_t from, uint32_t to, uint32_t target) {
                for (size_t c = ClassOf(static_cast<uint16_t>(from)); c < classes && classStarts[c] < to; ++c) {
                    row[c] = offsets[target];
                }
            });
            row[classes] = stayIndex[number];
            row[classes + 1] = states[number].accepting;
        }
    }

    // Every piece of the state that leads somewhere: [from, to) and the target.
    template <class Visit>
    void ForEachPiece(uint32_t number, Visit visit) const {
        const State& state = states[number];
        uint32_t from = 0;
        for (uint32_t i = state.first; i < state.first + state.count; ++i) {
            if (targets[i] != kDead) {
                visit(from, uint32_t{ends[i]}, targets[i]);
            }
            from = ends[i];
        }
    }

    uint16_t ClassOf(uint16_t unit) const noexcept {
        return static_cast<uint16_t>(std::upper_bound(classStarts.begin(), classStarts.end(), unit) -
                                     classStarts.begin() - 1);
    }

    template <class Fold>
    bool RunTable(const char16_t* text, Fold fold) const noexcept {
        const uint32_t* table = rows.data();
        uint32_t row = table[classes] == kDead ? 0 : kStays;
        for (;;) {
            if (row & kStays) {
                row &= ~kStays;
                const uint8_t* stay = stays.data() + size_t{table[row + classes]} * 256;
                for (uint16_t unit = fold(*text); unit < 256 && stay[unit]; unit = fold(*text)) {
                    ++text;
                }
            }
            const char16_t raw = *text++;
            if (!raw) {
                return table[row + classes + 1] != 0;
            }
            const uint16_t unit = fold(raw);
            row = table[row + (unit < 256 ? lowClasses[unit] : ClassOf(unit))];
            if (row == kDead) {
                return false;
            }
        }
    }

    // The target of the unit from a state, or kDead.
    uint32_t Next(const State& state, uint16_t unit) const noexcept {
        const uint16_t* pieceEnds = ends.data() + state.first;
        uint32_t low = 0;
        for (uint32_t n = state.count; n > 0;) {
            const uint32_t half = n / 2;
            if (pieceEnds[low + half] <= unit) {
                low += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return low < state.count ? targets[state.first + low] : kDead;
    }

    template <class Fold>
    bool Run(const char16_t* text, Fold fold) const noexcept {
        if (!rows.empty()) {
            return RunTable(text, fold);
        }
        const State* state = &states[0];
        for (;;) {
            const char16_t raw = *text++;
            if (!raw) {
                return state->accepting;
            }
            const uint16_t unit = fold(raw);
            if (unit < state->loopEnd) {
                continue;
            }
            const uint32_t target = Next(*state, unit);
            if (target == kDead) {
                return false;
            }
            state = &states[target];
        }
    }
};

namespace {

using Transitions = KXLookupTable<uint16_t, uint32_t>;

struct BuiltState {
    bool accepting = false;
    Transitions transitions{KXRegEx::Automaton::kDead};
};

// One piece of the split list: units, and the NFA nodes that exactly these units lead to.
struct Split {
    static constexpr uint32_t kNoSet = 0xFFFFFFFF;

    KXRangeSet<uint16_t> units;
    KXNFANodeSet nodes;
    uint32_t set = kNoSet;  // the interned set the units are, while they are one
};

// The split list of the state being expanded, over the NFA's transitions with their unit sets
// interned: a set that is already a piece of the list, the common case, costs one look-up.
class Splitter {
public:
    explicit Splitter(const KXNFA& nfa) : edges_(nfa.GetNodeCount()) {
        for (uint32_t id = 0; id < nfa.GetNodeCount(); ++id) {
            for (const auto& [target, units] : nfa.GetNode(id).transitions) {
                const auto [entry, fresh] = ids_.try_emplace(units, static_cast<uint32_t>(sets_.size()));
                if (fresh) {
                    sets_.push_back(&entry->first);
                }
                edges_[id].push_back({target, entry->second});
            }
        }
        pieceOfSet_.assign(sets_.size(), Split::kNoSet);
    }

    void Clear() {
        for (const uint32_t set : touched_) {
            pieceOfSet_[set] = Split::kNoSet;
        }
        touched_.clear();
        splits.clear();
    }

    // Distributes the transitions of an NFA node in ascending target order.
    void Add(uint32_t node) {
        for (const Edge& edge : edges_[node]) {
            Distribute(edge.target, edge.set);
        }
    }

    std::vector<Split> splits;

private:
    struct Edge {
        uint32_t target;
        uint32_t set;
    };

    // Adds the units of the set, leading to the target, keeping the pieces' units disjoint.
    void Distribute(uint32_t target, uint32_t set) {
        const uint32_t piece = pieceOfSet_[set];
        if (piece != Split::kNoSet && splits[piece].set == set) {
            splits[piece].nodes.Insert(target);
            return;
        }
        KXRangeSet<uint16_t> rest(*sets_[set]);
        bool whole = true;
        const size_t count = splits.size();
        for (size_t i = 0; i < count && !rest.IsEmpty(); ++i) {
            Split& split = splits[i];
            if (!(split.units & rest)) {
                continue;
            }
            if (split.units == rest) {
                split.nodes.Insert(target);
                rest.Clear();
                break;
            }
            KXRangeSet<uint16_t> common(split.units);
            common &= rest;
            split.units /= common;
            split.set = Split::kNoSet;
            rest /= common;
            whole = false;
            if (split.units.IsEmpty()) {
                split.units = common;
                split.nodes.Insert(target);
            } else {
                Split cut{common, split.nodes};
                cut.nodes.Insert(target);
                splits.push_back(std::move(cut));
            }
        }
        if (!rest.IsEmpty()) {
            Split fresh{rest, {}};
            fresh.nodes.Insert(target);
            if (whole) {
                fresh.set = set;
                pieceOfSet_[set] = static_cast<uint32_t>(splits.size());
                touched_.push_back(set);
            }
            splits.push_back(std::move(fresh));
        }
    }

    std::vector<std::vector<Edge>> edges_;
    std::map<KXRangeSet<uint16_t>, uint32_t> ids_;
    std::vector<const KXRangeSet<uint16_t>*> sets_;
    std::vector<uint32_t> pieceOfSet_;
    std::vector<uint32_t> touched_;
};

// Subset construction over unit ranges; false when it would pass the limits of states or work.
bool BuildStates(KXNFA& nfa, std::vector<BuiltState>& states) {
    using Index = std::map<KXNFANodeSet, uint32_t>;
    Index index;
    auto byNodes = [](Index::const_iterator a, Index::const_iterator b) { return a->first < b->first; };
    std::set<Index::const_iterator, decltype(byNodes)> pending(byNodes);

    auto stateOf = [&](KXNFANodeSet&& nodes) -> uint32_t {
        auto [entry, fresh] = index.try_emplace(std::move(nodes), static_cast<uint32_t>(states.size()));
        if (fresh) {
            states.emplace_back().accepting = entry->first.IsInSet(KXNFA::GetFinal());
            pending.insert(entry);
        }
        return entry->second;
    };
    KXNFANodeSet start;
    start.Insert(KXNFA::GetStart());
    nfa.Closure(start);
    stateOf(std::move(start));

    Splitter splitter(nfa);
    size_t work = 0;
    while (!pending.empty()) {
        const Index::const_iterator entry = *pending.begin();
        pending.erase(pending.begin());
        splitter.Clear();
        entry->first.ForEach([&](uint32_t id) {
            ++work;
            splitter.Add(id);
        });
        for (Split& split : splitter.splits) {
            work += nfa.Closure(split.nodes);
            const uint32_t target = stateOf(std::move(split.nodes));
            if (states.size() > KXRegEx::kMaxStates || work > KXRegEx::kMaxConstructionWork) {
                return false;
            }
            for (const auto& range : split.units) {
                states[entry->second].transitions.Set(range.from, range.to, target);
            }
        }
    }
    return true;
}

void DumpState(std::wostream& out, const KXRegEx::Automaton& automaton, uint32_t number) {
    const auto& state = automaton.states[number];
    out << number << (state.accepting ? L"*:\n" : L":\n");
    uint16_t from = 0;
    for (uint32_t i = state.first; i < state.first + state.count; ++i) {
        if (automaton.targets[i] != KXRegEx::Automaton::kDead) {
            out << L"    ";
            KXPrintUnitRun(out, from, static_cast<uint16_t>(automaton.ends[i] - 1));
            out << L" --> " << automaton.targets[i] << L'\n';
        }
        from = automaton.ends[i];
    }
}

}  // namespace

KXRegEx::KXRegEx(const KXParsedRegEx& parsed, bool dump) {
    Compile(parsed, dump ? &KXConsoleOut() : nullptr);
}

KXRegEx::KXRegEx(const KXParsedRegEx& parsed, std::wostream& dump) {
    Compile(parsed, &dump);
}

KXRegEx::KXRegEx(const KXRegEx& other)
    : KXRefCount(),
      automaton_(other.automaton_),
      collatingTable_(other.collatingTable_),
      wCollatingTable_(other.wCollatingTable_) {}

KXRegEx& KXRegEx::operator=(const KXRegEx& other) {
    automaton_ = other.automaton_;
    collatingTable_ = other.collatingTable_;
    wCollatingTable_ = other.wCollatingTable_;
    return *this;
}

KXRegEx::~KXRegEx() = default;

void KXRegEx::Compile(const KXParsedRegEx& parsed, std::wostream* dump) {
    collatingTable_ = parsed.collatingTable;
    wCollatingTable_ = parsed.wCollatingTable;
    const KXSmartPtr<KXRegExSyntaxNode> nothing(new KXRegExSyntaxNodeCharSet);
    auto nfa = std::make_unique<KXNFA>();
    if (!nfa->Build(parsed.root ? parsed.root : nothing)) {
        nfa = std::make_unique<KXNFA>();
        nfa->Build(nothing);
    }
    if (dump) {
        nfa->Dump(*dump);
    }
    std::vector<BuiltState> built;
    if (!BuildStates(*nfa, built)) {
        built.assign(1, BuiltState());
    }
    nfa.reset();

    auto* automaton = new Automaton;
    automaton_ = automaton;
    automaton->states.resize(built.size());
    for (uint32_t number = 0; number < built.size(); ++number) {
        Automaton::State& state = automaton->states[number];
        state.first = static_cast<uint32_t>(automaton->ends.size());
        state.accepting = built[number].accepting;
        uint16_t end = 0;
        for (const auto& range : built[number].transitions) {
            if (end < range.from) {
                automaton->ends.push_back(range.from);
                automaton->targets.push_back(Automaton::kDead);
            }
            automaton->ends.push_back(range.to);
            automaton->targets.push_back(range.value);
            end = range.to;
        }
        state.count = static_cast<uint32_t>(automaton->ends.size()) - state.first;
        if (state.count > 0 && automaton->targets[state.first] == number) {
            state.loopEnd = automaton->ends[state.first];
            state.acceptsRest = state.accepting && state.loopEnd >= 0xFFFE;
        }
    }
    automaton->BuildTable();
    if (dump) {
        for (uint32_t number = 0; number < automaton->states.size(); ++number) {
            DumpState(*dump, *automaton, number);
        }
        for (uint32_t number = 0; number < automaton->states.size(); ++number) {
            *dump << L"Node " << number << (automaton->states[number].acceptsRest ? L" : STOP\n" : L" : Continue\n");
        }
        dump->flush();
    }
}

bool KXRegEx::Match(const char16_t* text) const noexcept {
    if (!text) {
        text = u"";
    }
    if (const KXCollatingTable<char>* narrow = collatingTable_) {
        return automaton_->Run(text, [narrow](char16_t unit) {
            return unit < 256 ? static_cast<uint16_t>(static_cast<signed char>(narrow->Get(static_cast<unsigned char>(unit))))
                              : static_cast<uint16_t>(unit);
        });
    }
    if (const KXCollatingTable<unsigned short>* wide = wCollatingTable_) {
        return automaton_->Run(text, [wide](char16_t unit) { return static_cast<uint16_t>(wide->Get(unit)); });
    }
    return automaton_->Run(text, [](char16_t unit) { return static_cast<uint16_t>(unit); });
}

KXString KXRegEx::GetConstantStart() const {
    KXString start;
    for (uint32_t number = 0; number < automaton_->states.size(); ++number) {
        if (automaton_->states[number].accepting) {
            continue;
        }
        // A state whose only range holds one unit adds it; any other, also one without ranges, ends.
        uint32_t ranges = 0;
        uint32_t unit = 0;
        uint32_t width = 0;
        automaton_->ForEachPiece(number, [&](uint32_t from, uint32_t to, uint32_t) {
            ++ranges;
            unit = from;
            width = to - from;
        });
        if (ranges != 1 || width != 1) {
            break;
        }
        start += static_cast<char16_t>(unit);
    }
    return start;
}

uint32_t KXRegEx::GetStateCount() const noexcept {
    return static_cast<uint32_t>(automaton_->states.size());
}
