// "Confirm Execution": asked before a run while the option AskOnExecute is on.
//
//   TConfirmExecuteDLG confirm(u"DemoShop"_s, this);
//   if (UserPrompt::runModal(confirm) == TQuestionDLG::Yes) { ... start ... }
//
// The question is 2005 ("Execute Profile/Group: "%s"?") with the profile's or group's name, the check
// box 2006 ("Always ask before execution"); closing it stores the check box as AskOnExecute.
#pragma once

#include "DLGQuestion.h"

class TConfirmExecuteDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TConfirmExecuteDLG(const QString& name, QWidget* parent = nullptr);
};
