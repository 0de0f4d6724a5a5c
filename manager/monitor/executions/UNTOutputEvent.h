// The run's output on its way to the output window: the event sink that the server calls, and the
// hand-over it puts each text into.
//
//   auto handOver = TOutputHandOver::Make();          // window thread
//   handOver->SetOutput(outputWindow);
//   orvcom::ComPtr<IORVServerMainEvents> sink = TOutputEvent::Make(handOver);
//   ... Advise(sink) ...                              // each OnOutput lands in handOver's queue
//
// - OnOutput runs on the thread of the channel that receives the server's one-way calls: it puts the
//   text into the bounded queue (UNTOutputQueue.h), waiting while it is full, and answers S_OK. A
//   sink whose hand-over is gone drops the text.
// - The window thread drains the queue in turns of at most 1,000 texts into the output window (its
//   AddOutputs), letting its event loop run between turns; a turn that took over 20 ms takes fewer
//   texts the next time (long texts of many lines), so that the window stays responsive. Texts that
//   come while there is no output window are dropped. A text that finds the queue drained waits 5 ms for the ones that follow it,
//   so that a server printing line by line wakes the window thread once a batch, not once a line.
// - Close (at the dialog's end) frees a sink waiting on a full queue.
#pragma once

#include <QPointer>

#include <memory>

#include "ComDispatch.h"
#include "ORVServerLib.h"
#include "UNTOutputQueue.h"

class TServerOutputDLG;

class TOutputHandOver : public std::enable_shared_from_this<TOutputHandOver> {
public:
    static std::shared_ptr<TOutputHandOver> Make();

    TOutputQueue& Queue() { return queue_; }
    // Window thread.
    void SetOutput(TServerOutputDLG* output);
    TServerOutputDLG* Output() const;
    void Drain();
    void Close() { queue_.Close(); }

    // How long a text that finds the queue drained waits for more before the window takes them.
    static constexpr int kGatherMilliseconds = 5;
    // What a turn of the window thread should take at most.
    static constexpr size_t kTurnMilliseconds = 20;

private:
    TOutputHandOver();
    void PostDrain(int delayMilliseconds);

    TOutputQueue queue_;
    QPointer<TServerOutputDLG> output_;
    size_t take_ = TOutputQueue::kBatch;  // window thread
};

class TOutputEvent : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVServerMainEvents> {
public:
    static orvcom::ComPtr<IORVServerMainEvents> Make(const std::shared_ptr<TOutputHandOver>& handOver);

    explicit TOutputEvent(std::weak_ptr<TOutputHandOver> handOver) : handOver_(std::move(handOver)) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVServerMainEvents>(this, riid, ppv);
    }
    HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override;

private:
    std::weak_ptr<TOutputHandOver> handOver_;
};

// The output connection of a sink to the server's events: Advise on connecting, Unadvise on
// disconnecting (or when it ends). Connect answers the failed call's code, with the text of the
// error information, else the code, in `problem`.
class TOutputConnection {
public:
    TOutputConnection() = default;
    ~TOutputConnection() { Disconnect(); }
    TOutputConnection(const TOutputConnection&) = delete;
    TOutputConnection& operator=(const TOutputConnection&) = delete;

    HRESULT Connect(IORVServerMain6* server, const std::shared_ptr<TOutputHandOver>& handOver, QString* problem);
    HRESULT Disconnect(QString* problem = nullptr);
    bool Connected() const { return static_cast<bool>(point_); }

private:
    orvcom::ComPtr<IConnectionPoint> point_;
    uint32_t cookie_ = 0;
};
