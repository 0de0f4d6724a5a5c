/*
 * Decides from the first argument whether the program is done before a window opens.
 * RunCommandLine hands --add-connection to AddConnection, which checks the name, reads a bounded
 * amount of input, trims its end and lets Refusal judge the string before it is stored. Refusal
 * answers with text and leaves the printing to Refuse, so a refusal has one form and one exit
 * code.
 */
#include "UNTCommandLine.h"

#include <istream>
#include <ostream>

#include "UNTConnections.h"
#include "UNTProviderKind.h"
#include "UNTRegistry.h"

namespace {

// Counts UTF-8 bytes, not characters. AddConnection also derives its reading bound from it.
constexpr qsizetype kMaxStoredBytes = 4096;

// Answers the exit code, so that a caller can print and return in one statement.
int Refuse(std::ostream& err, const QString& reason) {
    err << "orv-manager: " << reason.toStdString() << "\n";
    return 2;
}

// The reason the string cannot be stored, or an empty text.
QString Refusal(const QString& connectionString) {
    if (connectionString.isEmpty()) {
        return QStringLiteral("--add-connection reads the connection string from standard input, and it was empty");
    }
    // AddConnection has already taken the trailing line ends off, so a break found here lies
    // inside the text.
    if (connectionString.contains(u'\n') || connectionString.contains(u'\r')) {
        return QStringLiteral("the connection string must be one line");
    }
    // Measured after the conversion to UTF-8: 2049 letters "ü" are 4098 bytes and are refused,
    // though 2049 letters "u" pass.
    if (connectionString.toUtf8().size() > kMaxStoredBytes) {
        return QStringLiteral("the connection string is longer than the %1 bytes a stored connection holds")
            .arg(kMaxStoredBytes);
    }
    // An absent attribute and one with an empty value count alike, as no password.
    if (!ConnectionAttribute(connectionString, {u"PWD", u"Password"}).value_or(QString()).isEmpty()) {
        return QStringLiteral("the connection string holds a password, which is not stored: leave it out "
                              "(PostgreSQL reads it from libpq's password file, ~/.pgpass of mode 0600)");
    }
    // A data source name passes although its kind is unknown here: only opening it tells which
    // database lies behind it.
    if (GetProviderKind(connectionString) == ProviderKind::Unknown && !KindNeedsDataSource(connectionString)) {
        return QStringLiteral("the connection string names no database the manager knows "
                              "(Driver=SQLite3 or a PostgreSQL driver, a data source name, SQLOLEDB or MSDAORA)");
    }
    return {};
}

int AddConnection(const QString& name, std::istream& in, std::ostream& err) {
    // Checked before the input is read, so a bad name is refused without waiting for standard
    // input.
    if (name.trimmed().isEmpty() || IsDefaultConnectionName(name)) {
        return Refuse(err, QStringLiteral("a connection needs a name other than \"%1\"")
                               .arg(QString::fromUtf16(kDefaultConnectionName)));
    }
    std::string input;
    char buffer[4096];
    // Read a little past what may be stored, so that a longer string is refused without reading it all.
    while (in && static_cast<qsizetype>(input.size()) <= 4 * kMaxStoredBytes) {
        // A short last block sets the stream's fail state, yet gcount still tells how many bytes
        // arrived; they are appended before the loop ends. With blocks of 4096 the loop stops once
        // 16384 is passed, so after five full blocks, or 20480 bytes.
        in.read(buffer, sizeof buffer);
        input.append(buffer, static_cast<size_t>(in.gcount()));
    }
    QString connectionString = QString::fromUtf8(input);
    // The emptiness test must come first, as back() needs a character. Input of blanks alone ends
    // up empty and meets Refusal's first case.
    while (!connectionString.isEmpty() && connectionString.back().isSpace()) {
        connectionString.chop(1);
    }
    if (const QString reason = Refusal(connectionString); !reason.isEmpty()) {
        return Refuse(err, reason);
    }
    // A failed write arrives as an exception and answers 1, which keeps it apart from the 2 of a
    // refused string.
    try {
        StoreUserConnection(name, connectionString);
    } catch (const std::exception& e) {
        err << "orv-manager: the connection could not be stored: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

QString ManagerUsage() {
    return QStringLiteral(
               "Usage: orv-manager [SWITCH ...]\n"
               "       orv-manager --add-connection NAME < CONNECTION-STRING\n"
               "       orv-manager --help\n"
               "\n"
               "The graphical manager of an ORV repository: \"ORV Login\", then the job monitor, the\n"
               "configurator, executions with their output, purge and the users. It needs a display (X11 or\n"
               "Wayland); QT_QPA_PLATFORM=offscreen runs it without one.\n"
               "\n"
               "After tools/demo/run-demo.sh (which scripts/setup-and-run.sh runs) the login offers the\n"
               "connection \"Shop demo\". Log in as \"administrator\" with the initial password, the machine's\n"
               "setting \"AdminInitialPassword\" of %1\n"
               "(\"quillfeatherz\" when it is not set), and change it at once (Options > Administration).\n"
               "\n"
               "--add-connection NAME  stores the connection string read from standard input as the user's\n"
               "                       connection NAME (in place of one of that name, the others kept) and\n"
               "                       selects it for the next login; no window opens. A string holding a\n"
               "                       password is refused: PostgreSQL reads it from libpq's password file\n"
               "                       (~/.pgpass, mode 0600, or the file PGPASSFILE names).\n"
               "--help                 this text.\n"
               "\n"
               "Switches passed on to the manager's server: /CONSOLE, /CONSOLETOFILE, /DEBUG, /FORCE,\n"
               "/DATABASEEDIT, /IMPORTSCRIPT[:FOLDER], /EXPORTSCRIPT[:FOLDER], /VERBOSE:N,\n"
               "/CONNECTIONTIMEOUT:SECONDS; /PURGE deletes the whole job log once, after a question.\n")
        .arg(QString::fromUtf16(kORVInstallKey));
}

std::optional<int> RunCommandLine(const QStringList& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    const QString& first = arguments.front();
    if (first == QLatin1StringView("--help") || first == QLatin1StringView("-h")) {
        out << ManagerUsage().toStdString();
        return 0;
    }
    // Just the first word is looked at: "/DEBUG --help" starts the windows.
    if (first != QLatin1StringView("--add-connection")) {
        return std::nullopt;
    }
    // A name with a blank must be quoted: --add-connection Shop demo makes three words and gets
    // the usage text.
    if (arguments.size() != 2) {
        err << ManagerUsage().toStdString();
        return 2;
    }
    return AddConnection(arguments[1], in, err);
}
