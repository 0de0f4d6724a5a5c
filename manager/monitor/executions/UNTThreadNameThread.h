// The name of one output channel, asked of the server on a thread of its own, so that a new tab
// never waits for it: ThreadName through the thread's own reference of the server (the result is
// not checked: a failure gives no name), then, under one lock of the whole process, the tab's
// caption is set on the window thread, when the output window is still there.
#pragma once

#include <QPointer>
#include <QThread>

#include <cstdint>

class TServerManager;
class TServerOutputDLG;

class TThreadNameThread : public QThread {
    Q_OBJECT

public:
    TThreadNameThread(TServerManager& server, TServerOutputDLG& output, int32_t channel);

protected:
    void run() override;

private:
    TServerManager& server_;
    QPointer<TServerOutputDLG> output_;
    int32_t channel_;
};
