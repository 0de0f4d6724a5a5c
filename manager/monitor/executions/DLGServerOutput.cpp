/*
 * Keeps one read-only text view per output channel in step with a TOutputBuffer for the same
 * channel. AddOutputs takes a batch, finds or makes each tab through TabOf, appends the text to
 * the tab's buffer and lets Apply repeat the returned edit in the view, so the two must change
 * only together. A new tab also starts a query for its name, and SetTabCaption fills the caption
 * in later. SaveOutput writes from the buffers, not from the views. The window's place is read at
 * the end of the constructor and written in closeEvent.
 */
#include "DLGServerOutput.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "UNTRegistry.h"
#include "UNTServerLib.h"
#include "UNTThreadNameThread.h"
#include "UserPrompt.h"

namespace {

const QString kPlacement = QStringLiteral("ServerOutputForm.");

QFont OutputFont() {
    QFont font(QStringLiteral("Courier New"), 12);
    // The hint and the fixed pitch steer font matching to another monospaced font where Courier
    // New is not installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

// Warnings blue, errors red, both bold; output in the text colour. On a dark base the two colours
// are lighter, so that they stay readable.
QTextCharFormat FormatOf(int32_t kind, const QPalette& palette) {
    QTextCharFormat format;
    // Judged when the text is inserted, so coloured text already shown keeps its colour if the
    // palette changes later.
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    if (kind == 0) {
        format.setFontWeight(QFont::Normal);  // and the palette's text colour, whatever it becomes
        return format;
    }
    // Every kind other than 0 and 1 is drawn as an error, so 2 and 3 look alike.
    format.setForeground(kind == 1 ? (dark ? QColor(0x7d, 0xa7, 0xff) : QColor(0, 0, 255))
                                   : (dark ? QColor(0xff, 0x70, 0x70) : QColor(255, 0, 0)));
    format.setFontWeight(QFont::Bold);
    return format;
}

}  // namespace

TServerOutputDLG::TServerOutputDLG(TServerManager* server, QWidget* parent) : QDialog(parent), server_(server) {
    setObjectName(QStringLiteral("ServerOutputDLG"));
    setWindowTitle(QStringLiteral("Server Execution Output"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    PageControlMain = new QTabWidget(this);
    PageControlMain->setObjectName(QStringLiteral("PageControlMain"));
    PageControlMain->setFont(OutputFont());
    PageControlMain->setDocumentMode(true);
    btnSaveOutput = new QPushButton(QStringLiteral("Save Current Output"), this);
    btnSaveOutput->setObjectName(QStringLiteral("btnSaveOutput"));
    btnStop = new QPushButton(QStringLiteral("Stop Server Execution"), this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSaveOutput);
    buttons->addWidget(btnStop);
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControlMain, 1);
    layout->addLayout(buttons);

    connect(btnSaveOutput, &QPushButton::clicked, this, &TServerOutputDLG::SaveOutput);
    // The window does not stop anything itself; it only passes the click on as a signal.
    connect(btnStop, &QPushButton::clicked, this, &TServerOutputDLG::StopRequested);
    connect(btnClose, &QPushButton::clicked, this, &TServerOutputDLG::close);
    resize(760, 480);
    // Comes last because minimumSizeHint needs the finished layout, and because 760 x 480 must
    // remain when no complete place is stored.
    RestorePlacement();
}

TServerOutputDLG::~TServerOutputDLG() {
    // A name still asked for reaches a window that is gone no more.
    for (const std::unique_ptr<TThreadNameThread>& query : nameQueries_) {
        query->wait();
    }
}

// removeTab only takes the page out of the tab widget, so each page is deleted by hand. The buffer
// size stays for tabs made later, and a name that arrives for a channel cleared here finds no tab
// and is ignored.
void TServerOutputDLG::ClearOutput() {
    while (PageControlMain->count() > 0) {
        QWidget* page = PageControlMain->widget(0);
        PageControlMain->removeTab(0);
        delete page;
    }
    tabs_.clear();
    creationOrder_.clear();
}

// Applies to present and later tabs, but trims nothing by itself: lines go at the next Append, a
// tenth of the limit per text. A tab of 1000 lines set to 100 loses 10 with the next text.
void TServerOutputDLG::SetBufferSize(int32_t lines) {
    bufferSize_ = lines;
    for (auto& [channel, tab] : tabs_) {
        tab->buffer.SetLimit(lines);
    }
}

void TServerOutputDLG::SetStopEnabled(bool enabled) { btnStop->setEnabled(enabled); }

TServerOutputDLG::Tab& TServerOutputDLG::TabOf(int32_t channel) {
    if (const auto found = tabs_.find(channel); found != tabs_.end()) {
        return *found->second;
    }
    auto tab = std::make_unique<Tab>();
    tab->channel = channel;
    tab->buffer.SetLimit(bufferSize_);
    tab->memo = new QPlainTextEdit;
    tab->memo->setObjectName(QStringLiteral("OutputMemo"));
    tab->memo->setProperty("channel", channel);
    tab->memo->setReadOnly(true);
    tab->memo->setUndoRedoEnabled(false);
    tab->memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    tab->memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tab->memo->setFont(OutputFont());
    // Tabs by channel id, ascending.
    int index = 0;
    // The position is the number of smaller ids: with tabs 0, 3 and 7, channel 5 goes to index 2.
    // The map does not hold the new channel yet.
    for (const auto& [id, other] : tabs_) {
        if (id < channel) {
            ++index;
        }
    }
    PageControlMain->insertTab(index, tab->memo, QString());
    creationOrder_.push_back(channel);
    // The reference stays good after the move, because the map owns the Tab through a pointer and
    // never relocates it.
    Tab& added = *tab;
    tabs_.emplace(channel, std::move(tab));
    StartThreadNameQuery(channel);
    return added;
}

void TServerOutputDLG::StartThreadNameQuery(int32_t channel) {
    if (server_ == nullptr) {
        return;
    }
    // Finished queries are dropped before a new one is added; unfinished ones stay owned here
    // until the destructor has waited for them.
    std::erase_if(nameQueries_, [](const std::unique_ptr<TThreadNameThread>& query) { return query->isFinished(); });
    nameQueries_.push_back(std::make_unique<TThreadNameThread>(*server_, *this, channel));
    nameQueries_.back()->start();
}

void TServerOutputDLG::AddOutput(int32_t channel, int32_t kind, const QString& text) {
    AddOutputs({TOutputText{channel, kind, text}});
}

void TServerOutputDLG::AddOutputs(const std::vector<TOutputText>& texts) {
    // Per tab of the batch: whether it was at its end (then it follows it), and one edit, so that the
    // view lays the batch out once.
    struct Batch {
        bool atEnd = false;
        QTextCursor cursor;
    };
    // Keyed by the tab's address, which stays the same while further tabs are added during the
    // loop.
    std::map<Tab*, Batch> batches;
    for (const TOutputText& text : texts) {
        // Checked before TabOf, so that a text of nothing but carriage returns does not create a
        // tab.
        if (NormalizedOutputText(text.text).isEmpty()) {
            continue;
        }
        Tab& tab = TabOf(text.channel);
        auto [found, made] = batches.try_emplace(&tab);
        if (made) {
            // The scroll position has to be read before the first insertion, which may move the
            // maximum and make a view that was at its end look scrolled up.
            const QScrollBar* bar = tab.memo->verticalScrollBar();
            found->second.atEnd = bar->value() >= bar->maximum();
            found->second.cursor = QTextCursor(tab.memo->document());
            found->second.cursor.beginEditBlock();
        }
        Apply(tab, found->second.cursor, text.kind, tab.buffer.Append(text.kind, text.text));
    }
    for (auto& [tab, batch] : batches) {
        batch.cursor.endEditBlock();
        if (batch.atEnd) {
            QScrollBar* bar = tab->memo->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
    }
}

// Repeats a buffer edit in the view, in the order Append made it: first the lines removed from the
// top, then the line end that closes an open line of another kind, then the text. Another order
// would let the view's line numbers drift from the buffer's.
void TServerOutputDLG::Apply(Tab& tab, QTextCursor& cursor, int32_t kind, const TOutputBuffer::Edit& edit) {
    if (edit.ignored) {
        return;
    }
    QTextDocument* document = tab.memo->document();
    if (edit.removedLines > 0) {
        cursor.movePosition(QTextCursor::Start);
        // Block n of the document is line n of the buffer. With removedLines 10 the selection runs
        // from the start to block 10, so blocks 0 to 9 go and block 10 becomes the first. Without
        // such a block everything goes.
        const QTextBlock keep = document->findBlockByNumber(edit.removedLines);
        cursor.setPosition(keep.isValid() ? keep.position() : document->characterCount() - 1,
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = FormatOf(kind, tab.memo->palette());
    cursor.insertText(edit.breakLine ? u'\n' + edit.text : edit.text, format);
}

void TServerOutputDLG::SetTabCaption(int32_t channel, const QString& caption) {
    if (const auto found = tabs_.find(channel); found != tabs_.end()) {
        // The index is looked up each time, since a tab inserted for a smaller channel id shifts
        // the ones after it.
        PageControlMain->setTabText(PageControlMain->indexOf(found->second->memo), caption);
    }
}

std::vector<int32_t> TServerOutputDLG::Channels() const {
    std::vector<int32_t> channels;
    for (int i = 0; i < PageControlMain->count(); ++i) {
        channels.push_back(PageControlMain->widget(i)->property("channel").toInt());
    }
    return channels;
}

// The pointer is good until ClearOutput or the end of the window.
const TOutputBuffer* TServerOutputDLG::Buffer(int32_t channel) const {
    const auto found = tabs_.find(channel);
    return found == tabs_.end() ? nullptr : &found->second->buffer;
}

QPlainTextEdit* TServerOutputDLG::Memo(int32_t channel) const {
    const auto found = tabs_.find(channel);
    return found == tabs_.end() ? nullptr : found->second->memo;
}

// Empty both for a channel without a tab and for a tab whose name has not come.
QString TServerOutputDLG::TabCaption(int32_t channel) const {
    const auto found = tabs_.find(channel);
    return found == tabs_.end() ? QString() : PageControlMain->tabText(PageControlMain->indexOf(found->second->memo));
}

void TServerOutputDLG::SaveOutput() {
    const QString richText = QStringLiteral("Rich Text File (.rtf) (*.rtf)");
    const QString plainText = QStringLiteral("Text File (.txt) (*.txt)");
    // Loops over a copy, because output arriving while a dialog is open can add a channel to
    // creationOrder_ and invalidate its iterators.
    for (const int32_t channel : std::vector<int32_t>(creationOrder_)) {
        const auto found = tabs_.find(channel);
        if (found == tabs_.end()) {
            continue;
        }
        QFileDialog dialog(this, QStringLiteral("Save Current Output"));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters({richText, plainText});
        dialog.selectNameFilter(lastFormat_ == OutputFormat::RichText ? richText : plainText);
        dialog.setDefaultSuffix(lastFormat_ == OutputFormat::RichText ? QStringLiteral("rtf") : QStringLiteral("txt"));
        // Keeps the suffix for a name typed without one in line with the filter chosen in the open
        // dialog.
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
            dialog.setDefaultSuffix(filter == richText ? QStringLiteral("rtf") : QStringLiteral("txt"));
        });
        dialog.selectFile(ProposedOutputFileName(TabCaption(channel), lastFormat_));
        if (UserPrompt::runModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            continue;
        }
        // Set only after the dialog was accepted; the dialog for the next tab then starts with
        // this format.
        lastFormat_ = dialog.selectedNameFilter() == richText ? OutputFormat::RichText : OutputFormat::PlainText;
        const TOutputBuffer& buffer = found->second->buffer;
        QFile file(dialog.selectedFiles().front());
        const QByteArray bytes =
            lastFormat_ == OutputFormat::RichText ? OutputAsRichText(buffer) : OutputAsPlainText(buffer);
        // QFile buffers its writes, so a full disk may show only at the flush. A failure is
        // reported and the loop goes on with the next tab.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            UserPrompt::error(file.fileName() + QStringLiteral("\r\n") + file.errorString());
        }
    }
}

void TServerOutputDLG::RestorePlacement() {
    try {
        TORVRegistry registry;
        if (!registry.OpenKeyReadOnly(QStringLiteral("\\") + QString::fromUtf16(kORVFormDispositionKey))) {
            return;
        }
        const QStringList names = {QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"),
                                   QStringLiteral("Height")};
        // All four values must be there; a partial place is ignored as a whole.
        for (const QString& name : names) {
            if (!registry.ValueExists(kPlacement + name)) {
                return;
            }
        }
        // All values are read before the window is touched, so an exception here leaves both size
        // and position as they were.
        QRect place(registry.ReadInteger(kPlacement + QStringLiteral("Left")),
                    registry.ReadInteger(kPlacement + QStringLiteral("Top")),
                    registry.ReadInteger(kPlacement + QStringLiteral("Width")),
                    registry.ReadInteger(kPlacement + QStringLiteral("Height")));
        if (const QScreen* screen = this->screen()) {
            // A place that fell off the screen comes back inside it.
            const QRect area = screen->availableGeometry();
            place.setSize(place.size().boundedTo(area.size()).expandedTo(minimumSizeHint()));
            // On a screen reaching from 0 to 1919, a 760 wide window stored at left 3000 comes
            // back at 1159. The inner max keeps the upper bound from falling below the lower one,
            // which clamp does not allow, when the window is as wide as the area.
            place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() - place.width())));
            place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() - place.height())));
        }
        resize(place.size());
        move(place.topLeft());
    } catch (const ERegistryException&) {
        // The place is a convenience: without it the window opens where the platform puts it.
    }
}

void TServerOutputDLG::SavePlacement() {
    try {
        TORVRegistry registry;
        if (registry.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVFormDispositionKey), true)) {
            // x and y include the window frame while width and height do not, which matches the
            // move and resize used to restore them. A failure is swallowed and leaves the place
            // unstored or partly stored.
            registry.WriteInteger(kPlacement + QStringLiteral("Left"), x());
            registry.WriteInteger(kPlacement + QStringLiteral("Top"), y());
            registry.WriteInteger(kPlacement + QStringLiteral("Width"), width());
            registry.WriteInteger(kPlacement + QStringLiteral("Height"), height());
        }
    } catch (const ERegistryException&) {
    }
}

void TServerOutputDLG::closeEvent(QCloseEvent* event) {
    SavePlacement();
    QDialog::closeEvent(event);
    emit Closing();
}

void TServerOutputDLG::reject() { close(); }
