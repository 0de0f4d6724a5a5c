// The main of the test programs that need nothing before their tests.
#include "TestMain.h"

int main(int argc, char** argv) { return orvtest::RunTestProgram(argc, argv); }
