// The question before property changes are written: "Property Changed", string 2178, Yes and No.
//
//   TConfirmPropertyChangedDLG ask;
//   if (UserPrompt::runModal(ask) == TQuestionDLG::Yes) { ... SaveProperties ... }
#pragma once

#include "DLGQuestion.h"

class TConfirmPropertyChangedDLG : public TQuestionDLG {
    Q_OBJECT

public:
    explicit TConfirmPropertyChangedDLG(QWidget* parent = nullptr);
};
