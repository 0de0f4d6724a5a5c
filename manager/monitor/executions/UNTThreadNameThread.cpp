/*
 * Asks the server for a channel's name on this thread and posts the caption change to the
 * application's thread, where the window pointer is tested and used.
 */
#include "UNTThreadNameThread.h"

#include <QCoreApplication>

#include <mutex>

#include "DLGServerOutput.h"
#include "UNTServerLib.h"

namespace {

// The threads of all output windows hand their names over one at a time.
std::mutex& NameHandOver() {
    static std::mutex lock;
    return lock;
}

}  // namespace

TThreadNameThread::TThreadNameThread(TServerManager& server, TServerOutputDLG& output, int32_t channel)
    : server_(server), output_(&output), channel_(channel) {}

void TThreadNameThread::run() {
    QString name;
    if (const orvcom::ComPtr<IORVServerMain6> main = server_.GetServer()) {
        orvcom::Bstr text;
        ClearServerErrorInfo();
        if (SUCCEEDED(main->get_ThreadName(static_cast<uint32_t>(channel_), text.Put()))) {
            name = FromServerText(text.View());
        }
    }
    // Taken after the server call, so that a slow answer does not hold up the other threads.
    const std::lock_guard<std::mutex> hold(NameHandOver());
    // The lambda holds copies, since this thread object may be gone by the time it runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [output = output_, channel = channel_, name] {
            if (output) {
                output->SetTabCaption(channel, name);
            }
        },
        Qt::QueuedConnection);
}
