// Progress counters: percentages, reports, sub-progresses that move their master proportionally.
#include <gtest/gtest.h>

#include <vector>

#include "KXProgress.h"
#include "KXStringPrint.h"

namespace {

// Records every report it makes: the percentage and the current step at that moment.
class Recorder : public KXProgress {
public:
    using KXProgress::KXProgress;
    // Mutable because `OnReport()` is const and still has to append to both lists.
    mutable std::vector<uint16_t> percents;
    mutable std::vector<uint32_t> steps;

protected:
    void OnReport(uint16_t percent) const override {
        percents.push_back(percent);
        steps.push_back(currentForReport());
    }

private:
    uint32_t currentForReport() const { return GetCurrentStep(); }
};

}  // namespace

TEST(KXProgress, WithoutATotalNothingIsReported) {
    Recorder progress;
    EXPECT_EQ(progress.GetPercentage(), 0);
    // With no total there is nothing to cap against: 3 plus two increments gives 5, and the
    // percentage stays 0.
    progress.SetCurrentStep(3);
    progress.IncrementCurrentStep();
    progress.IncrementCurrentStep(u"four");
    EXPECT_EQ(progress.GetCurrentStep(), 5u);
    EXPECT_TRUE(progress.percents.empty());
    EXPECT_EQ(progress.GetCurrentStepInfo(), KXString(u"four"));
    // A text is reported even so, at 0 %.
    progress.SetCurrentStepInfo(u"text");
    EXPECT_EQ(progress.percents, std::vector<uint16_t>{0});
}

TEST(KXProgress, StepsStopAtTheTotalAndCompleteMovesToAShare) {
    Recorder progress;
    progress.SetTotalStepCount(4);
    // Six increments against a total of 4: the last two neither move the step nor report, so
    // exactly four percentages are recorded.
    for (int i = 0; i < 6; ++i) {
        progress.IncrementCurrentStep();
    }
    EXPECT_EQ(progress.GetCurrentStep(), 4u);
    EXPECT_EQ(progress.percents, (std::vector<uint16_t>{25, 50, 75, 100}));
    // `Complete()` sets the step from the total and may move backwards: 50 % of 4 is step 2, down
    // from 4.
    progress.Complete(50);
    EXPECT_EQ(progress.GetCurrentStep(), 2u);
    EXPECT_EQ(progress.percents.back(), 50);
    EXPECT_EQ(progress.GetRemainingSteps(), 2u);
    // Unlike the increments, `SetCurrentStep()` does not stop at the total: 6 of 4 gives 150 %.
    progress.SetCurrentStep(6);
    EXPECT_EQ(progress.GetPercentage(), 150);
}

// Large totals keep exact percentages: the products are not cut to 32 bits.
TEST(KXProgress, LargeTotalsDoNotWrap) {
    KXProgress progress;
    progress.SetTotalStepCount(4000000000u);
    progress.SetCurrentStep(3000000000u);
    // 3000000000 * 100 needs more than 32 bits; a product cut to 32 bits would give a wrong
    // quotient instead of 75.
    EXPECT_EQ(progress.GetPercentage(), 75);
    progress.Complete(25);
    EXPECT_EQ(progress.GetCurrentStep(), 1000000000u);
}

TEST(KXSubProgress, MovesItsMasterByItsShare) {
    Recorder master;
    master.SetTotalStepCount(100);
    master.SetCurrentStep(20);
    // The setup above may have reported too; clearing both lists leaves only what the sub-progress
    // causes.
    master.percents.clear();
    master.steps.clear();
    {
        // The sub-progress owns 10 of the master's steps, counted from step 20. After k of its 4
        // steps the master stands at 20 + 10 * k / 4 with the fraction cut off: 22, 25, 27, 30.
        KXSubProgress sub(&master, 10u, false);
        EXPECT_EQ(master.GetLastSubProgressP(), &sub);
        sub.SetTotalStepCount(4);
        for (int i = 0; i < 4; ++i) {
            sub.IncrementCurrentStep();
        }
    }
    EXPECT_EQ(master.steps, (std::vector<uint32_t>{22, 25, 27, 30}));
    EXPECT_EQ(master.percents, (std::vector<uint16_t>{22, 25, 27, 30}));
    // The inner block has ended and `sub` is destroyed; the master must no longer point to it and
    // answers itself again.
    EXPECT_EQ(master.GetLastSubProgressP(), &master);
}

