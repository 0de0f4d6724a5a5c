// Progress counters: a total number of steps, the current step, a text for the current step, and a
// percentage reported to OnReport whenever the step or the text changes.
//
//   KXProgress          the counter; thread-safe on request (step, total and text each under a lock);
//   KXFunctionProgress  reports through a callback, which reads the figures from the counter;
//   KXSubProgress       covers `share` steps of a master counter: it counts its own steps and moves
//                       the master proportionally, and passes its texts up.
//
// The percentage is current * 100 / total (0 when the total is 0); it exceeds 100 when the current
// step is beyond the total.
#pragma once

#include <cstdint>

#include "KXCallback.h"
#include "KXLock.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXProgress : public KXCountedImpl<KXRefCountI> {
public:
    explicit KXProgress(bool threadSafe = false) : threadSafe_(threadSafe) {}
    KXProgress(const KXProgress&) = delete;
    KXProgress& operator=(const KXProgress&) = delete;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    uint16_t GetPercentage() const { return GetPercentage(false); }
    uint32_t GetCurrentStep() const;
    uint32_t GetTotalStepCount() const;
    // Wraps when the current step is beyond the total.
    uint32_t GetRemainingSteps() const { return GetTotalStepCount() - GetCurrentStep(); }
    const KXString& GetCurrentStepInfo() const;

    // One step further, unless the total is reached (a total of 0 counts without end).
    void IncrementCurrentStep(const char16_t* text = nullptr);
    // The end of the chain of sub-progresses linked to this counter; this counter without one.
    KXProgress* GetLastSubProgressP();

    // Reports when the total is not 0. A null text keeps the current one.
    virtual void SetCurrentStep(uint32_t step, const char16_t* text = nullptr);
    virtual void SetTotalStepCount(uint32_t total);
    // Reports always, 0 % for a total of 0.
    virtual void SetCurrentStepInfo(const char16_t* text);
    // Moves to that share of the total.
    virtual void Complete(uint16_t percent);

protected:
    // Without taking the step and count locks when `locked`: the caller holds them.
    uint16_t GetPercentage(bool locked) const;
    virtual void OnReport(uint16_t) const {}
    virtual void OnReevaluateStepCount() const {}

private:
    friend class KXSubProgress;

    // Takes the lock only for a thread-safe counter.
    class Guard {
    public:
        Guard(const KXProgress& progress, KXCriticalSection& lock) : lock_(progress.threadSafe_ ? &lock : nullptr) {
            if (lock_) {
                lock_->Lock();
            }
        }
        ~Guard() {
            if (lock_) {
                lock_->Unlock();
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        KXCriticalSection* lock_;
    };

    const bool threadSafe_;
    uint32_t totalSteps_ = 0;
    uint32_t currentStep_ = 0;
    KXString stepInfo_;
    KXProgress* subProgressP_ = nullptr;
    mutable KXCriticalSection stepLock_;
    mutable KXCriticalSection countLock_;
    mutable KXCriticalSection textLock_;
};

class KXSubProgress : public KXProgress {
public:
    // Stands for `share` steps of the master; with `reportAlways` the master hears of every step,
    // also of those that do not move it.
    KXSubProgress(KXProgress* master, uint32_t share, bool reportAlways);
    // Stands for that fraction of the master's remaining steps, or of its total. A null master gives a
    // share of 0.
    KXSubProgress(KXProgress* master, double fraction, bool ofRemaining);
    ~KXSubProgress() override;

    void SetCurrentStep(uint32_t step, const char16_t* text = nullptr) override;
    void SetCurrentStepInfo(const char16_t* text) override;
    // Moves to that share, then unlinks from the master.
    void Complete(uint16_t percent) override;

    uint32_t GetShare() const noexcept { return share_; }

protected:
    void LinkToMasterProgress(KXProgress* master);
    void UnlinkFromMasterProgress();

private:
    KXProgress* master_ = nullptr;
    uint32_t share_;
    uint32_t reported_ = 0;
    bool reportAlways_;
};

class KXFunctionProgress : public KXProgress {
public:
    // What the callback receives as its argument: the counter that reports.
    struct ProgressInfo : KXCallbackArgs {
        KXFunctionProgress* progress = nullptr;
    };

    explicit KXFunctionProgress(const KXSmartPtr<KXCallback>& callback, bool threadSafe = false);

protected:
    void OnReport(uint16_t percent) const override;

private:
    KXSmartPtr<KXCallback> callback_;
    mutable OnTheStack<ProgressInfo> info_;
};
