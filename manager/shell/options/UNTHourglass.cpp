/*
 * Counts nested guards so that only the outermost one sets and restores the application's override
 * cursor, once each.
 */
#include "UNTHourglass.h"

#include <QApplication>
#include <QCursor>

namespace {
int glbHourglassDepth = 0;
}

Hourglass::Hourglass() {
    if (glbHourglassDepth++ == 0) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
}

Hourglass::~Hourglass() {
    if (--glbHourglassDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

bool Hourglass::IsOn() { return glbHourglassDepth > 0; }