TEST(KXSubProgress, ReportAlwaysPassesStepsThatDoNotMoveTheMaster) {
    for (const bool always : {false, true}) {
        Recorder master;
        master.SetTotalStepCount(100);
        KXSubProgress sub(&master, 1u, always);
        sub.SetTotalStepCount(4);
        // The master's share is c = 1 * step / 4 in whole steps, so it moves only at step 4.
        // Without `always` the two zero results stay silent.
        sub.SetCurrentStep(1);  // c = 0
        sub.SetCurrentStep(2);  // c = 0
        sub.SetCurrentStep(4);  // c = 1
        const std::vector<uint32_t> expected = always ? std::vector<uint32_t>{0, 0, 1} : std::vector<uint32_t>{1};
        EXPECT_EQ(master.steps, expected) << always;
    }
}

TEST(KXSubProgress, TextsAndChainsReachEveryMaster) {
    Recorder master;
    master.SetTotalStepCount(10);
    KXSubProgress middle(&master, 10u, false);
    KXSubProgress inner(&middle, 10u, false);
    // The top master names the innermost progress of the chain, not its direct child.
    EXPECT_EQ(master.GetLastSubProgressP(), &inner);
    inner.SetCurrentStepInfo(u"deep");
    EXPECT_EQ(master.GetCurrentStepInfo(), KXString(u"deep"));
    inner.Complete(50);
    EXPECT_EQ(master.GetCurrentStep(), 5u);
    // `inner` is still alive here, yet `middle` answers itself: the chain's end is known to the
    // top master only.
    EXPECT_EQ(middle.GetLastSubProgressP(), &middle);
}

TEST(KXSubProgress, AFractionOfTheMastersSteps) {
    KXProgress master;
    master.SetTotalStepCount(20);
    master.SetCurrentStep(10);
    // The flag chooses the base of the fraction: true takes the 10 remaining steps, 0.25 * 10 =
    // 2.5 cut to 2; false takes all 20 and gives 5. Without a master the share is 0.
    EXPECT_EQ(KXSubProgress(&master, 0.25, true).GetShare(), 2u);
    EXPECT_EQ(KXSubProgress(&master, 0.25, false).GetShare(), 5u);
    EXPECT_EQ(KXSubProgress(nullptr, 0.25, false).GetShare(), 0u);
}

namespace {

struct Reports : KXCallbackArgs {
    std::vector<std::pair<uint16_t, KXString>> seen;
    void Note(KXFunctionProgress::ProgressInfo* info) {
        seen.emplace_back(info->progress->GetPercentage(), info->progress->GetCurrentStepInfo());
    }
};

}  // namespace

TEST(KXFunctionProgress, CallsBackWithItself) {
    OnTheStack<Reports> reports;
    KXSmartPtr<KXCallback> callback(
        new KXCallbackMeth<Reports, KXFunctionProgress::ProgressInfo*>(&reports, &Reports::Note));
    KXFunctionProgress progress(callback, true);
    progress.SetTotalStepCount(2);
    // Step and text set in one call make a single report, which already carries the new text; with
    // the text-only call below that makes two.
    progress.SetCurrentStep(1, u"half");
    progress.SetCurrentStepInfo(u"still half");
    ASSERT_EQ(reports.seen.size(), 2u);
    EXPECT_EQ(reports.seen[0].first, 50);
    EXPECT_EQ(reports.seen[0].second, KXString(u"half"));
    EXPECT_EQ(reports.seen[1].second, KXString(u"still half"));
}
