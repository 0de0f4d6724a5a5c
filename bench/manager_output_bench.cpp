// The live output of a run in the manager, on the shop demo's SQLite repository that bench/manager.sh
// output prepares (ORV_BENCH_DEMO, with 50,000 orders): DemoShop at VERBOSE 2 from the execution
// dialog's Start until its last line is in the output window, against orv-server running the same
// profile from its command line with its console output written to a file; each run on fresh targets
// (the target database and the run's CRC files as prepared). Three rounds, each side once a round in
// turn, the medians compared (goal: at most 1.2x). Then a profile whose script action prints 100,000
// lines: the lateness of a 10 ms timer of the window thread during the run (goal: never over 100 ms)
// and the resident memory after the run against before it (goal: within 50 MB).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Ado.h"
#include "DLGQuestion.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMSequence.h"
#include "FRMMain.h"
#include "ManagerBenchRepository.h"
#include "ORVManagerDialect.h"
#include "UNTLoginValues.h"
#include "UserPrompt.h"

extern char** environ;

namespace {

constexpr int kRounds = 3;  // ORV_BENCH_ROUNDS may say otherwise
constexpr int kPrintedLines = 100000;

// Answers every question Yes and shows every box on standard error.
class YesToAll : public UserPrompt::Handler {
public:
    UserPrompt::Reply Answer(const UserPrompt::Request& request) override {
        UserPrompt::Reply reply;
        if (request.kind == UserPrompt::Kind::Modal) {
            reply.dialogResult = TQuestionDLG::Yes;
        } else if (request.kind == UserPrompt::Kind::Confirm) {
            reply.answer = UserPrompt::Answer::Yes;
        } else {
            std::fprintf(stderr, "box: %s\n", request.text.toUtf8().constData());
        }
        return reply;
    }
};

struct Demo {
    std::string folder;
    std::string programs;
    std::string repository() const { return "Driver=SQLite3;Database=" + folder + "/repository.db"; }

