/*
 * Fills the base question dialog with a fixed title and a language string that it wraps itself at
 * word boundaries.
 */
#include "DLGConfirmPropertyChanged.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>

#include "UNTLanguage.h"

namespace {

constexpr int32_t kPropertyChangedQuestion = 2178;
constexpr int kLineCharacters = 60;

}  // namespace

TConfirmPropertyChangedDLG::TConfirmPropertyChangedDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmPropertyChangedDLG"));
    setWindowTitle(QStringLiteral("Property Changed"));
    // The long question in lines of a readable width.
    const QFontMetrics metrics(font());
    QStringList lines;
    QString line;
    for (const QString& word : GetLanguageString(kPropertyChangedQuestion).split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        // The limit is 60 average character widths in the dialog's font. An empty line takes any
        // word, so an overlong word gets its own line and is not split.
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > metrics.averageCharWidth() * kLineCharacters) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    // The loop stores a line only when the next begins, so the last is still pending.
    lines << line;
    SetQuestion(lines.join(u'\n'));
    CheckBoxSaveQuestion->hide();
    ImageInfo->hide();
    ArrangeControls();
}
