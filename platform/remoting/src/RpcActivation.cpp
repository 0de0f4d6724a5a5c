/*
 * Turns a class id, and optionally a host name, into an object living in another process.
 * Activation reads the class's registration, has a Starter launch or find the server, opens a
 * Channel over the resulting Connection, waits for the greeting and only then asks for the object.
 * Private servers get one end of a socket pair, remote ones sit behind a command such as ssh, and
 * per-user ones are met at a Unix socket whose lock file orders clients and server. Each started
 * child gets a thread that waits for its end. Most failures leave their text in the thread's COM
 * error info beside the HRESULT.
 */
#include "RpcActivation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "RpcProxy.h"
#include "WinModulePath.h"
#include "WinRegistry.h"

extern char** environ;

namespace orvrpc {

namespace {

constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting";
// HOST, PROGRAM and ROLE are replaced by BuildRemoteCommand. With -T ssh allots no terminal, which
// could alter the channel's bytes, and BatchMode keeps it from asking for a password when its
// standard input is the channel.
constexpr const char* kDefaultRemoteCommand =
    "ssh -T -o BatchMode=yes -o ConnectTimeout=20 HOST PROGRAM ROLE --stdio";

// Leaves `*out` untouched when the value is absent, so callers can keep a default in it. A null
// `name` stands for the key's unnamed value.
bool ReadText(const std::u16string& keyPath, const char16_t* name, std::string* out) {
    const std::optional<std::u16string> text = orvwin::RegQueryUserOrMachineText(keyPath, name);
    if (!text)
        return false;
    *out = orvcom::ToUtf8(*text);
    return true;
}

// A value of another type or size counts as absent. The four bytes are copied out because a byte
// vector promises no alignment for a uint32_t.
uint32_t ReadNumber(const char16_t* name, uint32_t fallback) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!orvwin::RegQueryUserOrMachineValue(kSettingsKey, name, &type, &data) || type != orvwin::REG_DWORD ||
        data.size() != 4)
        return fallback;
    uint32_t v;
    std::memcpy(&v, data.data(), 4);
    return v;
}

// The cap of one hour is applied before the cast: 0xFFFFFFFF becomes 3600000, where a plain cast
// would give -1, which poll and WaitExit take as waiting without limit.
int ActivationTimeoutMs() {
    return static_cast<int>(std::min<uint32_t>(ReadNumber(u"ActivationTimeout", 60000), 3600000));
}

// The last line a program wrote that holds more than blanks, for a message.
std::string LastLine(const std::string& said) {
    // Trailing blanks and line ends are skipped first, so the newline looked for is the one before
    // the last real line. For "a\nbc\r\n" `end` is 3, the newline is at 1, and substr(2, 2) gives
    // "bc".
    const size_t end = said.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return "it said nothing";
    const size_t newline = said.find_last_of('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return said.substr(start, end + 1 - start);
}

// Returns `hr` as given even when no error object could be made, so that callers can write `return
// Fail(...)` and the code never depends on the message.
HRESULT Fail(HRESULT hr, const std::string& text) {
    orvcom::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
        create->SetSource(u"ORV remoting");
        create->SetDescription(orvcom::FromUtf8(text).c_str());
        orvcom::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(info)))
            SetErrorInfo(0, info.Get());
    }
    return hr;
}

