// A slave's start: from its creation (orv-server -slave, started through the activator with its
// channel) to the return of its first Init3 with the image of a small configuration, against the
// anchor: a bare posix_spawn of a program over a socketpair and one byte there and back. Medians of
// 20 of each and their ratio; no goal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KXBinaryStream.h"
#include "RpcActivation.h"
#include "ServerBenchRepository.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "output/ORVOutStream.h"

// POSIX leaves it to the program to declare this. SpawnRoundTrip passes it on, so the child gets
// this process's environment.
extern char** environ;

namespace {

constexpr int kRuns = 20;

using Clock = std::chrono::steady_clock;

// The profile's id 1 and name 'Bench' are the values main later hands to Init3.
void Fill(orvado::Connection& connection) {
    for (const char16_t* row : {
             u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
             u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (10, 1, 'A', NULL)",
             u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (1, "
             u"'Bench', 0, 0, 0)",
         }) {
        connection.Execute(row);
    }
}

// Takes a copy, so sorting leaves the caller's run order alone. For an even count it answers the
// upper of the two middle values: with 20 runs, index 10, the 11th smallest. The vector must not
// be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// posix_spawn of `head -c 1` with the socket as its standard input and output, one byte through it.
double SpawnRoundTrip() {
    int pair[2];
    // With SOCK_CLOEXEC both original descriptors close when the child executes its program. The
    // copies that dup2 makes on 0 and 1 do not inherit the flag, so those two stay open.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    // The clock starts once the socket pair exists: preparing the file actions, the spawn and the
    // byte's trip are counted, making the pair is not.
    const Clock::time_point start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    char program[] = "/usr/bin/head";
    char count[] = "-c";
    char one[] = "1";
    char* argv[] = {program, count, one, nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the only copies of this end, so if it exits without answering, the read
    // below meets end of file instead of blocking.
    close(pair[1]);
    char byte = 'x';
    (void)!write(pair[0], &byte, 1);
    (void)!read(pair[0], &byte, 1);
    // Read before the close and waitpid, so the child's exit is not part of the figure.
    const double elapsed = Milliseconds(Clock::now() - start);
    close(pair[0]);
    int status = 0;
    // Reaps the child; otherwise every run would leave a zombie behind.
    waitpid(pid, &status, 0);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: slave_start_bench <orv-server>\n");
        return 2;
    }
    ORVCurrentVerboseMode = 0;
    const std::unique_ptr<orvbench::Repository> repository =
        orvbench::MakeRepository(false, "orv_slave_start_bench", u"ORVConfig", Fill);
    ForgetReservedIds();
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::CreateObject(&main);
    main->AddRef();
    if (!orvbench::AdoptRepository(*main, *repository)) {
        std::fprintf(stderr, "the configuration does not load\n");
        return 1;
    }
    ORVStatus opened;
    orvcom::ComPtr<ORVServerSlaveCallback> callback = main->CreateSlaveCallback(opened);
    if (!callback) {
        std::fprintf(stderr, "no callback: %s\n", ORVStatusText(opened).AsUTF8().c_str());
        return 1;
    }
    // The bytes recorded when AdoptRepository loaded the configuration. One copy of them serves
    // all runs, so the slaves start from identical input.
    KXBinaryStream& image = *main->GetConfig()->stream;
    const uint32_t imageSize = image.Size();
    orvcom::Variant buffer;
    buffer.vt = VT_ARRAY | VT_UI1;
    // A one-dimensional byte array with lower bound 0 and exactly as many elements as the image
    // has bytes, which is also the size passed to Init3.
    buffer.parray = SafeArrayCreateVector(VT_UI1, 0, image.Size());
    void* data = nullptr;
    // Locks the array and gives its memory for the copy; the matching SafeArrayUnaccessData must
    // follow before the array is passed on or destroyed.
    SafeArrayAccessData(buffer.parray, &data);
    std::memcpy(data, image.GetBuffer(), image.Size());
    SafeArrayUnaccessData(buffer.parray);
    // The explicit lengths carry the terminating null into the string: 5 letters and the null make
    // 6. A view built from the bare literal would stop ahead of it.
    const orvcom::Bstr name(std::u16string_view(u"Bench\0", 6));
    const orvcom::Bstr language(std::u16string_view(u"ENU\0", 4));

    orvrpc::ClassRegistration registration;
    registration.localServer = {argv[1], "-slave"};
    std::vector<double> slaves;
    std::vector<double> anchors;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        orvcom::ComPtr<IORVServerSlave5> slave;
        // Init3 is called only if activation succeeded, and `hr` then holds whichever of the two
        // failed, so one check below covers both.
        HRESULT hr = orvrpc::ActivateRegistered(*orvrpc::SystemStarter(), CLSID_ORVServerSlave, registration, u"",
                                                IORVServerSlave5::iid, slave.PutVoid());
        orvcom::ComPtr<IORVAbortObject> abort;
        if (SUCCEEDED(hr)) {
            hr = slave->Init3(1, name.Get(), callback.Get(), static_cast<int32_t>(image.Size()), buffer, language.Get(),
                              0, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, abort.Put());
        }
        if (FAILED(hr)) {
            std::fprintf(stderr, "the slave did not start: 0x%08X\n", static_cast<unsigned>(hr));
            return 1;
        }
        slaves.push_back(Milliseconds(Clock::now() - start));
        // Fetched while the slave's pointer is still held, since it is looked up through that
        // pointer. Dropping both references then lets the slave end, and the bounded wait keeps
        // its shutdown from overlapping the next measurement.
        const std::shared_ptr<orvrpc::ServerProcess> process = orvrpc::ProcessOf(slave.Get());
        abort = nullptr;
        slave = nullptr;
        if (process) {
            process->WaitExit(20000);
        }
        // One anchor run after each slave start, so that a change in the machine's load during the
        // bench touches both series.
        anchors.push_back(SpawnRoundTrip());
    }
    // The callback came from the main, so it is closed and let go before the main is released.
    callback->Close();
    callback = nullptr;
    main->Release();
    ForgetReservedIds();
    const double ours = Median(slaves);
    const double anchor = Median(anchors);
    std::printf("slave start to Init3 (image %u bytes): median %.2f ms of %d (%.2f to %.2f)\n", imageSize, ours,
                kRuns, *std::min_element(slaves.begin(), slaves.end()),
                *std::max_element(slaves.begin(), slaves.end()));
    std::printf("posix_spawn + socketpair one-byte round trip: median %.2f ms of %d (%.2f to %.2f)\n", anchor, kRuns,
                *std::min_element(anchors.begin(), anchors.end()), *std::max_element(anchors.begin(), anchors.end()));
    // A ratio of the two medians, not a median of per-run ratios: medians of 30 ms and 2 ms would
    // print 15.00.
    std::printf("ratio slave start / spawn round trip = %.2f\n", ours / anchor);
    return 0;
}
