// One run on the server, on a thread of its own, so that the windows stay responsive however long
// the profile runs.
//
//   auto thread = std::make_unique<TServerExecutionThread>(server, handOver, line, onScreen);
//   connect(thread.get(), &QThread::finished, dialog, &TServerExecutionDLG::RunEnded);
//   thread->start();
//
// run(), which touches no widget:
// 1. with output on screen, connects a sink of the hand-over to the server's events; a failure
//    reports 2015 with the error text (Failed) and ends the run without calling the server;
// 2. calls Execute with the line through the thread's own reference of the server and checks the
//    result: a broken connection reports ServerAborted, any other error 2012, 2063 and the
//    server's text (Failed); the call returns once the run has ended and its last line is out;
// 3. waits until the window thread took every text of the run, then disconnects the sink (a
//    failure reports 2015 too).
// A broken connection at any step reports ServerAborted. Without a server it ends at once. Its
// signals reach the window thread queued.
#pragma once

#include <QString>
#include <QThread>

#include <memory>

class TOutputHandOver;
class TServerManager;

class TServerExecutionThread : public QThread {
    Q_OBJECT

public:
    TServerExecutionThread(TServerManager& server, std::shared_ptr<TOutputHandOver> handOver, QString line,
                           bool onScreen);
    ~TServerExecutionThread() override;

    const QString& Line() const { return line_; }
    bool OnScreen() const { return onScreen_; }

signals:
    void Failed(const QString& text);
    void ServerAborted();

protected:
    void run() override;

private:
    TServerManager& server_;
    std::shared_ptr<TOutputHandOver> handOver_;
    const QString line_;
    const bool onScreen_;
};
