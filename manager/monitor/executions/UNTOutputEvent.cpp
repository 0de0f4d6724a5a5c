/*
 * Carries the server's output from a COM event sink to the output window. OnOutput pushes each
 * text into the hand-over's queue, whose callback posts a delayed Drain to the application object;
 * Drain passes a batch to the window and posts itself again while more is due. TOutputConnection
 * attaches the sink to the server and detaches it.
 */
#include "UNTOutputEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include "ComConnectionPoint.h"
#include "DLGServerOutput.h"
#include "UNTServerResult.h"

// PostDrain relies on weak_from_this, which yields an empty pointer unless a shared_ptr owns the
// object; then no drain would ever run.
std::shared_ptr<TOutputHandOver> TOutputHandOver::Make() {
    return std::shared_ptr<TOutputHandOver>(new TOutputHandOver);
}

TOutputHandOver::TOutputHandOver() : queue_([this] { PostDrain(kGatherMilliseconds); }) {}

void TOutputHandOver::SetOutput(TServerOutputDLG* output) { output_ = output; }

TServerOutputDLG* TOutputHandOver::Output() const { return output_; }

void TOutputHandOver::PostDrain(int delayMilliseconds) {
    // To the application, which outlives every window; the hand-over may be gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), delayMilliseconds] {
            // The timer is started inside the queued call, so it runs in the application's thread
            // whichever thread called PostDrain.
            const auto drain = [weak] {
                if (const std::shared_ptr<TOutputHandOver> self = weak.lock()) {
                    self->Drain();
                }
            };
            if (delayMilliseconds > 0) {
                QTimer::singleShot(delayMilliseconds, QCoreApplication::instance(), drain);
            } else {
                drain();
            }
        },
        Qt::QueuedConnection);
}

void TOutputHandOver::Drain() {
    QElapsedTimer spent;
    spent.start();
    const std::vector<TOutputText> texts = queue_.Take(take_);
    // Without an output window the texts taken are dropped.
    if (output_ && !texts.empty()) {
        output_->AddOutputs(texts);
    }
    // Long texts take long to show: a turn over its time takes fewer next time, a quick full one more.
    const auto took = static_cast<size_t>(spent.elapsed());
    if (took > kTurnMilliseconds) {
        // 400 texts that took twice the turn's time make the next batch 200; at least one is
        // taken, so the queue keeps moving.
        take_ = std::max<size_t>(1, texts.size() * kTurnMilliseconds / took);
    } else if (texts.size() == take_ && took < kTurnMilliseconds / 2) {
        take_ = std::min(TOutputQueue::kBatch, take_ * 2);
    }
    if (queue_.DrainDue()) {
        PostDrain(0);  // the next turn after the event loop's
    }
}

// The sink gets only a weak pointer, so a server still holding it does not keep the hand-over
// alive. The result is null when creation fails.
orvcom::ComPtr<IORVServerMainEvents> TOutputEvent::Make(const std::shared_ptr<TOutputHandOver>& handOver) {
    orvcom::Object<TOutputEvent>* made = nullptr;
    orvcom::ComPtr<IORVServerMainEvents> sink;
    if (SUCCEEDED(orvcom::CreateObject<TOutputEvent>(&made, std::weak_ptr<TOutputHandOver>(handOver)))) {
        sink = static_cast<IORVServerMainEvents*>(made);  // its first reference
    }
    return sink;
}

HRESULT TOutputEvent::OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) {
    if (const std::shared_ptr<TOutputHandOver> handOver = handOver_.lock()) {
        const std::u16string_view text = orvcom::BstrView(prmText);
        // The text is copied into a QString because the BSTR belongs to the caller and may be
        // freed after the call.
        handOver->Queue().Push(TOutputText{
            prmId, prmError, QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()))});
    }
    return S_OK;
}

HRESULT TOutputConnection::Connect(IORVServerMain6* server, const std::shared_ptr<TOutputHandOver>& handOver,
                                   QString* problem) {
    // Ends an earlier connection first, so one object never holds two.
    Disconnect();
    orvcom::ComPtr<IConnectionPointContainer> container;
    orvcom::ComPtr<IConnectionPoint> point;
    ClearServerErrorInfo();
    HRESULT hr = server ? server->QueryInterface(IConnectionPointContainer::iid, container.PutVoid()) : E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = container->FindConnectionPoint(IORVServerMainEvents::iid, point.Put());
    }
    uint32_t cookie = 0;
    if (SUCCEEDED(hr)) {
        hr = point->Advise(TOutputEvent::Make(handOver).Get(), &cookie);
    }
    if (FAILED(hr)) {
        if (problem) {
            const QString description = TakeErrorDescription();
            *problem = description.isEmpty() ? HResultText(hr) : description;
        }
        return hr;
    }
    // Stored only after Advise succeeded; a failed Connect leaves the object disconnected.
    point_ = point;
    cookie_ = cookie;
    return S_OK;
}

HRESULT TOutputConnection::Disconnect(QString* problem) {
    if (!point_) {
        return S_OK;
    }
    // The member is emptied before Unadvise, so the connection counts as ended even if that call
    // fails, and a second Disconnect does nothing.
    const orvcom::ComPtr<IConnectionPoint> point = std::move(point_);
    point_ = nullptr;
    ClearServerErrorInfo();
    const HRESULT hr = point->Unadvise(cookie_);
    if (FAILED(hr) && problem) {
        const QString description = TakeErrorDescription();
        *problem = description.isEmpty() ? HResultText(hr) : description;
    }
    return hr;
}