// The pointers refer into the strings of `argv`, which must stay alive and unchanged until the
// spawn is done. The closing null is what ends the list for posix_spawnp.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts `argv` with `fd` as descriptor `target` (and, for a command, as 0 and 1 too); nothing else
// beyond 0, 1 and 2 is inherited. `detached` starts it in a session of its own with /dev/null as
// 0, 1 and 2: a shared server outlives the client that started it, and must not hold the client's
// output open (a caller reading that output to its end would wait for the server).
IoStatus Spawn(const std::vector<std::string>& argv, int fd, bool asStdio, int extraFd, bool detached,
               pid_t* pid) {
    // File actions run in the child in the order they are added: first the copies to their fixed
    // numbers, then the closing of everything above them. dup2 leaves close-on-exec off on the
    // copies, so they survive the exec although the parent's descriptors carry the flag.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (asStdio) {
        posix_spawn_file_actions_adddup2(&actions, fd, 0);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        if (extraFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, extraFd, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    } else {
        // The numbers 3 and 4 are a contract with the callers, who name them on the command line
        // as "--rpc-fd 3" and "--rpc-ready-fd 4".
        posix_spawn_file_actions_adddup2(&actions, fd, 3);
        if (extraFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, extraFd, 4);
        posix_spawn_file_actions_addclosefrom_np(&actions, extraFd >= 0 ? 5 : 4);
    }
    if (detached) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child inherits the signal mask of the calling thread and keeps ignored signals ignored
    // across exec. The empty mask and the default SIGPIPE give the program a normal start whatever
    // the client has set.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detached)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    std::vector<char*> args = ArgvOf(argv);
    // A name without a slash is looked up in PATH, which is how plain "ssh" is found. The error
    // comes back as the return value and not in errno, hence `rc` goes to FromErrno.
    const int rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return IoStatus::FromErrno("starting " + argv[0], rc);
    return {};
}

// The host becomes an argument of the remote command unquoted, so only letters, digits and ". - _
// :" pass. A leading '-' is refused because it would read as an option, and "user@host" is refused
// for its '@'. The colon lets IPv6 addresses through.
bool LooksLikeHost(std::u16string_view host) {
    if (host.empty() || host.front() == u'-' || host.size() > 255)
        return false;
    for (char16_t c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'-' || c == u'_' || c == u':';
        if (!ok)
            return false;
    }
    return true;
}

// Starts real processes. StartLocal and StartCommand give each activation a child of its own, with
// its ServerProcess in the Connection; ConnectShared may find a running server and leaves
// `process` null in every case.
class SystemStarterImpl final : public Starter {
public:
    // `theirs` is needed only until the child has its copy at descriptor 3. It goes at return, so
    // the server's end is then held by the server alone and its death shows as the end of the
    // channel.
    HRESULT StartLocal(const std::vector<std::string>& argv, Connection* out) override {
        UniqueFd ours, theirs;
        IoStatus s = MakeSocketPair(ours, theirs);
        pid_t pid = 0;
        if (s.ok())
            s = Spawn(argv, theirs.Get(), false, -1, false, &pid);
        if (!s.ok())
            return Fail(CO_E_SERVER_EXEC_FAILURE, s.Text());
        return Finish(std::move(ours), pid, out);
    }

    HRESULT StartCommand(const std::vector<std::string>& argv, Connection* out) override {
        UniqueFd ours, theirs;
        IoStatus s = MakeSocketPair(ours, theirs);
        // When the socket pair failed, pipe2 is skipped and both entries stay -1, so the two
        // UniqueFds below hold no real descriptor.
        int errors[2] = {-1, -1};
        if (s.ok() && pipe2(errors, O_CLOEXEC) != 0)
            s = IoStatus::FromErrno("pipe", errno);
        UniqueFd errorsRead(errors[0]), errorsWrite(errors[1]);
        pid_t pid = 0;
        if (s.ok())
            s = Spawn(argv, theirs.Get(), true, errorsWrite.Get(), false, &pid);
        if (!s.ok())
            return Fail(CO_E_SERVER_EXEC_FAILURE, s.Text());
        // The parent's copy of the write end must go before the reading starts, or CaptureErrors
        // would never see the end of the stream, even after the command has ended.
        errorsWrite.Reset();
        const HRESULT hr = Finish(std::move(ours), pid, out);
        // `out->process` is set here even if Finish failed, as Finish assigns it before the step
        // that can fail.
        out->process->CaptureErrors(std::move(errorsRead));
        return hr;
    }

    HRESULT ConnectShared(REFCLSID clsid, const std::vector<std::string>& argv, Connection* out) override;

private:
    static HRESULT Finish(UniqueFd ours, pid_t pid, Connection* out) {
        // Reaping starts first, so the child is waited for even when the duplication below fails.
        // The channel takes separate descriptors for reading and writing; both name the same
        // socket, and the duplicate is close-on-exec so that later children do not inherit it.
        out->process = StartReaped(pid);
        out->out = UniqueFd(fcntl(ours.Get(), F_DUPFD_CLOEXEC, 0));
        if (!out->out)
            return Fail(E_OUTOFMEMORY, IoStatus::FromErrno("dup", errno).Text());
        out->in = std::move(ours);
        return S_OK;
    }
};

