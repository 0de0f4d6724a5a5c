// Log channels, their subscribers and the console subscriber.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "KXError.h"
#include "KXLog.h"
#include "KXStringPrint.h"
#include "TempFolder.h"

namespace {

// Keeps what it is told, with the level, when it wants it.
class Recorder : public KXLogSubscriberI {
public:
    explicit Recorder(int32_t level) : KXLogSubscriberI(level) {}
    // The recorder filters by its own level too, so a delivery it doesn't want would not show. A
    // text "text 0\n" at level 0 is kept as "0:text 0\n".
    void OnFlush(int level, const KXString& text) override {
        if (IsInterested(level)) {
            const std::lock_guard<std::mutex> guard(lock);
            texts.push_back(std::to_string(level) + ":" + text.AsUTF8());
        }
    }
    // Returns a copy taken under the lock, so the caller can read it without holding anything.
    std::vector<std::string> Texts() {
        const std::lock_guard<std::mutex> guard(lock);
        return texts;
    }

    // Guards texts, because writer threads may flush into one recorder at the same time.
    std::mutex lock;
    std::vector<std::string> texts;
};

TEST(KXLogChannel, SubscribersReceiveTheLevelsTheyWant) {
    KXLogChannel channel(u"levels");
    KXSmartPtr<Recorder> normal(new Recorder(1));
    KXSmartPtr<Recorder> detailed(new Recorder(2));
    ASSERT_TRUE(channel.Subscribe(normal));
    ASSERT_TRUE(channel.Subscribe(detailed));
    KXLogStream& stream = channel.GetStream();
    // A recorder takes levels up to and including its own, so level 3 reaches neither of them.
    for (int level : {0, 1, 2, 3}) {
        stream.SetLoggingLevel(level);
        // std::endl ends the line and flushes, which makes one delivery per pass at the level just
        // set.
        stream << "text " << level << std::endl;
    }
    EXPECT_EQ(normal->Texts(), (std::vector<std::string>{"0:text 0\n", "1:text 1\n"}));
    EXPECT_EQ(detailed->Texts(), (std::vector<std::string>{"0:text 0\n", "1:text 1\n", "2:text 2\n"}));

    // A level change delivers what is pending at the old level.
    stream.SetLoggingLevel(0);
    // Nothing flushes this text, so only the level change that follows can deliver it, and it must
    // still carry level 0.
    stream << "half";
    stream.SetLoggingLevel(1);
    EXPECT_EQ(normal->Texts().back(), "0:half");
}

TEST(KXLogChannel, NothingIsCollectedThatNobodyWants) {
    KXLogChannel channel(u"late");
    KXLogStream& stream = channel.GetStream();
    stream.SetLoggingLevel(2);
    KXSmartPtr<Recorder> recorder(new Recorder(1));
    ASSERT_TRUE(channel.Subscribe(recorder));
    stream << "dropped" << std::flush;  // nobody wants level 2
    stream.SetLoggingLevel(1);
    // Collected, because the recorder wants level 1 at this moment. It stays pending while the
    // recorder is away, whereas "gone " is written with no subscriber and is dropped. The flush
    // after "kept" therefore delivers "lost kept\n".
    stream << "lost ";
    channel.UnSubscribe(recorder);
    stream << "gone ";
    ASSERT_TRUE(channel.Subscribe(recorder));
    stream << "kept" << std::endl;
    stream << std::flush;  // an empty flush tells nobody
    EXPECT_EQ(recorder->Texts(), (std::vector<std::string>{"1:lost kept\n"}));
}

TEST(KXLogChannel, ASubscriberJoinsOnceAndChangesLevelOnlyWhereItIs) {
    KXLogChannel channel(u"once");
    KXSmartPtr<Recorder> recorder(new Recorder(0));
    EXPECT_TRUE(channel.Subscribe(recorder));
    EXPECT_FALSE(channel.Subscribe(recorder));
    // AddRef returns the new count. The refused second Subscribe must not have left a reference
    // behind, or this would be 4.
    EXPECT_EQ(recorder->AddRef(), 3u);  // ours, the channel's and this one
    recorder->Release();

    KXSmartPtr<Recorder> stranger(new Recorder(0));
    EXPECT_FALSE(channel.ChangeSubscriptionLevel(stranger, 2));
    EXPECT_EQ(stranger->GetDesiredLevel(), 0);
    // The recorder began at level 0, so "deep" at level 2 arrives only if the change took effect.
    ASSERT_TRUE(channel.ChangeSubscriptionLevel(recorder, 2));
    channel.GetStream().SetLoggingLevel(2);
    channel.GetStream() << "deep" << std::endl;
    EXPECT_EQ(recorder->Texts(), (std::vector<std::string>{"2:deep\n"}));
}

TEST(KXLogChannel, PendingTextOfADestroyedChannelIsNotDelivered) {
    KXSmartPtr<Recorder> recorder(new Recorder(1));
    {
        // The inner scope destroys the channel before the recorder is examined.
        KXLogChannel channel(u"short");
        channel.Subscribe(recorder);
        // The recorder wants this text, so its absence later comes from the destruction and not
        // from the level.
        channel.GetStream() << "never flushed";
    }
    EXPECT_TRUE(recorder->Texts().empty());
    EXPECT_EQ(recorder->AddRef(), 2u);  // the channel let go of its reference
    recorder->Release();
}

TEST(KXLogChannel, LinesOfConcurrentWritersStayWhole) {
    KXLogChannel channel(u"threads");
    KXSmartPtr<Recorder> recorder(new Recorder(1));
    channel.Subscribe(recorder);
    constexpr int kThreads = 6;
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The channel outlives the
        // threads, which are joined below, so a reference to it will do.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // One line is made of several insertions, so writers that shared one pending text
                // would mix their pieces.
                channel.GetStream() << "writer " << t << " line " << i << std::endl;
            }
        });
    }
    // After the joins no writer is left, so the recorder must hold 6 * 300 = 1800 texts.
    for (std::thread& writer : writers) {
        writer.join();
    }
    const std::vector<std::string> texts = recorder->Texts();
    ASSERT_EQ(texts.size(), size_t{kThreads * kLines});
    // A writer's entry starts at 0 on first use. Writers may interleave, but the lines of one
    // writer must arrive in the order 0, 1, 2 and so on.
    std::map<int, int> next;
    for (const std::string& text : texts) {
        int writer = -1;
        int line = -1;
        // The leading 0 is the level of a stream on which none was set. sscanf doesn't notice
        // extra text after the second number, so the whole text is compared next.
        ASSERT_EQ(std::sscanf(text.c_str(), "0:writer %d line %d\n", &writer, &line), 2) << text;
        EXPECT_EQ(text, "0:writer " + std::to_string(writer) + " line " + std::to_string(line) + "\n");
        EXPECT_EQ(line, next[writer]++);
    }
}

