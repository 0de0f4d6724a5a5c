#include "KXRegEx.h"

#include <map>
#include <memory>
#include <set>

#include "KXLockedCOUT.h"
#include "KXNFA.h"

// The states as matching reads them: each state's ranges are consecutive pieces of [0x0000, end of
// its last range), every piece with its target state or kDead, so that a lookup only compares ends.
class KXRegEx::Automaton : public KXRefCount {
public:
    static constexpr uint32_t kDead = 0xFFFFFFFF;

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
    KXRangeSet<uint16_t> units;
    KXNFANodeSet nodes;
};

// Adds the units leading to the target to the split list, keeping its unit sets disjoint.
void Distribute(std::vector<Split>& splits, uint32_t target, const KXRangeSet<uint16_t>& units) {
    KXRangeSet<uint16_t> rest(units);
    const size_t count = splits.size();
    for (size_t i = 0; i < count && !rest.IsEmpty(); ++i) {
        if (!(splits[i].units & rest)) {
            continue;
        }
        if (splits[i].units == rest) {
            splits[i].nodes.Insert(target);
            rest.Clear();
            break;
        }
        KXRangeSet<uint16_t> common(splits[i].units);
        common &= rest;
        splits[i].units /= common;
        rest /= common;
        if (splits[i].units.IsEmpty()) {
            splits[i].units = common;
            splits[i].nodes.Insert(target);
        } else {
            Split piece{common, splits[i].nodes};
            piece.nodes.Insert(target);
            splits.push_back(std::move(piece));
        }
    }
    if (!rest.IsEmpty()) {
        Split piece{rest, {}};
        piece.nodes.Insert(target);
        splits.push_back(std::move(piece));
    }
}

// Subset construction over unit ranges; false when it would pass the state limit.
bool BuildStates(KXNFA& nfa, std::vector<BuiltState>& states) {
    nfa.ComputeClosures();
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

    std::vector<Split> splits;
    while (!pending.empty()) {
        const Index::const_iterator entry = *pending.begin();
        pending.erase(pending.begin());
        splits.clear();
        for (uint32_t id : entry->first) {
            for (const auto& [target, units] : nfa.GetNode(id).transitions) {
                Distribute(splits, target, units);
            }
        }
        for (Split& split : splits) {
            nfa.Closure(split.nodes);
            const uint32_t target = stateOf(std::move(split.nodes));
            if (states.size() > KXRegEx::kMaxStates) {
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
    for (const Automaton::State& state : automaton_->states) {
        if (state.accepting) {
            continue;
        }
        // The one range the state has, if it has exactly one.
        uint32_t found = Automaton::kDead;
        uint16_t from = 0;
        uint16_t rangeFrom = 0;
        uint16_t rangeTo = 0;
        uint32_t ranges = 0;
        for (uint32_t i = state.first; i < state.first + state.count; ++i) {
            if (automaton_->targets[i] != Automaton::kDead) {
                ++ranges;
                found = i;
                rangeFrom = from;
                rangeTo = automaton_->ends[i];
            }
            from = automaton_->ends[i];
        }
        if (ranges != 1 || found == Automaton::kDead || rangeTo != rangeFrom + 1) {
            break;
        }
        start += static_cast<char16_t>(rangeFrom);
    }
    return start;
}

uint32_t KXRegEx::GetStateCount() const noexcept {
    return static_cast<uint32_t>(automaton_->states.size());
}
