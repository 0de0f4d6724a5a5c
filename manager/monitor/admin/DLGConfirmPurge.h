// "Confirm Purge": asked before a purge while the option AskOnPurge is on.
//
//   TConfirmPurgeDLG confirm(this);
//   if (UserPrompt::runModal(confirm) == TQuestionDLG::Yes) { ... purge ... }
//
// The question is 2007, the check box 2008; closing it stores the check box as AskOnPurge.
#pragma once

#include "DLGQuestion.h"

class TConfirmPurgeDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TConfirmPurgeDLG(QWidget* parent = nullptr);
};