// Connects to a shared server, which must run as this user.
IoStatus ConnectToSharedServer(const std::string& path, UniqueFd* out) {
    // The uid is asked of the connected socket itself, not of the file at `path`. `*out` is set
    // only when it matches; a mismatch gives E_ACCESSDENIED, which ConnectShared takes as final
    // and does not answer by starting a server.
    UniqueFd fd;
    IoStatus s = ConnectUnix(path, &fd);
    if (!s.ok())
        return s;
    uid_t uid = 0;
    s = PeerUid(fd.Get(), &uid);
    if (!s.ok())
        return s;
    if (uid != geteuid())
        return IoStatus::Failure(path + ": the server runs as another user", E_ACCESSDENIED);
    *out = std::move(fd);
    return {};
}

// Tries to connect up to three times: under the shared lock, again under the exclusive one, and
// once more after starting a server. The lock is held through the last connect and goes with
// `lock` at return.
HRESULT SystemStarterImpl::ConnectShared(REFCLSID clsid, const std::vector<std::string>& argv,
                                         Connection* out) {
    std::string dir;
    IoStatus s = RendezvousDirectory(&dir);
    // The general call-failed code says little about a folder that cannot be used, so it is
    // reported as E_ACCESSDENIED; more specific codes pass unchanged.
    if (!s.ok())
        return Fail(s.ToHresult() == RPC_S_CALL_FAILED_HR ? E_ACCESSDENIED : s.ToHresult(), s.Text());
    const std::string path = RendezvousPath(dir, clsid);
    UniqueFd lock(open(RendezvousLockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock)
        return Fail(E_ACCESSDENIED, IoStatus::FromErrno("lock file", errno).Text());
    // Shared while connecting, exclusive while starting: a server ends only under the exclusive lock
    // and after it accepted every connection made, so no client connects to a server that leaves.
    while (flock(lock.Get(), LOCK_SH) != 0 && errno == EINTR) {
    }
    UniqueFd fd;
    s = ConnectToSharedServer(path, &fd);
    if (!s.ok() && s.ToHresult() != E_ACCESSDENIED) {
        // flock does not turn a shared lock into an exclusive one atomically: the shared lock is
        // dropped first, and another client may start the server in between. The connect is
        // therefore repeated before a second server is started.
        while (flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        s = ConnectToSharedServer(path, &fd);
        if (!s.ok() && s.ToHresult() != E_ACCESSDENIED) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0)
                return Fail(E_OUTOFMEMORY, IoStatus::FromErrno("pipe", errno).Text());
            UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
            // `argv` is the registered command without any switches; "-Embedding" and the
            // listening switches are added here, so callers must not add them.
            std::vector<std::string> args = argv;
            for (const char* a : {"-Embedding", "--rpc-listen"})
                args.push_back(a);
            args.push_back(path);
            args.push_back("--rpc-ready-fd");
            args.push_back("4");
            // Spawn always fills descriptor 3. A shared server has no channel at its start, so
            // /dev/null takes the place, and the ready pipe lands on 4 as announced above.
            UniqueFd devnull(open("/dev/null", O_RDWR | O_CLOEXEC));
            pid_t pid = 0;
            s = Spawn(args, devnull.Get(), false, readyWrite.Get(), true, &pid);
            if (!s.ok())
                return Fail(CO_E_SERVER_EXEC_FAILURE, s.Text());
            // The result is not kept: the reaping thread holds its own reference, and a server
            // used by several clients is not tied to this connection.
            StartReaped(pid);
            // With this copy closed, a server that dies before it listens closes the last write
            // end. poll then returns at once and read yields 0 bytes, so the failure is reported
            // without waiting out the timeout.
            readyWrite.Reset();
            pollfd p{readyRead.Get(), POLLIN, 0};
            int rc;
            while ((rc = poll(&p, 1, ActivationTimeoutMs())) < 0 && errno == EINTR) {
            }
            char byte = 0;
            if (rc <= 0 || read(readyRead.Get(), &byte, 1) != 1)
                return Fail(CO_E_SERVER_EXEC_FAILURE, argv[0] + " did not start listening");
            s = ConnectToSharedServer(path, &fd);
        }
    }
    if (!s.ok())
        return Fail(s.ToHresult(), s.Text());
    out->in = std::move(fd);
    out->out = UniqueFd(fcntl(out->in.Get(), F_DUPFD_CLOEXEC, 0));
    return S_OK;
}

}  // namespace

