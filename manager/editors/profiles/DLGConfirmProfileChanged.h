// The question before changed action options are written: "Profile Changed", string 2181 in its four
// lines, Yes and No, and "Always ask on profile changed" (2182), kept as the option
// AskOnProfileChanged.
//
//   TConfirmProfileChangedDLG ask;
//   if (UserPrompt::runModal(ask) == TQuestionDLG::Yes) { ... the actions are saved ... }
#pragma once

#include "DLGQuestion.h"

class TConfirmProfileChangedDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TConfirmProfileChangedDLG(QWidget* parent = nullptr);
};