TEST(KXLogManager, IndexesNamesAndSubscriptions) {
    KXLogManager manager;
    // AddChannel returns the index of the new channel. A name may be used twice: the second "Twin"
    // gets index 2, while a lookup by name finds the first, at index 1.
    EXPECT_EQ(manager.AddChannel(u"main"), 0u);
    EXPECT_EQ(manager.AddChannel(u"Twin"), 1u);
    EXPECT_EQ(manager.AddChannel(u"Twin"), 2u);

    EXPECT_EQ(manager.GetChannel(u"Twin") - manager.GetFirstChannelItr(), 1);
    // Names are compared with regard to case, and a failed lookup gives the end iterator.
    EXPECT_EQ(manager.GetChannel(u"twin"), manager.GetLastChannelItr());
    EXPECT_EQ(manager.GetChannel(3), manager.GetLastChannelItr());
    EXPECT_EQ((*manager.GetChannel(2))->name(), u"Twin");

    KXSmartPtr<Recorder> recorder(new Recorder(1));
    EXPECT_FALSE(manager.Subscribe(3, recorder));
    EXPECT_TRUE(manager.UnSubscribe(0, recorder));  // not subscribed, yet a valid index
    // True says only that index 0 exists. The recorder isn't on that channel, so its level stays
    // 1.
    EXPECT_TRUE(manager.ChangeSubscriptionLevel(0, recorder, 2));
    EXPECT_EQ(recorder->GetDesiredLevel(), 1);
    EXPECT_FALSE(manager.UnSubscribe(7, recorder));

    ASSERT_TRUE(manager.Subscribe(0, recorder));
    EXPECT_FALSE(manager.Subscribe(0, recorder));
    EXPECT_TRUE(manager.ChangeSubscriptionChannel(0, recorder, 1));
    (*manager.GetChannel(1))->GetStream() << "on one" << std::endl;
    (*manager.GetChannel(0))->GetStream() << "on zero" << std::endl;
    // An invalid target leaves the subscriber on no channel.
    EXPECT_FALSE(manager.ChangeSubscriptionChannel(1, recorder, 9));
    (*manager.GetChannel(1))->GetStream() << "after" << std::endl;
    // "on zero" was written after the move to channel 1, and "after" once the failed move had
    // already taken the recorder off it.
    EXPECT_EQ(recorder->Texts(), (std::vector<std::string>{"0:on one\n"}));

    // A copy shares the channels.
    const KXLogManager copy(manager);
    EXPECT_EQ(copy.GetChannelP(2), manager.GetChannelP(2));
}