// ---- Registration ------------------------------------------------------------------------------

std::vector<std::string> SplitCommand(std::string_view command) {
    // Quotes of either kind group characters and may stand inside a word; there are no backslash
    // escapes, and an unclosed quote runs to the end. `prog "a b"c ""` gives three words: prog, `a
    // bc` and an empty one, which exists only because an opening quote sets `inWord`.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : command) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Either registration is enough for S_OK. A LocalServer32 text of blanks alone splits into no
// words and counts as none, and only the exact text "PerUser" makes the class shared.
HRESULT ReadClassRegistration(REFCLSID clsid, ClassRegistration* out) {
    const std::u16string key = u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(clsid);
    std::string text;
    *out = {};
    if (ReadText(key + u"\\LocalServer32", nullptr, &text))
        out->localServer = SplitCommand(text);
    ReadText(key + u"\\InprocServer32", nullptr, &out->library);
    if (ReadText(key, u"Instancing", &text))
        out->perUser = text == "PerUser";
    return out->localServer.empty() && out->library.empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Nothing is special to a POSIX shell between single quotes except the quote itself, so that one
// is written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// `server` is the program and its own switches; "-Embedding" is added here. An empty template
// means the RemoteCommand setting, then the default. With host h and server {"/opt/my srv", "-x"}
// the default ends in: -- h '/opt/my srv' '-x' '-Embedding' '--stdio'. On failure `argv` may hold
// a partial command.
HRESULT BuildRemoteCommand(std::string_view commandTemplate, std::u16string_view host,
                           const std::vector<std::string>& server, std::vector<std::string>* argv) {
    argv->clear();
    if (!LooksLikeHost(host) || server.empty())
        return Fail(E_INVALIDARG, "\"" + orvcom::ToUtf8(host) + "\" is not a host name");
    // `commandTemplate` may become a view of this string, which therefore has to live as long as
    // the loop below.
    std::string text;
    if (commandTemplate.empty()) {
        if (!ReadText(kSettingsKey, u"RemoteCommand", &text) || text.empty())
            text = kDefaultRemoteCommand;
        commandTemplate = text;
    }
    // ssh joins the words after the host with blanks and the remote shell splits them again, so
    // they need quoting. Words before the host go straight to the local program, where quotes
    // would be taken literally.
    bool afterHost = false;
    for (std::string& word : SplitCommand(commandTemplate)) {
        if (word == "HOST") {
            // Ends ssh's own options, so that the next word can only be the host.
            argv->push_back("--");
            argv->push_back(orvcom::ToUtf8(host));
            afterHost = true;
        } else if (word == "PROGRAM") {
            argv->push_back(afterHost ? ShellQuote(server[0]) : server[0]);
        } else if (word == "ROLE") {
            for (size_t i = 1; i < server.size(); ++i)
                argv->push_back(afterHost ? ShellQuote(server[i]) : server[i]);
            argv->push_back(afterHost ? ShellQuote("-Embedding") : "-Embedding");
        } else {
            argv->push_back(afterHost ? ShellQuote(word) : word);
        }
    }
    // A template without HOST would run the program on this machine while the caller asked for
    // another.
    if (!afterHost)
        return Fail(E_INVALIDARG, "the remote command has no HOST");
    return S_OK;
}

// The path is worked out here but run on the remote host, so without the Surrogate setting that
// host needs the same layout. It is taken relative to the library holding this function:
// /usr/lib/x.so gives /usr/lib/../bin/orv23-surrogate. The bare name at the end leaves the search
// to PATH.
std::string SurrogatePath() {
    std::string text;
    if (ReadText(kSettingsKey, u"Surrogate", &text) && !text.empty())
        return text;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&SurrogatePath), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        const size_t slash = lib.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
        return dir + "/../bin/orv23-surrogate";
    }
    return "orv23-surrogate";
}

