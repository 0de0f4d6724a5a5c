/*
 * Builds the name and note editor for one object kind and keeps typed and pasted note text within
 * its limit. The constructor binds both widgets to the kind's dataset and passes name edits on to
 * the host as the caption of the selected node. LoadDetail moves that same dataset to the
 * requested key. The note limit is applied as input arrives: the key and paste handlers both ask
 * Room what still fits.
 */
#include "FRMDetailHeader.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSplitter>
#include <QTextCursor>
#include <QVBoxLayout>

#include "DMConfig.h"
#include "DataSource.h"
#include "DatasetBinders.h"


// Selected text counts as free, since typing or pasting replaces it. With a limit of 2000, a note
// of 1990 characters with 15 selected has room for 25. A stored note of 2100 with nothing selected
// gives -100, so callers must expect negative results.
int TLimitedPlainTextEdit::Room() const {
    const QTextCursor cursor = textCursor();
    return limit_ - static_cast<int>(toPlainText().size()) + static_cast<int>(cursor.selectedText().size());
}

void TLimitedPlainTextEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    // Backspace, arrows and Ctrl shortcuts carry no text or a control character, so they count as
    // adding nothing and keep working in a full note.
    const bool adds = !typed.isEmpty() && (typed.at(0).isPrint() || event->key() == Qt::Key_Return ||
                                           event->key() == Qt::Key_Enter || event->key() == Qt::Key_Tab);
    if (adds && !isReadOnly() && Room() < typed.size()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TLimitedPlainTextEdit::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText()) {
        return;
    }
    // The clamp is needed because QString::left returns the whole string for a negative count,
    // which would let a paste into an overlong note through uncut. With room for 25, a paste of 40
    // characters keeps its first 25.
    const int room = std::max(0, Room());
    insertPlainText(source->text().left(room));
}

TDetailHeaderFRM::TDetailHeaderFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      DSDetail(new DataSource(*config.DatasetOfKind(kind), this)),
      SplitterHeader(new QSplitter(Qt::Vertical, this)),
      LabelName(new QLabel(QStringLiteral("Name:"))),
      DBEdit1(new QLineEdit),
      DBMemo1(new TLimitedPlainTextEdit(kNoteLimit)) {
    setObjectName(QStringLiteral("DetailHeaderFRM"));
    SplitterHeader->setObjectName(QStringLiteral("SplitterHeader"));
    LabelName->setObjectName(QStringLiteral("LabelName"));
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->setToolTip(QStringLiteral("Note"));
    DBMemo1->setPlaceholderText(QStringLiteral("Note"));
    DBMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DBMemo1->setTabChangesFocus(true);
    LabelName->setBuddy(DBEdit1);

    auto* top = new QWidget;
    auto* nameRow = new QHBoxLayout(top);
    nameRow->addWidget(LabelName);
    nameRow->addWidget(DBEdit1, 1);
    top->setMaximumHeight(top->sizeHint().height());
    SplitterHeader->addWidget(top);
    SplitterHeader->addWidget(DBMemo1);
    SplitterHeader->setStretchFactor(1, 1);
    SplitterHeader->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(SplitterHeader);

    Dataset& detail = *config.DatasetOfKind(kind);
    new LineEditBinder(DBEdit1, detail, u"NAME");
    new PlainTextEditBinder(DBMemo1, detail, u"NOTE");
    // textChanged also fires when code sets the text, so the state test keeps a name that is
    // merely displayed in Browse from being sent to the tree.
    connect(DBEdit1, &QLineEdit::textChanged, this, [this](const QString& text) {
        const Dataset* dataset = DSDetail->dataset();
        if (dataset != nullptr && Host() != nullptr &&
            (dataset->state() == DatasetState::Edit || dataset->state() == DatasetState::Insert)) {
            Host()->SetSelectedCaption(text);
        }
    });
    FormCreate();
}

void TDetailHeaderFRM::LoadDetail(int64_t key) {
    // The key is recorded first, so GetKey and a later RefreshDetail have it even when the locate
    // below is skipped.
    TDetailMasterFRM::LoadDetail(key);
    Dataset* detail = DSDetail->dataset();
    // A dataset in Edit or Insert stays on its row, so loading does not move it away from pending
    // changes.
    if (detail != nullptr && detail->isOpen() && detail->state() == DatasetState::Browse) {
        detail->locate(TConfigDM::KeyFieldOfKind(Kind()), orvado::Value(key));
    }
}
