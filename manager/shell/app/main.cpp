// orv-manager: the graphical manager of the repository.
#include <QApplication>

#include <iostream>

#include "ORVManager.h"
#include "UNTCommandLine.h"

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // --help and --add-connection need no display: they are done before the application exists.
    if (const std::optional<int> done = RunCommandLine(arguments, std::cin, std::cout, std::cerr)) {
        return *done;
    }
    QApplication application(argc, argv);
    return RunORVManager();
}