// ---- Processes ---------------------------------------------------------------------------------

ServerProcess::ServerProcess(pid_t pid) : pid_(pid) {}

// Blocks until the child ends and runs on the thread made by StartReaped. The mutex is taken only
// afterwards, so WaitExit can time out meanwhile. If waitpid fails, -1 is stored, which WIFEXITED
// does not take for a normal exit; waiters are released all the same.
void ServerProcess::Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    std::lock_guard lock(mutex_);
    status_ = status;
    ended_.notify_all();
}

// Gives the raw wait status, to be read with WIFEXITED and its kin, or nothing if the process
// still runs after `timeoutMs`. A negative timeout waits without limit. The predicates matter
// because `ended_` also signals the end of the error stream.
std::optional<int> ServerProcess::WaitExit(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0)
        ended_.wait(lock, [&] { return status_.has_value(); });
    else
        ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return status_.has_value(); });
    return status_;
}

// The flag is set before the thread exists, so an ErrorTail called right after this one already
// waits. shared_from_this requires that a shared_ptr owns the object; `self` then keeps it alive
// while the detached thread reads.
void ServerProcess::CaptureErrors(UniqueFd fd) {
    {
        std::lock_guard lock(mutex_);
        errorsOpen_ = true;
    }
    std::thread([this, self = shared_from_this(), fd = std::move(fd)] {
        char buffer[4096];
        size_t got = 0;
        // What the command says is passed on to our own standard error before the lock is taken,
        // so a slow terminal does not hold up ErrorTail.
        while (ReadSome(fd.Get(), buffer, sizeof buffer, &got).ok()) {
            (void)WriteAll(2, buffer, got);
            std::lock_guard lock(mutex_);
            errors_.append(buffer, got);
            // Keeps the newest 8192 bytes, since the last words tell the cause: 8000 held plus 500
            // read makes 8500, and the oldest 308 go.
            if (errors_.size() > 8192)
                errors_.erase(0, errors_.size() - 8192);
        }
        std::lock_guard lock(mutex_);
        errorsOpen_ = false;
        ended_.notify_all();
    }).detach();
}

// Waits for the end of the stream, not of the process, because the last words may be read after
// the exit. The timeout matters when a descendant keeps the pipe open; what has come so far is
// then returned.
std::string ServerProcess::ErrorTail(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !errorsOpen_; });
    return errors_;
}

// The thread's own reference keeps the object until the child is reaped, even if every caller
// drops it, so no zombie is left while this program runs.
std::shared_ptr<ServerProcess> StartReaped(pid_t pid) {
    auto process = std::make_shared<ServerProcess>(pid);
    std::thread([process] { process->Reap(); }).detach();
    return process;
}

// The cast is unchecked and relies on channel attachments being ServerProcess objects, as
// ActivateRegistered makes them. Null for a proxy without a channel, and for a shared server,
// whose Connection has no process.
std::shared_ptr<ServerProcess> ProcessOf(IUnknown* proxy) {
    std::shared_ptr<Channel> channel = ChannelOf(proxy);
    return channel ? std::static_pointer_cast<ServerProcess>(channel->Attachment()) : nullptr;
}

// ---- Rendezvous --------------------------------------------------------------------------------

