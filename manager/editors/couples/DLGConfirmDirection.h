// The question before a class couple's direction changes, while the option AskOnDirectionChanged is
// on: Yes goes on; No (the default button) keeps the direction. Its check box writes the option.
//
//   TConfirmDirectionDLG ask(this);
//   if (UserPrompt::runModal(ask) == TQuestionDLG::Yes) { ... }
#pragma once

#include "DLGQuestion.h"

class TConfirmDirectionDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TConfirmDirectionDLG(QWidget* parent = nullptr);
};