    // The target as prepared, and no CRC file of an earlier run (named after the repository's path).
    void FreshTargets() const {
        std::filesystem::copy_file(folder + "/target.prepared", folder + "/target.db",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string name = folder + "/repository.db";
        std::replace(name.begin(), name.end(), '/', '_');
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(programs + "/ORVCRC", ignored)) {
            if (entry.path().filename().string().rfind(name + "-", 0) == 0) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// orv-server runs the profile with its console output in a file.
double ServerToFile(const Demo& demo, const std::string& profile) {
    const std::string program = demo.programs + "/orv-server";
    const std::string connection = "/ConnectionString:" + demo.repository();
    const std::string run = "/PROFILE:" + profile;
    std::vector<const char*> argv = {program.c_str(), "/Provider:Other", connection.c_str(), run.c_str(),
                                     "/VERBOSE:2", nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string output = demo.folder + "/console.txt";
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &files, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&files);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "orv-server /PROFILE:%s failed (status %d)\n", profile.c_str(), status);
        std::exit(1);
    }
    return Seconds(end - start);
}

// The manager's window thread: how late its 10 ms timer fired at the worst.
class TimerWatch {
public:
    TimerWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_ - 10);
            last_ = now;
        });
    }
    void Start() {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    qint64 Stop() {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

// The output window of the last run.
QPointer<TServerOutputDLG> lastOutput;

// The profile's run from the dialog's Start until its last line is in the output window; `started`
// is called just before the click.
double ManagerRun(TMainFRM& main, const QString& profile, const std::function<void()>& started = {},
                  bool onScreen = true) {
    TServerExecutionDLG* dialog = main.OpenServerExecution(true);
    if (dialog == nullptr) {
        std::fprintf(stderr, "no execution dialog\n");
        std::exit(1);
    }
    dialog->SelectProfile(profile);
    (onScreen ? dialog->rdoOnScreen : dialog->rdoNoOutput)->setChecked(true);
    dialog->rdoFullVerbose->setChecked(true);
    if (started) {
        started();
    }
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    while (dialog->Executing()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const auto end = std::chrono::steady_clock::now();
    lastOutput = dialog->OutputWindow();
    return Seconds(end - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// A profile of one script action printing the lines (RUNTYPE 2: over the demo's couple).
void AddPrintingProfile(orvado::Connection& repository) {
    const std::u16string text = u"Sub RunScript(source, target)\r\n    Dim i\r\n    For i = 1 To " +
                                orvado::FromUtf8(std::to_string(kPrintedLines)) +
                                u"\r\n        Application.Print \"Line \" & i\r\n    Next\r\nEnd Sub\r\n";
    for (const char16_t* sql :
         {u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (900, 'PrintLines', 0, 1, 0)",
          u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (900, 'PrintLines', 0, 0, ?)",
          u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values (900, 1, 1, 900, 2)",
          u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (900, 900, 1, 1, 1)",
          u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (900, 1, 0, 1)"}) {
        orvado::Command command(repository, sql);
        if (std::u16string_view(sql).find(u'?') != std::u16string_view::npos) {
            command.SetParameter(0, text);
        }
        command.Execute();
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const Demo demo{orvbench::ManagerBenchVariable("ORV_BENCH_DEMO"), orvbench::ManagerBenchVariable("ORV_BENCH_PROGRAMS")};
    YesToAll yes;
    UserPrompt::install(&yes);

    const QString connectionString = QString::fromStdString(demo.repository());
    LoginValues() = MakeLoginValues(ProviderKind::SQLite, connectionString);
    orvado::Connection connection;
    connection.Open(connectionString.toStdU16String());
    AddPrintingProfile(connection);
    const ORVManagerDialect dialect(ProviderKind::SQLite);
    TSequenceDM sequence(connection, dialect, [](int32_t) {});
    TMainFRM main(connection, ProviderKind::SQLite, QStringLiteral("Demo"), sequence);
    main.SetAccessLevel(1);
    main.SetLoginName(QStringLiteral("administrator"));
    main.SetManagerArguments({});
    if (main.Start() != TMainFRM::StartResult::Started) {
        std::fprintf(stderr, "the manager did not start\n");
        return 1;
    }

    std::vector<double> manager, server;
    const int rounds =
        std::max(1, std::getenv("ORV_BENCH_ROUNDS") ? std::atoi(std::getenv("ORV_BENCH_ROUNDS")) : kRounds);
    for (int round = 0; round < rounds; ++round) {
        demo.FreshTargets();
        server.push_back(ServerToFile(demo, "DemoShop"));
        demo.FreshTargets();
        manager.push_back(ManagerRun(main, QStringLiteral("DemoShop")));
        std::printf("round %d: manager %.2f s, orv-server to a file %.2f s\n", round + 1, manager.back(),
                    server.back());
        std::fflush(stdout);
    }
    std::printf("DemoShop at VERBOSE 2, Start to the last line shown: %.2f s against %.2f s: %.2fx (goal 1.2x)\n",
                Median(manager), Median(server), Median(manager) / Median(server));

    // What bounds the manager's side: the same run with "No Output", which advises no sink.
    demo.FreshTargets();
    std::printf("DemoShop at VERBOSE 2 with \"No Output\": %.2f s\n", ManagerRun(main, QStringLiteral("DemoShop"), {}, false));

    TimerWatch watch;
    const long before = ResidentKilobytes();
    const double printed = ManagerRun(main, QStringLiteral("PrintLines"), [&] { watch.Start(); });
    const qint64 late = watch.Stop();
    const long after = ResidentKilobytes();
    // The run counts only when its last line reached the window.
    bool last = false;
    if (const TServerOutputDLG* output = lastOutput) {
        for (const int32_t channel : output->Channels()) {
            last = last || output->Buffer(channel)->PlainText().contains(
                               QStringLiteral("Line %1\n").arg(kPrintedLines));
        }
    }
    if (!last) {
        std::fprintf(stderr, "the printed lines did not reach the output window\n");
    }
    std::printf("%d printed lines in %.2f s: the 10 ms timer at most %lld ms late (goal 100 ms); resident "
                "memory %+.1f MB after the run (goal within 50 MB)\n",
                kPrintedLines, printed, static_cast<long long>(late), (after - before) / 1024.0);
    UserPrompt::install(nullptr);
    return 0;
}
