// The body of every test program's main: a child started for a scenario runs only that, otherwise
// the tests run. Test programs use the build tree's ODBC driver configuration, which keeps the
// drivers' logs off. A program with a main of its own (one that needs an application object first)
// calls this from it.
#pragma once

namespace orvtest {

int RunTestProgram(int argc, char** argv);

}  // namespace orvtest
