/*
 * Tests streams that gather text in a buffer and hand it in pieces to the attached handlers, first
 * with collecting handlers, then with a file and the console. Several tests use the global streams
 * OutStream, WrnStream and ErrStream, so a handler must be detached before its test ends; the
 * destructors see to that. The console test runs in a child process, where standard output and
 * error can be captured separately.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "TestFolder.h"
#include "output/ORVOutStream.h"

namespace {

// Keeps every piece it is handed, with the stream's technical flag at that time.
class Collector : public ORVOutStream::Handler {
public:
    // Attaches in the constructor body, when the lock and the vectors below already exist, because
    // output may arrive from then on.
    explicit Collector(ORVOutStream& stream) : Handler(stream) { AttachToStream(); }
    // Detaches before the members are destroyed, so no piece can arrive for a half-destroyed
    // collector.
    ~Collector() override { DetachFromStream(); }
    void OnOutput(const char16_t* text) override {
        std::lock_guard<std::mutex> guard(lock);
        pieces.push_back(KXString(text).AsUTF8());
        technical.push_back(GetStream().GetTechnicalFlag());
    }
    // Takes no lock, so call it only when no other thread is writing to the stream.
    std::string All() {
        std::string all;
        for (const auto& piece : pieces) {
            all += piece;
        }
        return all;
    }
    std::mutex lock;
    std::vector<std::string> pieces;
    std::vector<bool> technical;
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(OutStream, DeliversInPiecesToEveryHandler) {
    // The limit lies far above the 10000 characters written, so nothing goes out before the
    // explicit flush.
    ORVOutStream stream(100000);
    Collector first(stream);
    Collector second(stream);
    stream << KXString(u'x', 10000);
    EXPECT_TRUE(first.pieces.empty());
    EXPECT_EQ(stream.size(), 10000u);
    stream.flush();
    for (Collector* collector : {&first, &second}) {
        // A flush hands out at most 4096 characters at a time: 4096 + 4096 + 1808 = 10000.
        ASSERT_EQ(collector->pieces.size(), 3u);
        EXPECT_EQ(collector->pieces[0].size(), 4096u);
        EXPECT_EQ(collector->pieces[1].size(), 4096u);
        EXPECT_EQ(collector->pieces[2].size(), 1808u);
    }
    EXPECT_EQ(stream.size(), 0u);
}

TEST(OutStream, PausedAndUnattachedWritesAreDropped) {
    ORVOutStream stream;
    // With no handler attached the text is dropped, not saved up for the collector that comes
    // next.
    stream << u"nobody listens" << std::endl;
    Collector collector(stream);
    EXPECT_TRUE(stream.IsOpen());
    stream << u"kept ";
    // Pausing stops new writes but keeps what is already buffered: "kept " still comes out after
    // UnPause.
    stream.Pause();
    EXPECT_FALSE(stream.IsOpen());
    stream << u"dropped" << std::endl;
    stream.UnPause();
    stream << L"and " << 42 << u'!' << std::endl;
    EXPECT_EQ(collector.All(), "kept and 42!\n");

    // Zero is not taken as a limit; the stream reports 1024 instead.
    stream.SetAutoFlushSize(0);
    EXPECT_EQ(stream.GetAutoFlushSize(), 1024u);
    stream.SetAutoFlushSize(5);
    // Six characters exceed the limit of 5, so they are delivered without a flush.
    stream << u"abcdef";
    EXPECT_EQ(collector.pieces.back(), "abcdef");
}

TEST(OutStream, StatusesCarryTheTechnicalFlagAndGoToTheirStream) {
    Collector errors(ErrStream);
    Collector warnings(WrnStream);
    Collector out(OutStream);
    ORVStreamStatus(ORVErrorAt("f", 1, 3030));
    ORVStreamStatus(ORVStatus(ORV::Error, 7));
    ORVStreamStatus(ORVStatus(ORV::Warning, 8));
    ORVStreamStatus(ORVStatus(ORV::OK, 3051));
    // Only OutStream is flushed; the error and warning pieces must have arrived by themselves.
    OutStream.flush();
    ASSERT_EQ(errors.pieces.size(), 2u);
    EXPECT_TRUE(errors.technical[0]);
    EXPECT_FALSE(errors.technical[1]);
    EXPECT_EQ(errors.pieces[1], "Error (7)\n");
    EXPECT_EQ(warnings.All(), "Warning (8)\n");
    EXPECT_EQ(out.All(), "OK (3051)\n");
    // The flag holds just for the delivery of the one status and must be down again afterwards.
    EXPECT_FALSE(ErrStream.GetTechnicalFlag());
}

TEST(ConsoleToFile, AppendsUtf8AndDeliversWhatIsBufferedWhenClosed) {
    const TestFolder folder;
    const std::string path = folder.Write("console.log", "before\n");
    KXString name;
    name.SetFromUTF8(path);
    {
        ORVConsoleToFile console;
        ASSERT_TRUE(console.Open(name));
        EXPECT_TRUE(console.IsOpen());
        ErrStream << u"Größe" << std::endl;
        OutStream << u"still buffered";
        // The error line is already in the file while the text in OutStream is still buffered;
        // closing the console at the end of the block writes the rest.
        EXPECT_EQ(Read(path), "before\nGröße\n");
    }
    EXPECT_EQ(Read(path), "before\nGröße\nstill buffered");
    EXPECT_FALSE(OutStream.IsOpen());

    ORVConsoleToFile broken;
    KXString missing;
    missing.SetFromUTF8(folder.File("no/such/folder/console.log"));
    // A failed Open must not leave a handler on the global streams, hence the check that ErrStream
    // is closed.
    EXPECT_FALSE(broken.Open(missing));
    EXPECT_FALSE(broken.IsOpen());
    EXPECT_FALSE(ErrStream.IsOpen());
}

TEST(OutStream, ThreadsNeverSplitLinesNorReachDetachedHandlers) {
    // A small limit makes the writers trigger many deliveries while handlers come and go.
    ORVOutStream stream(256);
    Collector steady(stream);
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};

    class Watched : public ORVOutStream::Handler {
    public:
        Watched(ORVOutStream& stream, std::atomic<int>& late) : Handler(stream), late_(late) { AttachToStream(); }
        ~Watched() override { DetachFromStream(); }
        void OnOutput(const char16_t*) override {
            if (detached_) {
                ++late_;
            }
        }
        void Detach() {
            DetachFromStream();
            // Set only after DetachFromStream has returned, so a call that sees it true came too
            // late.
            detached_ = true;
        }

    private:
        std::atomic<bool> detached_{false};
        std::atomic<int>& late_;
    };

    std::thread churn([&] {
        while (!stop) {
            auto watched = std::make_unique<Watched>(stream, lateCalls);
            watched->Detach();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&stream, t] {
            for (int i = 0; i < 2000; ++i) {
                KXString line;
                line.Format(u"thread %d line %d\n", t, i);
                stream << line;
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Stopped after the writers are joined, so handlers keep attaching and detaching for as long
    // as lines are written.
    stop = true;
    churn.join();
    stream.flush();
    EXPECT_EQ(lateCalls, 0);

    // Holds the line number expected next from each thread. Threads may interleave freely, but
    // each one's lines must arrive complete and in order.
    std::vector<int> next(4, 0);
    for (const std::string& piece : steady.pieces) {
        ASSERT_FALSE(piece.empty());
        ASSERT_EQ(piece.back(), '\n');
        size_t start = 0;
        while (start < piece.size()) {
            const size_t end = piece.find('\n', start);
            int t = -1;
            int i = -1;
            // Both numbers must be read before t is used as an index.
            ASSERT_EQ(std::sscanf(piece.substr(start, end - start).c_str(), "thread %d line %d", &t, &i), 2);
            ASSERT_EQ(i, next[static_cast<size_t>(t)]++);
            start = end + 1;
        }
    }
    EXPECT_EQ(next, (std::vector<int>{2000, 2000, 2000, 2000}));
}

ORV_CHILD_SCENARIO(console_streams) {
    ORVConsole console(true);
    OutStream << u"to standard output" << std::endl;
    WrnStream << u"a warning\n";
    ErrStream << u"an error: Größe\n";
    // No flush follows, so this text reaches standard output only if the console delivers it when
    // it is destroyed, after the return value is computed.
    OutStream << u"pending at close";
    return console.IsOpen() ? 0 : 1;
}

TEST(Console, StreamsReachStandardOutputAndError) {
    const auto result = orvtest::RunScenario("console_streams");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "to standard output\npending at close");
    EXPECT_EQ(result.err, "a warning\nan error: Größe\n");
}