class KXFileLogSubscriberTest : public TempFolderTest {};

TEST_F(KXFileLogSubscriberTest, OpensOnTheFirstWantedTextAndTruncatesOrAppends) {
    Put("log.txt", "old\n");
    const KXString name = At("log.txt");
    // The last argument selects appending; with false, opening the file truncates it.
    KXSmartPtr<KXFileLogSubscriber> truncating(new KXFileLogSubscriber(name, 1, true, false));
    // Level 2 is above the subscriber's 1, so the file isn't even opened and keeps its old
    // content.
    truncating->OnFlush(2, u"unwanted\n");
    EXPECT_EQ(Get("log.txt"), "old\n");
    truncating->OnFlush(1, u"first caf\u00e9\n");
    // Only opening truncates, so this text follows the first. Both can be read back before Close.
    truncating->OnFlush(0, u"second");
    EXPECT_EQ(Get("log.txt"), "first caf\xc3\xa9\nsecond");
    truncating->Close();
    // After Close the next wanted text opens the file again, and this subscriber truncates it
    // again.
    truncating->OnFlush(1, u"again\n");
    EXPECT_EQ(Get("log.txt"), "again\n");

    KXSmartPtr<KXFileLogSubscriber> appending(new KXFileLogSubscriber(name, 1, true, true));
    appending->OnFlush(1, u"more\n");
    EXPECT_EQ(Get("log.txt"), "again\nmore\n");
    EXPECT_TRUE(appending->IsValid());
}

TEST_F(KXFileLogSubscriberTest, AFileThatDoesNotOpenLosesItsTexts) {
    const KXString name = At("missing/log.txt");
    KXSmartPtr<KXFileLogSubscriber> subscriber(new KXFileLogSubscriber(name, 1, true, true));
    // Opening waits for the first wanted text, so a bad path goes unnoticed until then.
    EXPECT_TRUE(subscriber->IsValid());
    subscriber->OnFlush(1, u"lost\n");
    EXPECT_FALSE(subscriber->IsValid());
    // The file could be opened from here on, but the subscriber doesn't try again until Close has
    // cleared the failure.
    std::filesystem::create_directory(root_ / "missing");
    subscriber->OnFlush(1, u"still lost\n");
    EXPECT_FALSE(std::filesystem::exists(root_ / "missing" / "log.txt"));
    subscriber->Close();
    subscriber->OnFlush(1, u"found\n");
    EXPECT_TRUE(subscriber->IsValid());
    EXPECT_EQ(Get("missing/log.txt"), "found\n");
}

ORV_CHILD_SCENARIO(console_subscriber) {
    KXLogChannel channel(u"console");
    KXSmartPtr<KXConsoleLogSubscriber> console(new KXConsoleLogSubscriber(1));
    channel.Subscribe(console);
    KXLogStream& stream = channel.GetStream();
    stream << "zero " << std::flush;
    stream.SetLoggingLevel(2);
    // Above the console's level 1, so it must be missing from the output. The same level gets
    // through after the subscription is raised to 2.
    stream << "two" << std::endl;
    stream.SetLoggingLevel(1);
    stream << "one" << std::endl;
    channel.ChangeSubscriptionLevel(console, 2);
    stream.SetLoggingLevel(2);
    stream << "two again" << std::endl;
    return 0;
}

TEST(KXConsoleLogSubscriber, PrintsWantedTextsAsTheyStand) {
    const orvtest::ChildResult result = orvtest::RunScenario("console_subscriber");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "zero one\ntwo again\n");
}

}  // namespace
