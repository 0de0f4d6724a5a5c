// What the entry asks of the person at the terminal: the Pause switch's wait for a debugger, and the
// closing countdown.
#pragma once

// One line on standard error with the process id; then Enter is awaited when standard input is a
// terminal, else the process stops itself (SIGSTOP) until it gets SIGCONT, so that a server started
// by another program never waits on a pipe.
void PauseForDebugger();

// Whether standard input is a terminal: only then does the closing countdown wait.
bool InputIsTerminal();

// 30 seconds counted down on one line of OutStream (message 5119): a blank ends it at once, 's' or
// 'S' writes message 5120 and waits for Enter, the end of input ends it. Standard input is read one
// key at a time without echo, and the terminal is restored on every path, fatal signals included.
void RunClosingCountdown();
