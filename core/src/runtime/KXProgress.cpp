/*
 * Counts steps towards a total, reports the percentage through OnReport(), and lets a sub-progress
 * move its master by a share of the master's steps. A step set on a KXSubProgress is stored there
 * first, then scaled to that share and passed on as a difference, so it can climb through several
 * levels. KXFunctionProgress ends the path by handing reports to a callback. Where both are
 * needed, stepLock_ is taken before countLock_.
 */
#include "KXProgress.h"

namespace {

// In 64 bits, so that large totals do not wrap in the product.
uint32_t ShareOf(uint32_t value, uint32_t numerator, uint32_t denominator) {
    // Rounds down: step 3 of 8 gives 300 / 8 = 37 percent. The denominator must not be 0, which
    // callers rule out beforehand.
    return static_cast<uint32_t>(uint64_t{value} * numerator / denominator);
}

}  // namespace

uint16_t KXProgress::GetPercentage(bool locked) const {
    uint32_t step;
    uint32_t total;
    // `locked` means that the caller already holds stepLock_ and countLock_, as SetCurrentStep()
    // does when it reports.
    if (locked) {
        step = currentStep_;
        total = totalSteps_;
    } else {
        Guard stepGuard(*this, stepLock_);
        Guard countGuard(*this, countLock_);
        step = currentStep_;
        total = totalSteps_;
    }
    return total == 0 ? 0 : static_cast<uint16_t>(ShareOf(step, 100, total));
}

uint32_t KXProgress::GetCurrentStep() const {
    Guard guard(*this, stepLock_);
    return currentStep_;
}

uint32_t KXProgress::GetTotalStepCount() const {
    Guard guard(*this, countLock_);
    return totalSteps_;
}

const KXString& KXProgress::GetCurrentStepInfo() const {
    textLock_.Lock();
    textLock_.Unlock();
    return stepInfo_;
}

void KXProgress::IncrementCurrentStep(const char16_t* text) {
    const uint32_t total = GetTotalStepCount();
    const uint32_t step = GetCurrentStep();
    // A total of 0 sets no upper limit. Once the step has reached a nonzero total, the call does
    // nothing and its text is dropped too.
    if (total == 0 || step < total) {
        SetCurrentStep(step + 1, text);
    }
}

KXProgress* KXProgress::GetLastSubProgressP() {
    KXProgress* last = this;
    while (last->subProgressP_) {
        last = last->subProgressP_;
    }
    return last;
}

void KXProgress::SetCurrentStep(uint32_t step, const char16_t* text) {
    Guard stepGuard(*this, stepLock_);
    Guard countGuard(*this, countLock_);
    currentStep_ = step;
    if (text) {
        stepInfo_ = text;
    }
    if (totalSteps_ != 0) {
        // Runs with both guards still held, hence the `true`.
        OnReport(GetPercentage(true));
    }
}

void KXProgress::SetTotalStepCount(uint32_t total) {
    {
        Guard guard(*this, countLock_);
        totalSteps_ = total;
    }
    OnReevaluateStepCount();
}

void KXProgress::SetCurrentStepInfo(const char16_t* text) {
    Guard textGuard(*this, textLock_);
    if (text) {
        stepInfo_ = text;
    }
    OnReport(GetPercentage(false));
}

void KXProgress::Complete(uint16_t percent) {
    SetCurrentStep(ShareOf(GetTotalStepCount(), percent, 100));
}

// ---------------------------------------------------------------------------------------------

KXSubProgress::KXSubProgress(KXProgress* master, uint32_t share, bool reportAlways)
    : share_(share), reportAlways_(reportAlways) {
    LinkToMasterProgress(master);
    // The total starts equal to the share, so one step here is one step of the master until
    // another total is set.
    totalSteps_ = share_;
    OnReevaluateStepCount();
}

// The fraction is cut to whole steps: 0.25 of 42 remaining steps gives a share of 10. Without a
// master the share is 0.
KXSubProgress::KXSubProgress(KXProgress* master, double fraction, bool ofRemaining)
    : share_(master ? static_cast<uint32_t>((ofRemaining ? master->GetRemainingSteps()
                                                         : master->GetTotalStepCount()) *
                                            fraction)
                    : 0),
      reportAlways_(false) {
    LinkToMasterProgress(master);
    totalSteps_ = share_;
    OnReevaluateStepCount();
}

KXSubProgress::~KXSubProgress() {
    UnlinkFromMasterProgress();
}

void KXSubProgress::LinkToMasterProgress(KXProgress* master) {
    master_ = master;
    if (master_) {
        master_->subProgressP_ = this;
    }
}

// A master that has linked a newer sub-progress since keeps it.
void KXSubProgress::UnlinkFromMasterProgress() {
    if (master_ && master_->subProgressP_ == this) {
        master_->subProgressP_ = nullptr;
    }
    master_ = nullptr;
}

void KXSubProgress::SetCurrentStep(uint32_t step, const char16_t* text) {
    KXProgress::SetCurrentStep(step, text);
    if (!master_ || totalSteps_ == 0) {
        return;
    }
    // With a share of 20 and 25 of 50 steps done, 10 master steps are due; if 4 were reported
    // before, the master advances by 6. Adding only the difference keeps what the master gained
    // elsewhere.
    const uint32_t passed = ShareOf(currentStep_, share_, totalSteps_);
    if (passed <= reported_ && !reportAlways_) {
        return;
    }
    const uint32_t previous = reported_;
    reported_ = passed;
    master_->SetCurrentStep(passed + master_->GetCurrentStep() - previous, text);
}

void KXSubProgress::SetCurrentStepInfo(const char16_t* text) {
    KXProgress::SetCurrentStepInfo(text);
    if (master_) {
        master_->SetCurrentStepInfo(text);
    }
}

void KXSubProgress::Complete(uint16_t percent) {
    // The last step must go out before the unlinking, since SetCurrentStep() passes nothing on
    // without a master.
    SetCurrentStep(ShareOf(totalSteps_, percent, 100));
    UnlinkFromMasterProgress();
}

// ---------------------------------------------------------------------------------------------

KXFunctionProgress::KXFunctionProgress(const KXSmartPtr<KXCallback>& callback, bool threadSafe)
    : KXProgress(threadSafe), callback_(callback) {
    info_.progress = this;
}

void KXFunctionProgress::OnReport(uint16_t) const {
    if (callback_) {
        // Cast to the base first, so that the void* holds the address of the KXCallbackArgs part.
        callback_->Call(static_cast<void*>(static_cast<KXCallbackArgs*>(&info_)));
    }
}
