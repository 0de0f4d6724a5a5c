/*
 * Appends a dated record to the manager's log in the user's state folder, creating folders and
 * file where they are missing. The text passes through MaskSecrets before it is written. The file
 * is opened and closed for each record, and a failing system call on the way ends in a
 * runtime_error that names the path and the system's reason.
 */
#include "UNTManagerLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "UNTSecrets.h"

namespace {

const QString kRule(54, u'-');
constexpr char kCrLf[] = "\r\n";

QString StateFolder() {
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // A relative path is ignored and the default below applies.
    if (!state.isEmpty() && state.startsWith('/')) {
        return QString::fromLocal8Bit(state);
    }
    return QDir::homePath() + QStringLiteral("/.local/state");
}

[[noreturn]] void Fail(const QString& what, const QString& path, int error) {
    throw std::runtime_error((what + u' ' + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

// Makes the folders on the way that are missing, each 0700.
void MakeFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // The search starts at 1 to pass over the root's slash: "/a/b" makes "/a", then, with no slash
    // left, "/a/b" itself.
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        // A folder that exists already is no error and keeps its mode.
        if (mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            Fail(QStringLiteral("Cannot make the folder"), QFile::decodeName(part), errno);
        }
        if (slash < 0) {
            return;
        }
    }
}

// One write may take only part of the bytes: if 60 of 100 went out, the next starts at 60 with 40
// to go. On failure it closes `fd` before throwing, so the caller must not close it again.
void WriteAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            Fail(QStringLiteral("Cannot write"), path, error);
        }
        written += n;
    }
}

}  // namespace

QString ManagerLogPath() { return StateFolder() + QStringLiteral("/orv23/ORVMANAGER.LOG"); }

void WriteManagerLog(const QString& text) {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QString record = kRule + QLatin1StringView(kCrLf) + QStringLiteral("- ") +
                           locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
                           locale.toString(now.time(), QLocale::LongFormat) + QLatin1StringView(kCrLf) + kRule +
                           QLatin1StringView(kCrLf) + MaskSecrets(text) + QLatin1StringView(kCrLf);
    // Records of two threads never interleave.
    static std::mutex writing;
    // Held until the file is closed, and released also when a step throws.
    const std::lock_guard<std::mutex> hold(writing);
    const QString path = ManagerLogPath();
    MakeFolder(StateFolder() + QStringLiteral("/orv23"));
    // O_APPEND puts each write at the file's current end, and mode 0600 applies only when the file
    // is created.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail(QStringLiteral("Cannot open"), path, errno);
    }
    WriteAll(fd, record.toUtf8(), path);
    // Close can report a write error that write itself did not, so its result counts as well.
    if (::close(fd) != 0) {
        Fail(QStringLiteral("Cannot write"), path, errno);
    }
}
