// "ORV Manager": asked before the manager quits while the option AskOnExit is on.
//
//   if (!ConfirmExit(this)) { event->ignore(); return; }
//
// The question is 2003, the check box 2004; closing it stores the check box as AskOnExit. ConfirmExit
// answers true at once while AskOnExit is off, else whether the user answered Yes.
#pragma once

#include "DLGQuestion.h"

class TCloseDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TCloseDLG(QWidget* parent = nullptr);
};

bool ConfirmExit(QWidget* parent);
