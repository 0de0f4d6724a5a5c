// The question dialog and the boxes of UserPrompt, as users meet them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>

#include "DLGQuestion.h"
#include "ScreenshotTour.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

std::unique_ptr<TQuestionDLG> Question(const QString& text) {
    auto dialog = std::make_unique<TQuestionDLG>();
    dialog->CheckBoxSaveQuestion->setText(GetLanguageString(2006));
    dialog->SetQuestion(text);
    return dialog;
}

// Puts the request together as a caller of UserPrompt would and returns the box that is made from
// it. The title follows from the kind; the buttons stay at YesNo unless given, which only the
// Confirm window does.
std::unique_ptr<QMessageBox> Box(UserPrompt::Kind kind, const QString& text,
                                 UserPrompt::Buttons buttons = UserPrompt::Buttons::YesNo) {
    UserPrompt::Request request;
    request.kind = kind;
    request.title = UserPrompt::DefaultTitle(kind);
    request.text = text;
    request.buttons = buttons;
    return UserPrompt::MakeMessageBox(request);
}

}  // namespace

ORV_TOUR_WINDOW(TQuestionDLG) { return Question(FormatLanguageString(2005, {QStringLiteral("Orders")})); }

ORV_TOUR_WINDOW_STATE(TQuestionDLG, wide) {
    // Created with an empty text first, because the loop needs the label's own font to measure
    // with.
    auto dialog = Question(QString());
    QString text = QStringLiteral("Execute Profile/Group: \"");
    // Adds one W at a time until the text reaches 400 pixels. The closing quote and question mark
    // are measured too, although they are appended only after the loop, so the finished question
    // is at least that wide. How many letters this takes depends on the font.
    while (dialog->LabelQuestion->fontMetrics().horizontalAdvance(text + QStringLiteral("\"?")) < 400) {
        text += u'W';
    }
    dialog->SetQuestion(text + QStringLiteral("\"?"));
    return dialog;
}

ORV_TOUR_WINDOW_STATE(UserPrompt, Information) { return Box(UserPrompt::Kind::Information, GetLanguageString(2143)); }

ORV_TOUR_WINDOW_STATE(UserPrompt, Error) {
    return Box(UserPrompt::Kind::Error, GetLanguageString(2129) + "\r\n" + GetLanguageString(2063) + "\r\n" +
                                            "The server program was not found.");
}

ORV_TOUR_WINDOW_STATE(UserPrompt, Warning) { return Box(UserPrompt::Kind::Warning, GetLanguageString(2035)); }

ORV_TOUR_WINDOW_STATE(UserPrompt, Confirm) {
    return Box(UserPrompt::Kind::Confirm, GetLanguageString(2059), UserPrompt::Buttons::YesNoCancel);
}
