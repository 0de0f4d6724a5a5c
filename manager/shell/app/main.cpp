// orv-manager: the graphical manager of the repository.
#include <QApplication>

#include "ORVManager.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return RunORVManager();
}
