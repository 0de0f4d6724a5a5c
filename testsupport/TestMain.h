// The body of every test program's main: a child started for a scenario runs only that, otherwise
// the tests run. Test programs use the build tree's ODBC driver configuration unless the environment
// names one (ODBCSYSINI=/etc runs them with the machine's). A program with a main of its own (one
// that needs an application object first) calls this from it.
#pragma once

namespace orvtest {

int RunTestProgram(int argc, char** argv);

}  // namespace orvtest