IoStatus RendezvousDirectory(std::string* dir) {
    const std::string shortFolder = "/tmp/orv23-" + std::to_string(geteuid());
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    *dir = runtime && runtime[0] == '/' ? std::string(runtime) + "/orv23" : shortFolder;
    // Any class id serves for measuring, since their texts are equally long. The comparison is >=
    // because the path's terminating null needs a byte of sun_path too.
    if (RendezvousPath(*dir, GUID{}).size() >= sizeof(sockaddr_un::sun_path)) {
        // No Unix socket takes a path that long: nobody could serve there.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr,
                         "ORV remoting: the runtime folder %s is too deep for a socket's path; the user's "
                         "shared servers meet in %s instead\n",
                         runtime, shortFolder.c_str());
        });
        *dir = shortFolder;
    }
    // An existing entry is accepted here and judged below, as it may be anything and belong to
    // anyone.
    if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST)
        return IoStatus::FromErrno(*dir, errno);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the folder test even if it points to
    // a suitable folder.
    if (lstat(dir->c_str(), &st) != 0)
        return IoStatus::FromErrno(*dir, errno);
    // No permission bit for group or others may be set: 0700 & 077 is 0 and passes, 0755 & 077 is
    // 055 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return IoStatus::Failure(*dir + " is not a folder of this user closed to others", E_ACCESSDENIED);
    return {};
}

// One socket per class within the user's folder. ConnectShared hands the finished path to the
// server it starts, so both sides use the same name without the server working it out.
std::string RendezvousPath(const std::string& dir, REFCLSID clsid) {
    return dir + "/" + orvcom::GuidToUtf8(clsid) + ".sock";
}

// Swaps the suffix, "/d/X.sock" giving "/d/X.lock", and appends ".lock" to any other path. Clients
// and server must both derive the name this way, or they would lock different files.
std::string RendezvousLockPath(const std::string& socketPath) {
    const std::string_view suffix = ".sock";
    const bool sock = socketPath.size() > suffix.size() && socketPath.ends_with(suffix);
    return (sock ? socketPath.substr(0, socketPath.size() - suffix.size()) : socketPath) + ".lock";
}

// The kernel supplies these credentials, not the peer's messages. On a connecting socket they are
// those of the process that called listen. `*uid` is set only on success.
IoStatus PeerUid(int fd, uid_t* uid) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return IoStatus::FromErrno("SO_PEERCRED", errno);
    *uid = cred.uid;
    return {};
}

// ---- Activation --------------------------------------------------------------------------------

std::shared_ptr<Starter> SystemStarter() {
    static const std::shared_ptr<Starter> starter = std::make_shared<SystemStarterImpl>();
    return starter;
}

HRESULT ActivateRemote(Starter& starter, REFCLSID clsid, std::u16string_view host, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ClassRegistration reg;
    const HRESULT hr = ReadClassRegistration(clsid, &reg);
    if (FAILED(hr))
        return hr;
    return ActivateRegistered(starter, clsid, reg, host, riid, ppv);
}

