// What the login keeps and decides without a window or a database: the scrambled form of the
// stored strings, the provider kinds, the fields of the string builder, the login values, the
// password form and the splash's lamps.
#include <gtest/gtest.h>

#include <random>

#include "UNTConnectLamps.h"
#include "UNTConnectionFields.h"
#include "UNTLoginValues.h"
#include "UNTPassword.h"
#include "UNTProviderKind.h"
#include "UNTScrambler.h"

namespace {

// Checks the scrambled form from two sides, against fixed bytes and by turning it back.
TEST(Scrambler, StringsComeBackAndTheStoredBytesStayAsTheyWere) {
    const QString example = QStringLiteral("Driver=SQLite3;Database=/srv/orv/repo.db");
    // The bytes themselves are pinned, not just the round trip. A changed key would still bring
    // new strings back correctly, yet strings stored earlier could no longer be read.
    EXPECT_EQ(ScrambleText(example).toHex(),
              QByteArray("78ee8b60a88465f8c5a020a4c43fda5caf4748e8e2e850d54ac75af4b9ffbf9607c5fe2e80d2a33a"));
    EXPECT_EQ(UnscrambleText(ScrambleText(example)), example);
    // The first key byte is "<" itself, which is copied rather than turned into a zero byte.
    EXPECT_EQ(ScrambleText(QStringLiteral("<")), QByteArray("<"));
    // UTF-8: as many bytes as the text has in UTF-8.
    const QString accented = QStringLiteral("Database=/srv/r\u00e9po.db");
    // The accented letter is one character but two bytes in UTF-8, so the 21 characters of this
    // text give 22 bytes.
    EXPECT_EQ(ScrambleText(accented).size(), accented.toUtf8().size());
    EXPECT_EQ(UnscrambleText(ScrambleText(accented)), accented);
}

TEST(Scrambler, EveryTextWithoutAZeroByteRoundTrips) {
    // The fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(74);
    for (int round = 0; round < 50; ++round) {
        QByteArray plain(300, '\0');
        for (char& byte : plain) {
            // Zero is left out of the range because the scrambled form keeps it free: a zero byte
            // never stands for a character.
            byte = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
        }
        const QByteArray scrambled = ScrambleBytes(plain);
        ASSERT_EQ(scrambled.size(), plain.size());
        // A byte equal to its key byte would turn into zero and is copied instead. With 15000
        // random bytes from 255 values, roughly 59 should meet that case, so both directions of
        // the exception are exercised.
        ASSERT_FALSE(scrambled.contains('\0'));
        ASSERT_EQ(UnscrambleBytes(scrambled), plain) << plain.toHex().toStdString();
    }
}

TEST(ProviderKinds, AsTheLoginKeepsThem) {
    // The rows fix the precedence: a Provider entry decides before Driver does, so sqloledb with
    // an SQLite driver is still SQL Server. MSDASQL is the bridge to ODBC and passes the decision
    // on to Driver. Keys and values match without regard to case, and the version suffix of a
    // provider does not matter. A bare DSN names no kind and needs the data source to be asked,
    // whereas a DSN behind MSDASQL does not.
    const struct {
        const char* string;
        ProviderKind kind;
        bool needsDataSource;
    } rows[] = {
        {"Provider=SQLOLEDB.1;Data Source=s", ProviderKind::SqlServer, false},
        {"provider=sqloledb;Driver=SQLite3", ProviderKind::SqlServer, false},
        {"Provider=MSDAORA.1", ProviderKind::Oracle, false},
        {"Provider=MSDASQL;Driver={PostgreSQL Unicode}", ProviderKind::PostgreSQL, false},
        {"Provider=MSDASQL;DSN=x", ProviderKind::Unknown, false},
        {"Driver={PostgreSQL Unicode};Servername=h", ProviderKind::PostgreSQL, false},
        {"DRIVER=sqlite3;Database=x", ProviderKind::SQLite, false},
        {"DSN=orvtest;UID=u", ProviderKind::Unknown, true},
        {"Foo=1", ProviderKind::Unknown, false},
        {"", ProviderKind::Unknown, false},
    };
    for (const auto& row : rows) {
        const QString string = QString::fromLatin1(row.string);
        EXPECT_EQ(GetProviderKind(string), row.kind) << row.string;
        EXPECT_EQ(KindNeedsDataSource(string), row.needsDataSource) << row.string;
    }
    EXPECT_EQ(ProviderKindOfDbms(u"PostgreSQL"), ProviderKind::PostgreSQL);
    EXPECT_EQ(ProviderKindOfDbms(u"SQLite"), ProviderKind::SQLite);
    // The kind by DBMS name does not follow the kind by connection string: SQL Server is known by
    // its provider above, but not by the name reported here.
    EXPECT_EQ(ProviderKindOfDbms(u"Microsoft SQL Server"), ProviderKind::Unknown);

    // The braces protect the semicolon and are not part of the file name. An in-memory database
    // has no file, and a Database entry under another driver is not a file either, so both give
    // nullopt.
    EXPECT_EQ(SQLiteDatabaseFile(QStringLiteral("Driver=SQLite3;Database={/srv/a;b.db}")), QStringLiteral("/srv/a;b.db"));
    EXPECT_EQ(SQLiteDatabaseFile(QStringLiteral("Driver=SQLite3;Database=:memory:")), std::nullopt);
    EXPECT_EQ(SQLiteDatabaseFile(QStringLiteral("Driver={PostgreSQL Unicode};Database=repo")), std::nullopt);
}

TEST(ConnectionFields, EachKindReadsBackWhatItWrote) {
    // Members left out of a row take their defaults, which is how the first two rows are SQLite
    // and the fourth is written with port 5432. Braces are added where a value needs them, as for
    // a leading blank or a semicolon, and a closing brace inside is doubled: pw;{x}=1 becomes
    // {pw;{x}}=1}.
    const struct {
        const char* name;
        TConnectionFields fields;
        const char* written;
    } rows[] = {
        {"SQLite", {.File = QStringLiteral("/srv/orv/repo.db")}, "Driver=SQLite3;Database=/srv/orv/repo.db"},
        {"SQLite, a file name that needs braces",
         {.File = QStringLiteral(" my;repo.db")},
         "Driver=SQLite3;Database={ my;repo.db}"},
        {"PostgreSQL, saving the password",
         {.Kind = TConnectionKind::PostgreSQL,
          .Host = QStringLiteral("db.example"),
          .Port = 5433,
          .Database = QStringLiteral("orv"),
          .User = QStringLiteral("anna"),
          .Password = QStringLiteral("pw;{x}=1"),
          .AllowSavingPassword = true},
         "Driver={PostgreSQL Unicode};Servername=db.example;Port=5433;Database=orv;UID=anna;PWD={pw;{x}}=1}"},
        {"PostgreSQL, the password in the password file",
         {.Kind = TConnectionKind::PostgreSQL,
          .Host = QStringLiteral("/run/postgresql"),
          .Database = QStringLiteral("orv"),
          .User = QStringLiteral("anna")},
         "Driver={PostgreSQL Unicode};Servername=/run/postgresql;Port=5432;Database=orv;UID=anna"},
        {"ODBC", {.Kind = TConnectionKind::Odbc, .OdbcString = QStringLiteral("DSN=orvtest;UID=anna")},
         "DSN=orvtest;UID=anna"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString written = WriteConnectionString(row.fields);
        EXPECT_EQ(written, QString::fromLatin1(row.written));
        const TConnectionFields read = ReadConnectionFields(written);
        EXPECT_EQ(read.Kind, row.fields.Kind);
        // Writing what was read must give the same string again, which covers the fields not
        // compared one by one. The password and its flag are compared separately, as they decide
        // together whether PWD is written.
        EXPECT_EQ(WriteConnectionString(read), written);
        EXPECT_EQ(read.Password, row.fields.Password);
        EXPECT_EQ(read.AllowSavingPassword, row.fields.AllowSavingPassword);
    }
}

TEST(ConnectionFields, WhatNoFieldHoldsIsKeptAndAPasswordLeftOutIsTold) {
    // The string uses the long spellings User ID and Password, has no port and holds an entry
    // without a field. Written again, it has UID and PWD, the default port, and ConnSettings moved
    // to the end with its value intact.
    const TConnectionFields read = ReadConnectionFields(
        QStringLiteral("Driver={PostgreSQL Unicode};Servername=h;Database=d;ConnSettings={set search_path to s};"
                       "User ID=u;Password=p"));
    EXPECT_EQ(read.Port, kPostgreSQLPort);
    EXPECT_EQ(read.User, QStringLiteral("u"));
    // A password present in the string is what turns the flag on; it has no entry of its own.
    EXPECT_TRUE(read.AllowSavingPassword);
    EXPECT_EQ(WriteConnectionString(read),
              QStringLiteral("Driver={PostgreSQL Unicode};Servername=h;Port=5432;Database=d;UID=u;PWD=p;"
                             "ConnSettings={set search_path to s}"));
    EXPECT_FALSE(read.PasswordLeftOut());

    // Left out means that there is a password and that it will not be written. Switching saving
    // off makes it true, and clearing the password makes it false again, since nothing is lost
    // then.
    TConnectionFields unsaved = read;
    unsaved.AllowSavingPassword = false;
    EXPECT_TRUE(unsaved.PasswordLeftOut());
    EXPECT_FALSE(WriteConnectionString(unsaved).contains(QStringLiteral("PWD")));
    unsaved.Password.clear();
    EXPECT_FALSE(unsaved.PasswordLeftOut());

    // An empty string starts as an SQLite file.
    EXPECT_EQ(ReadConnectionFields(QString()).Kind, TConnectionKind::SQLite);
}

TEST(ConnectionFields, AMaskedPasswordLeftStandingKeepsItsValue) {
    // Each masked entry gets back the value stored under its own key, braces included: PWD returns
    // to {a;b} and Password to q. The edited DSN and UID stay as the user left them.
    const QString original = QStringLiteral("DSN=x;PWD={a;b};UID=v;Password=q");
    EXPECT_EQ(RestoreMaskedSecrets(QStringLiteral("DSN=y;PWD=********;UID=u;Password=********"), original),
              QStringLiteral("DSN=y;PWD={a;b};UID=u;Password=q"));
    // A password typed anew is taken as typed.
    EXPECT_EQ(RestoreMaskedSecrets(QStringLiteral("DSN=x;PWD=new"), original), QStringLiteral("DSN=x;PWD=new"));
}

// The user and password are moved out of the connection string into fields of their own, and what
// is left of the string no longer contains them.
TEST(LoginValues, ByProviderKind) {
    // Where the values come from depends on the kind. Integrated Security leaves the user empty
    // although the string names one, and that entry is dropped as well. PostgreSQL takes the data
    // source from Servername and the catalog from Database, without braces. SQLite gives its file
    // as the data source and has no catalog.
    const struct {
        ProviderKind kind;
        const char* string;
        TLoginValues values;
    } rows[] = {
        {ProviderKind::SqlServer, "Provider=SQLOLEDB.1;User ID=sa;Password=pw;Initial Catalog=orv;Data Source=srv",
         {.UserId = QStringLiteral("sa"), .Password = QStringLiteral("pw"), .InitialCatalog = QStringLiteral("orv"),
          .DataSource = QStringLiteral("srv"), .ConnectionString = QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=orv;Data Source=srv")}},
        {ProviderKind::SqlServer, "Provider=SQLOLEDB.1;Integrated Security=SSPI;User ID=sa;Data Source=srv",
         {.DataSource = QStringLiteral("srv"),
          .ConnectionString = QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=srv")}},
        {ProviderKind::Oracle, "Provider=MSDAORA.1;User ID=scott;Password=tiger;Data Source=orcl",
         {.UserId = QStringLiteral("scott"), .Password = QStringLiteral("tiger"), .DataSource = QStringLiteral("orcl"),
          .ConnectionString = QStringLiteral("Provider=MSDAORA.1;Data Source=orcl")}},
        {ProviderKind::PostgreSQL, "Driver={PostgreSQL Unicode};Servername=h;Port=5432;Database=orv;UID=anna;PWD={a;b}",
         {.UserId = QStringLiteral("anna"), .Password = QStringLiteral("a;b"), .InitialCatalog = QStringLiteral("orv"),
          .DataSource = QStringLiteral("h"),
          .ConnectionString = QStringLiteral("Driver={PostgreSQL Unicode};Servername=h;Port=5432;Database=orv")}},
        {ProviderKind::SQLite, "Driver=SQLite3;Database=/srv/orv/repo.db",
         {.DataSource = QStringLiteral("/srv/orv/repo.db"),
          .ConnectionString = QStringLiteral("Driver=SQLite3;Database=/srv/orv/repo.db")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.string);
        const TLoginValues values = MakeLoginValues(row.kind, QString::fromLatin1(row.string));
        // The expected values in the table do not set Kind, so it is compared with the kind passed
        // in.
        EXPECT_EQ(values.Kind, row.kind);
        EXPECT_EQ(values.UserId, row.values.UserId);
        EXPECT_EQ(values.Password, row.values.Password);
        EXPECT_EQ(values.InitialCatalog, row.values.InitialCatalog);
        EXPECT_EQ(values.DataSource, row.values.DataSource);
        EXPECT_EQ(values.ConnectionString, row.values.ConnectionString);
    }
    // LoginValues returns a reference to values shared by the whole program, so they can be
    // assigned here. Clearing them afterwards also keeps this password from reaching later tests.
    LoginValues() = MakeLoginValues(ProviderKind::PostgreSQL, QStringLiteral("Driver={PostgreSQL Unicode};PWD=s"));
    ClearLoginValues();
    EXPECT_TRUE(LoginValues().Password.isEmpty());
    EXPECT_EQ(LoginValues().Kind, ProviderKind::Unknown);
}

TEST(PasswordForm, BcryptOfTheUpperCasedPasswordAndThePlainFormStillAccepted) {
    const QString hash = HashPassword(QStringLiteral("quillfeatherz"));
    // A bcrypt string has a fixed length: 7 characters of prefix with the cost 12, 22 of salt and
    // 31 of digest make 60.
    EXPECT_EQ(hash.size(), 60);
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$2b$12$"))) << hash.toStdString();
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_NE(HashPassword(QStringLiteral("quillfeatherz")), hash);  // a salt of its own each time
    EXPECT_TRUE(PasswordMatches(QStringLiteral("quillfeatherz"), hash));
    // The password is upper-cased before hashing and before checking, so spellings that differ in
    // case lead to the same hash input.
    EXPECT_TRUE(PasswordMatches(QStringLiteral("QUILLFEATHERZ"), hash));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("quillfeather"), hash));
    EXPECT_FALSE(PasswordMatches(QString(), hash));

    // The older plain form: without regard to case, and never taken for a hash.
    EXPECT_FALSE(IsPasswordHash(QStringLiteral("Secret")));
    EXPECT_FALSE(IsPasswordHash(QStringLiteral("$2b$12$") + QString(52, u'x')));  // 59 characters
    // A stored value that is not a hash is compared as text, so passwords kept in the older form
    // still open the login.
    EXPECT_TRUE(PasswordMatches(QStringLiteral("secret"), QStringLiteral("Secret")));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("secrets"), QStringLiteral("Secret")));
}

TEST(PasswordForm, NothingPastSeventyTwoBytesIsEverLeftUnread) {
    // Exactly at the limit, the longest password that can be hashed. One character more has to be
    // refused when hashing and must fail when checking, rather than being cut to the same 72
    // bytes.
    const QString longest(kMaxPasswordBytes, u'a');
    const QString hash = HashPassword(longest);
    EXPECT_TRUE(PasswordMatches(longest, hash));
    // bcrypt alone would take this one for the same password.
    EXPECT_FALSE(PasswordMatches(longest + u'b', hash));
    EXPECT_THROW(HashPassword(longest + u'b'), std::invalid_argument);
    // bcrypt takes a zero byte as the end of the password, so everything behind it would go
    // unread; such a password is refused as well.
    EXPECT_THROW(HashPassword(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")), std::invalid_argument);
}

TEST(ConnectLamps, OneLampRunsToTheEndAndBack) {
    // Steps taken and the lamp that is red afterwards. Step n lights lamp n - 1 up to 46, the end
    // lamp stays lit for one more step (47 and 48), and then the light runs back to 0, which is
    // also held twice (94 and 95). The cycle is 94 steps long, so step 96 shows the same as step
    // 2.
    const struct {
        int steps;
        int red;
    } rows[] = {{1, 0}, {2, 1}, {46, 45}, {47, 46}, {48, 46}, {49, 45}, {93, 1}, {94, 0}, {95, 0}, {96, 1}};
    for (const auto& row : rows) {
        // Each row starts with new lamps, so its step count is counted from the beginning and not
        // from the row before.
        TConnectLamps lamps;
        for (int i = 0; i < row.steps; ++i) {
            lamps.Step();
        }
        // Goes through each lamp instead of just the expected one, so a lamp that stays red behind
        // the running light is noticed.
        for (int lamp = 0; lamp < TConnectLamps::kCount; ++lamp) {
            EXPECT_EQ(lamps.IsRed(lamp), lamp == row.red) << row.steps << " steps, lamp " << lamp;
        }
    }
}

}  // namespace
