// orv-repository: makes, checks and upgrades a repository database on an SQLite file or a PostgreSQL
// database, and prints the statements it makes one with.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ORVRepositoryBuilder.h"
#include "ORVRepositorySecrets.h"

namespace {

// The text goes to stdout when help is asked for and to stderr when Parse refuses the arguments.
// Its list of exit statuses repeats the values of Exit, so the two have to change together.
constexpr char kUsage[] =
    "Usage: orv-repository create|check|upgrade|keys|seal [--user NAME] TARGET\n"
    "       orv-repository sql sqlite|postgresql\n"
    "TARGET is an SQLite file path, or an ODBC connection string (it holds \"=\"). The password of the\n"
    "login comes from the environment variable ORV_REPOSITORY_PASSWORD, never from the command line.\n"
    "  create   makes every table, view, procedure and row of a new repository in an empty database,\n"
    "           and its key pair (as keys does); a repository already complete is left as it is\n"
    "  check    prints one line per object the repository lacks or holds otherwise\n"
    "  upgrade  adds what is missing without touching a stored row\n"
    "  keys     gives the repository a key pair for sealed secure values: the public key in system\n"
    "           parameter SECRET_PUBLIC_KEY, the secret key in the file ORV_SECRET_KEY_FILE names, by\n"
    "           default $XDG_CONFIG_HOME/orv23/keys/<repository>.key (mode 0600), never in the\n"
    "           repository; a key file already there is kept\n"
    "  seal     seals every plain secure value (connect parameters named Password, properties marked\n"
    "           PASSWORD) with the public key, in one transaction\n"
    "  sql      prints the statements that create runs on that database\n"
    "Exit status: 0 done (check: clean), 1 check found differences or upgrade left some, 2 bad\n"
    "arguments or a partial repository for create, 3 a repository of a newer revision, 4 the\n"
    "database refused or could not be opened (nothing was changed), 5 the key file could not be\n"
    "made or read, holds another key, or a value could not be sealed (nothing was sealed).\n";

// The numbers are spelled out because they leave the process as its exit status. Status 2 covers
// refused arguments, a password in the connection string and an Incomplete error alike.
enum Exit { kDone = 0, kDifferences = 1, kUsageOrIncomplete = 2, kNewer = 3, kDatabase = 4, kKeys = 5 };

// Filled by Parse. For sql the target holds the dialect word instead of a database, and user stays
// empty when --user was not given.
struct Options {
    std::string command;
    std::string user;
    std::string target;
};

// Takes the first word as the command and judges it only at the end. Option and target may come in
// either order: "check --user bob a.db" and "check a.db --user bob" give the same Options. An
// unknown option, an empty word or a second target makes it fail.
bool Parse(int argc, char** argv, Options& options) {
    if (argc < 2) {
        return false;
    }
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The name is taken with ++i and so may itself begin with a dash. A --user with no word
        // after it, or one given to sql, falls through to the refusal below.
        if (arg == "--user" && i + 1 < argc && options.command != "sql") {
            options.user = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && options.target.empty()) {
            options.target = arg;
        } else {
            return false;
        }
    }
    if (options.command == "sql") {
        return options.target == "sqlite" || options.target == "postgresql";
    }
    return (options.command == "create" || options.command == "check" || options.command == "upgrade" ||
            options.command == "keys" || options.command == "seal") &&
           !options.target.empty();
}

void Print(FILE* to, const std::u16string& text) {
    std::fprintf(to, "%s\n", orvado::ToUtf8(text).c_str());
}

// Whether the connection string holds a password (PWD or Password).
bool HoldsPassword(const std::u16string& connectionString) {
    // Masking alters the text only where it hides a password, so a difference from the original
    // means there is one.
    return orvado::MaskConnectionString(connectionString) != connectionString;
}

void PrintKeys(const ORVRepositorySecrets::Keys& keys) {
    if (keys.made) {
        std::printf("Made the repository's key pair: the secret key lies in %s (mode 0600), the public key in\n"
                    "system parameter SECRET_PUBLIC_KEY.\n",
                    keys.keyFile.c_str());
    } else if (keys.adopted) {
        std::printf("The repository's public key (SECRET_PUBLIC_KEY) is now that of the key file %s.\n",
                    keys.keyFile.c_str());
    } else {
        std::printf("The repository's key pair is in place: its secret key lies in %s.\n", keys.keyFile.c_str());
    }
    if (keys.orphaned > 0) {
        std::printf("%lld sealed values were sealed with a key that is gone: nothing opens them; enter them again.\n",
                    static_cast<long long>(keys.orphaned));
    }
}

// Needs no database, since Script gives the statements for a dialect alone. Everything but
// "sqlite" is taken as PostgreSQL, which holds because Parse lets only the two words through.
int Sql(const std::string& kind) {
    const auto dialect = kind == "sqlite" ? orvado::DialectKind::SQLite : orvado::DialectKind::PostgreSQL;
    for (const std::u16string& statement : ORVRepositoryBuilder::Script(dialect)) {
        std::printf("%s;\n", orvado::ToUtf8(statement).c_str());
    }
    return kDone;
}

