/*
 * Runs one line on the server and reports problems through signals alone. The sink is connected
 * before Execute, so that early output is not missed, and in a normal run is disconnected only
 * once the queue is empty. A broken connection ends the run at once, while another error of
 * Execute still goes on to the wait and the disconnecting, so that output queued before the error
 * can be taken.
 */
#include "UNTServerExecutionThread.h"

#include "UNTLanguage.h"
#include "UNTOutputEvent.h"
#include "UNTServerLib.h"

namespace {

// String resources.
constexpr int32_t kServerExecutionError = 2012;
constexpr int32_t kComError = 2015;
constexpr int32_t kFollowingError = 2063;

const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

TServerExecutionThread::TServerExecutionThread(TServerManager& server, std::shared_ptr<TOutputHandOver> handOver,
                                               QString line, bool onScreen)
    : server_(server), handOver_(std::move(handOver)), line_(std::move(line)), onScreen_(onScreen) {}

// Waits before the members go, as run still uses them. run may itself sit in WaitUntilEmpty, so
// the queue has to be drained or closed for this to return.
TServerExecutionThread::~TServerExecutionThread() { wait(); }

void TServerExecutionThread::run() {
    const orvcom::ComPtr<IORVServerMain6> main = server_.GetServer();
    if (!main) {
        return;
    }
    TOutputConnection connection;
    QString problem;
    if (onScreen_) {
        // The abort test comes first, so that a broken connection is not reported as an ordinary
        // error text.
        if (const HRESULT hr = connection.Connect(main.Get(), handOver_, &problem); IsServerAbort(hr)) {
            emit ServerAborted();
            return;
        } else if (FAILED(hr)) {
            emit Failed(GetLanguageString(kComError) + kCrLf + problem);
            return;
        }
    }
    const orvcom::Bstr line = ServerText(line_);
    try {
        ClearServerErrorInfo();
        CheckServerResult(main->Execute(line.Get()), main.Get(), IORVServerMain::iid);
    } catch (const EServerAbortException&) {
        // Returning here skips the wait for the queue; the destructor of connection still
        // disconnects the sink.
        emit ServerAborted();
        return;
    } catch (const EORVOLEException& e) {
        emit Failed(GetLanguageString(kServerExecutionError) + kCrLf + GetLanguageString(kFollowingError) + kCrLf +
                    e.Message());
    } catch (const std::exception& e) {
        emit Failed(GetLanguageString(kServerExecutionError) + kCrLf + GetLanguageString(kFollowingError) + kCrLf +
                    QString::fromUtf8(e.what()));
    }
    // Every line of the run is in the queue by now; the run ends once the window took them.
    handOver_->Queue().WaitUntilEmpty();
    if (connection.Connected()) {
        if (const HRESULT hr = connection.Disconnect(&problem); IsServerAbort(hr)) {
            emit ServerAborted();
        } else if (FAILED(hr)) {
            emit Failed(GetLanguageString(kComError) + kCrLf + problem);
        }
    }
}
