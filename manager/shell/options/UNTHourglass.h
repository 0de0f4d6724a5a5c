// The hourglass of a long operation: while any Hourglass lives, the wait cursor shows.
//
//   { Hourglass busy; LoadEverything(); }   // restored however LoadEverything ends
//
// Guards nest: the cursor comes back when the outermost one ends. Window thread only.
#pragma once

class Hourglass {
public:
    Hourglass();
    ~Hourglass();
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;

    // Whether the wait cursor is on because of a guard.
    static bool IsOn();
};