// Refuses what it can before opening a connection, then runs one command on it. Each command but
// upgrade returns from its own block, and upgrade is what is left at the end. An
// ORVRepositoryError ends in the handler, which turns its kind into the exit status.
int Run(const Options& options) {
    const std::u16string target = orvado::FromUtf8(options.target);
    const bool file = ORVRepositoryBuilder::IsFilePath(target);
    const std::u16string connectionString = ORVRepositoryBuilder::ConnectionStringOf(target);
    const std::string switches = orvado::ToUtf8(orvado::MaskConnectionString(connectionString));
    const std::string shown = file ? options.target : switches;
    if (!file && HoldsPassword(connectionString)) {
        std::fprintf(
            stderr,
            "orv-repository: the connection string holds a password; give it in ORV_REPOSITORY_PASSWORD\n");
        return kUsageOrIncomplete;
    }
    struct stat info {};
    // Opening an SQLite path can create the file, which is wanted only for create. For the other
    // commands a mistyped path ends here with status 4 instead of risking an empty database left
    // behind.
    if (file && options.command != "create" && stat(options.target.c_str(), &info) != 0) {
        std::fprintf(stderr, "orv-repository: %s: no such file\n", options.target.c_str());
        return kDatabase;
    }
    std::u16string password;
    if (const char* given = std::getenv("ORV_REPOSITORY_PASSWORD")) {
        password = orvado::FromUtf8(given);
    }
    try {
        orvado::Connection connection;
        // A failed open is rethrown as an ORVRepositoryError of kind Database, so that the outer
        // handler reports it like the other failures and returns 4.
        try {
            connection.Open(connectionString, orvado::FromUtf8(options.user), password);
        } catch (const orvado::DbError& e) {
            throw ORVRepositoryError(ORVRepositoryError::Kind::Database, e.Description());
        }
        password.assign(password.size(), u'\0');
        ORVRepositoryBuilder builder(connection);
        ORVRepositorySecrets secrets(connection, orvado::DatabaseNameOf(connectionString));
        if (options.command == "create") {
            // A complete repository returns before MakeKeys, so a second create makes no key pair;
            // the keys command does that.
            if (builder.Create() == ORVRepositoryBuilder::Outcome::AlreadyComplete) {
                std::printf("The repository in %s is complete at revision %d; nothing was changed.\n",
                            shown.c_str(), ORVRepositorySchema::kRevision);
                return kDone;
            }
            // For a connection string target the switches equal what was given, because
            // HoldsPassword has already refused one that masking would change.
            std::printf(
                "Made the repository (revision %d) in %s.\nThe server connects to it with:\n  "
                "/Provider:Other "
                "/ConnectionString:\"%s\"",
                ORVRepositorySchema::kRevision, shown.c_str(), switches.c_str());
            if (!options.user.empty()) {
                std::printf(" /User:%s", options.user.c_str());
            }
            std::printf("\n");
            // The public key is stored in a system parameter, so the repository has to exist
            // before this call. Should it fail with kind Keys, the lines above are already out and
            // the status is 5.
            PrintKeys(secrets.MakeKeys());
            return kDone;
        }
        if (options.command == "keys") {
            PrintKeys(secrets.MakeKeys());
            return kDone;
        }
        if (options.command == "seal") {
            const ORVRepositorySecrets::Sealing done = secrets.SealPlainValues();
            for (const std::u16string& row : done.sealed) {
                Print(stdout, u"sealed: " + row);
            }
            if (done.sealed.empty()) {
                std::printf("The repository in %s holds no plain secure value; nothing was changed.\n", shown.c_str());
            }
            return kDone;
        }
        if (options.command == "check") {
            const std::vector<ORVRepositoryFinding> findings = builder.Check();
            for (const ORVRepositoryFinding& f : findings) {
                Print(stdout, f.text);
            }
            return findings.empty() ? kDone : kDifferences;
        }
        // No test of the command is needed, as Parse admits five for Run and four have returned by
        // now. A command added to Parse needs its own block above, or it would run as an upgrade.
        const ORVRepositoryBuilder::UpgradeResult result = builder.Upgrade();
        for (const ORVRepositoryFinding& f : result.mended) {
            Print(stdout, u"mended: " + f.text);
        }
        for (const ORVRepositoryFinding& f : result.remaining) {
            Print(stdout, u"left as it is: " + f.text);
        }
        if (result.mended.empty() && result.remaining.empty()) {
            std::printf("The repository in %s is complete at revision %d; nothing was changed.\n",
                        shown.c_str(), ORVRepositorySchema::kRevision);
        }
        // Mended objects alone count as success: three mended and none left gives 0, three mended
        // and one left gives 1.
        return result.remaining.empty() ? kDone : kDifferences;
    } catch (const ORVRepositoryError& e) {
        std::fprintf(stderr, "orv-repository: %s: %s\n", shown.c_str(), e.what());
        switch (e.GetKind()) {
            case ORVRepositoryError::Kind::Incomplete:
                return kUsageOrIncomplete;
            case ORVRepositoryError::Kind::NewerRevision:
                return kNewer;
            case ORVRepositoryError::Kind::Keys:
                return kKeys;
            case ORVRepositoryError::Kind::Database:
            case ORVRepositoryError::Kind::Unsupported:
                break;
        }
        return kDatabase;
    }
}

}  // namespace

// Looks for help before Parse, which would refuse these words as unknown options. It wins wherever
// it stands, even after a complete command.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kDone;
        }
    }
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kUsageOrIncomplete;
    }
    return options.command == "sql" ? Sql(options.target) : Run(options);
}
