/*
 * Runs a call on a worker thread while a local event loop keeps the window thread alive, then
 * joins the worker and rethrows what the call threw.
 */
#include "UNTServerCall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <exception>
#include <thread>

void CallAwayFromWindow(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        call();
        return;
    }
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        // Posted: it waits in the queue should the loop not run yet.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Joined before failure is read and before loop goes out of scope, as the worker uses both.
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
