// A compiled regular expression: a deterministic automaton over 16-bit units that decides whether a
// whole text belongs to the pattern (KXRegExParser.h gives the language).
//
//   KXStringRegExParser parser(u"A.*");
//   KXRegEx regex(parser.Parse());
//   regex.Match(u"ABC");   // true
//   regex.Match(u"xABC");  // false: the whole text must match
//
// - Construction builds the NFA (KXNFA.h), turns it by subset construction over unit ranges into
//   deterministic states, numbered in the order they are made and not minimised, and keeps only
//   those. A malformed pattern, or one whose automaton would exceed kMaxStates states or
//   kMaxConstructionWork (or the NFA's limits), compiles to one state that accepts nothing: Match is
//   false for every text, the empty text included.
// - Match reads the units up to the first 0, each folded first (below), and allocates nothing: a unit
//   costs one look-up of its class (a table below 256, a binary search above) and one load of the
//   target, and a state that loops to itself over many units skips them in a loop of its own; a unit
//   without a transition ends it with false.
// - Folding through the parse result's tables: with a narrow table a unit below 256 becomes its entry,
//   the byte widened with its sign (entries 0x80 to 0xFF give 0xFF80 to 0xFFFF), and wider units stay;
//   else with a wide table every unit becomes its entry; else units stay as they are.
// - A compiled expression never changes; copies share the automaton, and any number of threads may
//   match with one at once.
//
// The dump (constructor with dump): the NFA nodes as KXNFA.h writes them, then each state as
//   <number>[*]:                      ("*" when accepting)
//       <run> --> <target>            (one line per range; a run prints as KXPrintUnitRun does)
// and then one line per state, "Node <number> : STOP" for an accepting state that loops to itself
// over every unit from 0x0000 to at least 0xFFFD, else "Node <number> : Continue".
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "KXRefCount.h"
#include "KXRegExParser.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXRegEx : public KXRefCount {
public:
    static constexpr uint32_t kMaxStates = 10000;
    // The NFA nodes that subset construction may visit in all (each member of each state expanded,
    // each node an ε-closure reaches), which bounds its time where few states hold many nodes each.
    static constexpr size_t kMaxConstructionWork = 1000000;

    // With dump, writes the automata to the process console.
    explicit KXRegEx(const KXParsedRegEx& parsed, bool dump = false);
    KXRegEx(const KXParsedRegEx& parsed, std::wostream& dump);
    KXRegEx(const KXRegEx& other);
    KXRegEx& operator=(const KXRegEx& other);
    ~KXRegEx() override;

    // Whether the units before the first 0 belong to the expression as a whole.
    bool Match(const char16_t* text) const noexcept;
    bool Match(const KXString& text) const noexcept { return Match(text.c_str()); }

    // The units every matching text begins with, read off the states in number order: an accepting
    // state is passed over, a state whose only range is one unit adds it, any other state ends it.
    KXString GetConstantStart() const;

    uint32_t GetStateCount() const noexcept;

    class Automaton;

private:
    void Compile(const KXParsedRegEx& parsed, std::wostream* dump);

    KXSmartPtrToConst<Automaton> automaton_;
    KXSmartPtr<KXCollatingTable<char>> collatingTable_;
    KXSmartPtr<KXCollatingTable<unsigned short>> wCollatingTable_;
};