// An empty `host` means this machine. Then a library-only class is refused, a per-user one goes to
// its shared server and any other gets a private process; with a host every class goes through the
// remote command, where `perUser` plays no part. `*ppv` is null until the object is created.
HRESULT ActivateRegistered(Starter& starter, REFCLSID clsid, const ClassRegistration& reg,
                           std::u16string_view host, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = S_OK;
    Connection connection;
    std::vector<std::string> server = reg.localServer;
    if (!host.empty()) {
        // A class with only a library has no program to run over there, so the surrogate is
        // started to load it.
        if (server.empty())
            server = {SurrogatePath(), "-surrogate"};
        std::vector<std::string> argv;
        hr = BuildRemoteCommand({}, host, server, &argv);
        if (SUCCEEDED(hr))
            hr = starter.StartCommand(argv, &connection);
    } else if (server.empty()) {
        return REGDB_E_CLASSNOTREG;  // a library class is created in-process on this machine
    } else if (reg.perUser) {
        hr = starter.ConnectShared(clsid, server, &connection);
    } else {
        server.push_back("-Embedding");
        // Descriptor 3 is where Spawn puts the server's end of the socket pair.
        server.push_back("--rpc-fd");
        server.push_back("3");
        hr = starter.StartLocal(server, &connection);
    }
    if (FAILED(hr))
        return hr;
    ChannelOptions options = DefaultOptions();
    options.closeWhenUnused = true;
    options.peerName = server[0];
    if (!host.empty())
        options.maxThreadStreams = 0;  // a stream passed to ssh would not reach the server
    std::shared_ptr<Channel> channel = Channel::Open(std::move(connection.in), std::move(connection.out), options);
    // Attached before the greeting is awaited, so that ProcessOf can find the process from any
    // proxy of this channel.
    channel->Attach(connection.process);
    if (!channel->WaitGreeting(ActivationTimeoutMs())) {
        // Read before our own Close, so that "no greeting" cannot stand in for the peer's reason
        // in the message.
        const std::string reason = channel->CloseReason();
        channel->Close("no greeting");
        // ssh ends with 255 when it cannot reach the host or log in; its words tell which.
        if (connection.process && !host.empty()) {
            const std::optional<int> status = connection.process->WaitExit(ActivationTimeoutMs());
            const std::string said = connection.process->ErrorTail(ActivationTimeoutMs());
            const std::string name = orvcom::ToUtf8(host);
            // The order matters: ssh follows the warning of a changed key with "Host key
            // verification failed", so the changed key is looked for first. All these cases end
            // with 255 as well, hence the general test for 255 comes last. Another status, such as
            // a shell's 127 for a missing program, falls through to the message below.
            if (said.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos)
                return Fail(E_ACCESSDENIED,
                            "the host key of " + name + " is not the one known for it: " + LastLine(said));
            if (said.find("Host key verification failed") != std::string::npos)
                return Fail(E_ACCESSDENIED, "the host key of " + name + " is not known: " + LastLine(said));
            if (said.find("Permission denied") != std::string::npos)
                return Fail(E_ACCESSDENIED, "the host " + name + " refused the login: " + LastLine(said));
            if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 255)
                return Fail(RPC_S_SERVER_UNAVAILABLE_HR,
                            "the host " + name + " cannot be reached: " + LastLine(said));
        }
        return Fail(CO_E_SERVER_EXEC_FAILURE,
                    server[0] + " did not answer" + (reason.empty() ? "" : ": " + reason));
    }
    hr = channel->CreateObject(clsid, riid, ppv);
    // Without a proxy there is no release that could end this channel, so it is closed here; if
    // one exists, the channel stays open for it.
    if (FAILED(hr) && channel->ProxyCount() == 0)
        channel->Close("creation failed");
    return hr;
}

// `unregistered` is used only when the class cannot be read from the registry. A registered class
// goes through the ordinary COM calls instead, which take its registered settings.
HRESULT CreateRegisteredOr(REFCLSID clsid, const ClassRegistration& unregistered, std::u16string_view host,
                           REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ClassRegistration registration;
    if (FAILED(ReadClassRegistration(clsid, &registration)))
        return ActivateRegistered(*SystemStarter(), clsid, unregistered, host, riid, ppv);
    if (host.empty())
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, riid, ppv);
    // A string_view need not end in a null, which `pwszName` requires; the copy lives until the
    // call returns.
    const std::u16string name(host);
    COSERVERINFO server{};
    server.pwszName = name.c_str();
    MULTI_QI result{&riid, nullptr, S_OK};
    const HRESULT hr = CoCreateInstanceEx(clsid, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &result);
    // Two results are checked: that of the call as a whole, then that of the single interface
    // asked for.
    if (FAILED(hr))
        return hr;
    if (FAILED(result.hr))
        return result.hr;
    *ppv = result.pItf;
    return S_OK;
}

// Only builds the path next to the running executable; whether such a program exists shows when it
// is started.
std::string ProgramBeside(std::string_view name) {
    return orvwin::DirectoryOf(orvwin::ExecutablePath()) + "/" + std::string(name);
}

// The lambda holds the starter by shared_ptr, so it lives as long as the registry keeps the
// activator. A null starter selects the one that starts real processes; passing another replaces
// how servers are started without touching the activation steps.
void InstallActivator(std::shared_ptr<Starter> starter) {
    if (!starter)
        starter = SystemStarter();
    orvcom::ClassRegistry::Instance().SetRemoteActivator(
        [starter](REFCLSID clsid, std::u16string_view host, REFIID riid, void** ppv) {
            return ActivateRemote(*starter, clsid, host, riid, ppv);
        });
}

}  // namespace orvrpc
