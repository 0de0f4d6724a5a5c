// "Server Execution Output": what the server prints while a run goes on, one tab per output channel
// (the server's main thread, each slave), tabs ordered by channel id and captioned with the name the
// server gives the channel.
//
//   TServerOutputDLG output(&server);
//   output.SetBufferSize(20000);
//   output.AddOutput(0, 1, u"Warning: ...\n"_s);   // a tab for channel 0, its name asked in a thread
//
// - A window of its own (with its own task-bar entry), not modal; buttons "Save Current Output",
//   "Stop Server Execution" (enabled while a run of its execution dialog goes on; it asks 2085 and
//   aborts, through the main window) and "Close".
// - Each tab (an OutputMemo, read-only) shows a TOutputBuffer: warnings blue, errors red, both bold,
//   output in the text colour; "Courier New" 12 (a monospaced font where it is missing). The view
//   follows the end only while it is at the end. The buffer size applies to every tab (-1 or 0: no
//   limit).
// - A new channel's name comes from a TThreadNameThread of its own (the server's ThreadName); a name
//   that does not come leaves the tab without a caption.
// - Save: for each tab in the order the tabs came, a file dialog proposing the caption (":" as "_")
//   with ".rtf" or ".txt" (the format chosen last, text the first time), asking before overwriting;
//   rich text or plain text (UNTOutputWriters.h); a cancelled dialog skips that tab only.
// - Its place is stored under FormDisposition "ServerOutputForm.Left", ".Top", ".Width", ".Height"
//   when it closes, and taken again when one is made. Closing emits Closing().
// Window thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "UNTOutputBuffer.h"
#include "UNTOutputQueue.h"
#include "UNTOutputWriters.h"

class QPlainTextEdit;
class QTextCursor;
class QTextCursor;
class QPushButton;
class QTabWidget;
class TServerManager;
class TThreadNameThread;

class TServerOutputDLG : public QDialog {
    Q_OBJECT

public:
    explicit TServerOutputDLG(TServerManager* server, QWidget* parent = nullptr);
    ~TServerOutputDLG() override;

    // Frees every tab.
    void ClearOutput();
    void SetBufferSize(int32_t lines);
    int32_t BufferSize() const { return bufferSize_; }
    void SetStopEnabled(bool enabled);

    void AddOutput(int32_t channel, int32_t kind, const QString& text);
    void AddOutputs(const std::vector<TOutputText>& texts);
    void SetTabCaption(int32_t channel, const QString& caption);

    // The channels in tab order, and one's buffer (null for a channel without a tab).
    std::vector<int32_t> Channels() const;
    const TOutputBuffer* Buffer(int32_t channel) const;
    QPlainTextEdit* Memo(int32_t channel) const;
    QString TabCaption(int32_t channel) const;

    // Closing this window also closes its execution dialog (a window opened to watch a run).
    bool CloseDialog = false;

    QTabWidget* PageControlMain;
    QPushButton* btnSaveOutput;
    QPushButton* btnStop;
    QPushButton* btnClose;

signals:
    void Closing();
    void StopRequested();

public slots:
    void SaveOutput();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct Tab {
        int32_t channel = 0;
        TOutputBuffer buffer;
        QPlainTextEdit* memo = nullptr;
    };
    Tab& TabOf(int32_t channel);
    void Apply(Tab& tab, QTextCursor& cursor, int32_t kind, const TOutputBuffer::Edit& edit);
    void RestorePlacement();
    void SavePlacement();
    void StartThreadNameQuery(int32_t channel);

    TServerManager* server_;
    int32_t bufferSize_ = TOutputBuffer::kDefaultLimit;
    std::map<int32_t, std::unique_ptr<Tab>> tabs_;
    std::vector<int32_t> creationOrder_;
    std::vector<std::unique_ptr<TThreadNameThread>> nameQueries_;
    OutputFormat lastFormat_ = OutputFormat::PlainText;
};
