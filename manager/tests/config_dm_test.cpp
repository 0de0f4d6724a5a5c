// The configurator's data module on SQLite and PostgreSQL repositories with the demo's configuration:
// saves that check before they write and hold their own concurrency condition, deletes that check,
// cascade and roll back as one, and duplicates under free names.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <latch>
#include <mutex>
#include <thread>

#include <QLabel>
#include <QPlainTextEdit>

#include "DLGDetailError.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using managertest::U8;
using orvado::Value;
using Kind = UserPrompt::Kind;

using ConfigOnRepository = OnRepository;

// Runs a query that yields a single value and reads it as an integer. The values are bound to the
// question marks in the order given, so a query without placeholders can leave the list out.
int64_t Count(managertest::ManagerTestRepository& repository, const std::u16string& sql,
              const std::vector<Value>& values = {}) {
    return repository.Scalar(sql, values).AsInt();
}

// Text counterpart of Count, for a single value that is compared as a string. It has no default
// for the values, because its callers all pick one row by its id.
std::string Name(managertest::ManagerTestRepository& repository, const std::u16string& sql,
                 const std::vector<Value>& values) {
    return adotest::Text(repository.Scalar(sql, values));
}

// A data module of the fixture's connection (or another user's) with its own sequence.
struct Config {
    // Opens the data module at once, so a test can locate, edit or save straight after
    // construction. A level of 1 may write; the test that passes 2 has its save, delete and
    // duplicate refused.
    Config(managertest::ManagerTestRepository& repository, orvado::Connection connection, int32_t level = 1)
        : sequence(connection, repository.Dialect(), [](int32_t) {}),
          dm(connection, repository.Provider(), sequence, level) {
        dm.Open();
    }
    // Shares the fixture's own connection. Tests that need a second user, or two threads at work,
    // pass a fresh connection to the other constructor instead.
    explicit Config(managertest::ManagerTestRepository& repository, int32_t level = 1)
        : Config(repository, repository.Connection(), level) {}
    // Must stay declared before dm: members are built in declaration order, and dm's constructor
    // is handed this object.
    TSequenceDM sequence;
    TConfigDM dm;
};

// Every configuration row, to show that nothing changed.
std::string Rows(managertest::ManagerTestRepository& repository) {
    // The snapshot holds one count per table, in the form "ORV_PROFILE=1 ", so comparing two
    // snapshots reveals added or removed rows. A value changed in place leaves the counts alike
    // and needs a query of its own.
    std::string out;
    for (const char16_t* table :
         {u"ORV_COMPTYPE", u"ORV_COMPINSTANCE", u"ORV_CONNECTPARAM", u"ORV_COMPTYPECOUPLE", u"ORV_COMPINSTCOUPLE",
          u"ORV_CLASSCOUPLE", u"ORV_FIELDCOUPLE", u"ORV_SCRIPT", u"ORV_PROPERTIES", u"ORV_PROFILE", u"ORV_PROFGROUP",
          u"ORV_PROFGROUPMEMBR", u"ORV_COMPINSTPROF", u"ORV_ACTION", u"ORV_SERVICE", u"ORV_SERVICEPARAM",
          u"ORV_SCRIPTACTION", u"ORV_DATATRANSFER"}) {
        // A table name cannot be bound as a parameter, so it is joined into the statement; the
        // names come only from the fixed list above.
        out += U8(table) + "=" + std::to_string(Count(repository, u"SELECT COUNT(*) FROM " + std::u16string(table))) + " ";
    }
    return out;
}

// A service action "Export" of DemoShop on type 1 with a parameter, a group "Nightly Run" holding
// DemoShop and a group "All" holding that group, a global script used by the demo's script action
// in place of its own, and properties owned by the type, an instance and the couples.
void AddUses(managertest::ManagerTestRepository& repository) {
    // Action 4 and service 4 share one id on purpose: a service row belongs to the action whose
    // ACTIONID equals its SERVICEID, which is how the duplicate test joins them.
    repository.Run(u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE, DEFAULTVALUE) "
                   u"VALUES (4, 1, 4, 2, 1, 7)");
    repository.Run(u"INSERT INTO ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) "
                   u"VALUES (4, 1, NULL, 'Export', 1)");
    repository.Run(u"INSERT INTO ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) VALUES (4, 'Folder', '/srv/out')");
    // Gives the profile a value that the duplicate test can look for in the copies.
    repository.Run(u"UPDATE ORV_PROFILE SET GLOBALCOMMIT = 1 WHERE PROFILEID = 1");
    repository.Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (1, 'Nightly Run', 1), "
                   u"(2, 'All', 2)");
    // A member row names either a group or a profile and leaves the other column null. Here group
    // 1 holds profile 1, and group 2 holds group 1.
    repository.Run(u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                   u"VALUES (1, NULL, 1, 1), (2, 1, NULL, 1)");
    repository.Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) "
                   u"VALUES (2, 'Shared', 4, 0, 'Sub Main : End Sub')");
    // Makes DemoShop a user of script 2, so deleting that script is refused, and leaves the action
    // no longer pointing at its earlier script. The cascade test relies on both.
    repository.Run(u"UPDATE ORV_SCRIPTACTION SET SCRIPTID = 2 WHERE SCRIPTACTIONID = 3");
    // TABLENAME and RECORDID together name the owner of a property. The four values differ, so a
    // list of properties shows which owner each line came from.
    repository.Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                   u"(1, 'ORV_COMPTYPE', 1, 'Timeout', '30', 0), (2, 'ORV_COMPINSTANCE', 2, 'Timeout', '60', 0), "
                   u"(3, 'ORV_COMPTYPECOUPLE', 1, 'Batch', '10', 0), (4, 'ORV_COMPINSTCOUPLE', 1, 'Batch', '20', 0)");
    // The rows above were given ids by hand. Moving the counters to 10 keeps ids drawn later clear
    // of them, and lets the duplicate test recognise a copied action by an ACTIONID above 10.
    for (const char16_t* table : {u"ORV_ACTION", u"ORV_PROFGROUP", u"ORV_SCRIPT", u"ORV_PROPERTIES"}) {
        repository.Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 10 WHERE TABLENAME = ?", {table});
    }
}

TEST_P(ConfigOnRepository, ANewProfileIsWrittenWithItsDefaultsAnIdAndTheServersTime) {
    repository->LoadDemo();
    Config config(*repository);
    std::vector<bool> toolStates;
    config.dm.UpdateToolState = [&](bool modified) { toolStates.push_back(modified); };

    ASSERT_TRUE(config.dm.NewObject(TConfigDM::kProfile));
    EXPECT_EQ(config.dm.QRYProfile.field(u"NAME").asText(), u"New Object");
    config.dm.QRYProfile.field(u"NAME").setValue(u"Nightly");
    const TConfigDM::SaveResult saved = config.dm.Save({&config.dm.QRYProfile});

    EXPECT_EQ(saved.outcome, TConfigDM::SaveOutcome::Saved);
    // Exactly two notices are expected: one true for the whole edit, although the name is set
    // after the insert began, and one false once the save is through.
    EXPECT_EQ(toolStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(config.dm.QRYProfile.state(), DatasetState::Browse);
    const Value id = repository->Scalar(u"SELECT PROFILEID FROM ORV_PROFILE WHERE NAME = 'Nightly'");
    // The demo's only profile holds id 1, so the new one gets 2.
    EXPECT_EQ(id, Value(2));
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROFILE WHERE PROFILEID = 2 AND LOGLEVELTYPE = 2 AND "
                                 u"OPTIMIZEPROCESS = 0 AND MODIFICATIONDATE IS NOT NULL"),
              1);
    EXPECT_EQ(config.dm.GetServerTime().year >= 2026, true);
}

// Each refused save shows its box once, keeps the edit as it stands and writes nothing.
TEST_P(ConfigOnRepository, AFailedCheckShowsItsBoxKeepsTheEditAndWritesNothing) {
    repository->LoadDemo();
    AddUses(*repository);
    // With type 2 and the couple (1, 2) stored, the case that enters (2, 1) meets an existing
    // couple whichever way round it is typed.
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'Ledger', 'LEDGER')");
    repository->Run(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (2, 1, 2)");
    // One refused save: the values typed into a new object of the kind, the box and text that must
    // appear, and the field that the result must name, which can be one that was never filled in.
    struct Case {
        const char* what;
        int kind;
        std::vector<std::pair<std::u16string, Value>> values;
        Kind box;
        QString text;
        std::u16string field;
    };
    // Profiles and groups share one set of names, compared without regard to case: "NIGHTLY run"
    // for a profile collides with the group "Nightly Run", and "demoshop" for a group collides
    // with the profile. A missing value brings an information box and a taken name an error box,
    // while an existing couple is reported as information.
    const Case cases[] = {
        {"empty name", TConfigDM::kProfile, {{u"NAME", Value(u"")}}, Kind::Information,
         QStringLiteral("Field Name is required."), u"NAME"},
        {"null name", TConfigDM::kProfileGroup, {{u"NAME", Value::Null()}}, Kind::Information,
         QStringLiteral("Field Name is required."), u"NAME"},
        {"a group's name in other case", TConfigDM::kProfile, {{u"NAME", Value(u"NIGHTLY run")}}, Kind::Error,
         QStringLiteral("This Name is used by another object."), u"NAME"},
        {"a profile's name", TConfigDM::kProfileGroup, {{u"NAME", Value(u"demoshop")}}, Kind::Error,
         QStringLiteral("This Name is used by another object."), u"NAME"},
        {"a script of its type", TConfigDM::kGlobalScript, {{u"NAME", Value(u"SHARED")}}, Kind::Error,
         QStringLiteral("This Name is used by another object."), u"NAME"},
        {"an owned property's name", TConfigDM::kUserParameter, {{u"NAME", Value(u"timeout")}}, Kind::Error,
         QStringLiteral("This Name is used by another object."), u"NAME"},
        {"no adapter", TConfigDM::kCompType, {{u"NAME", Value(u"Mail")}}, Kind::Information,
         QStringLiteral("Field Adapter Name is required."), u"ADAPTERNAME"},
        {"a couple in the other order", TConfigDM::kCompTypeCouple,
         {{u"COMPTYPE1ID", Value(2)}, {u"COMPTYPE2ID", Value(1)}}, Kind::Information,
         QStringLiteral("This component type already exists."), u"COMPTYPE1ID"},
        {"no second type", TConfigDM::kCompTypeCouple, {{u"COMPTYPE1ID", Value(2)}}, Kind::Information,
         QStringLiteral("Field Type #2 is required."), u"COMPTYPE2ID"},
    };
    const std::string before = Rows(*repository);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a data module of its own, so no edit or dataset state carries over
        // from the case before.
        Config config(*repository);
        ASSERT_TRUE(config.dm.NewObject(c.kind));
        Dataset& dataset = *config.dm.DatasetOfKind(c.kind);
        for (const auto& [field, value] : c.values) {
            dataset.field(field).setValue(value);
        }
        // The expected box has to be queued before Save, because it is answered while Save runs.
        // VerifyAllShown then fails the case if the box never came.
        orvtest::Prompts().expect(c.box, c.text);
        const TConfigDM::SaveResult result = config.dm.Save({&dataset});
        orvtest::Prompts().VerifyAllShown();
        EXPECT_EQ(result.outcome, TConfigDM::SaveOutcome::Refused);
        EXPECT_EQ(result.dataset, &dataset);
        EXPECT_EQ(U8(result.field), U8(c.field));
        EXPECT_EQ(dataset.state(), DatasetState::Insert);
        for (const auto& [field, value] : c.values) {
            // What was typed must still be in the dataset, null and empty values included, so the
            // user can correct it and save again.
            EXPECT_EQ(dataset.value(field), value);
        }
        dataset.cancel();
    }
    EXPECT_EQ(Rows(*repository), before);
}

// An edited row's name is checked when it changed, in any case of its letters, against every other
// row; a name as read is not checked again, even beside a twin that differs only in case (as an
// import may leave them).
TEST_P(ConfigOnRepository, AnEditedRowsNameIsCheckedWhenItChanged) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (3, 1, 'shopsource')");
    // One edit of an existing instance: the row's id, the field and value typed last, and whether
    // the save must be refused.
    struct Case {
        const char* what;
        int64_t id;
        std::u16string field;
        Value value;
        bool refused;
    };
    // Instance 1 is "ShopSource", 2 is "ShopTarget" and 3 the twin "shopsource". Typing
    // "SHOPSOURCE" on 3 is a change and collides with 1, so it is refused. "SHOPTARGET" on 2
    // matches no row but its own and is saved. Typing "shopsource" back on 3 equals the name as
    // read, so it passes although 1 still matches it.
    const Case cases[] = {
        {"another's name", 2, u"NAME", Value(u"ShopSource"), true},
        {"another's name in other case", 2, u"NAME", Value(u"SHOPSOURCE"), true},
        {"the twin's name in other case", 3, u"NAME", Value(u"SHOPSOURCE"), true},
        {"the own name in other case", 2, u"NAME", Value(u"SHOPTARGET"), false},
        {"the note beside a twin", 1, u"NOTE", Value(u"read first"), false},
        {"the name typed back as read", 3, u"NAME", Value(u"shopsource"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config(*repository);
        config.dm.OpenInstances(1);
        Dataset& instances = config.dm.QRYCompInst;
        ASSERT_TRUE(instances.locate(u"COMPINSTANCEID", Value(c.id)));
        const std::string before =
            Name(*repository, u"SELECT NAME FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = ?", {c.id});
        instances.edit();
        // Another name is typed first, so that the last case really returns to the old one. The
        // check has to compare with the name as it was read, not with the field's previous value
        // or a mark that it was touched.
        if (c.field == u"NAME") {
            instances.field(u"NAME").setValue(u"Typed first");
        }
        instances.field(c.field).setValue(c.value);
        if (c.refused) {
            orvtest::Prompts().expect(Kind::Error, QStringLiteral("This Name is used by another object."));
        }
        const TConfigDM::SaveResult result = config.dm.Save({&instances});
        orvtest::Prompts().VerifyAllShown();
        // The column name is joined in because it cannot be bound. The refused cases all edit
        // NAME, so the stored text can be compared with the name read before the edit.
        const std::string stored = Name(*repository, u"SELECT " + c.field + u" FROM ORV_COMPINSTANCE WHERE "
                                                     u"COMPINSTANCEID = ?", {c.id});
        if (c.refused) {
            EXPECT_EQ(result.outcome, TConfigDM::SaveOutcome::Refused);
            EXPECT_EQ(U8(result.field), "NAME");
            EXPECT_EQ(instances.value(u"NAME"), c.value);
            EXPECT_EQ(stored, before);
            instances.cancel();
        } else {
            EXPECT_EQ(result.outcome, TConfigDM::SaveOutcome::Saved);
            EXPECT_EQ(stored, adotest::Text(c.value));
        }
    }
}

// Renaming keeps the own name; another user's save since the edit began wins, and the loser's edit
// goes with a box, read anew.
TEST_P(ConfigOnRepository, OfTwoUsersSavingOneProfileOnlyTheFirstWins) {
    repository->LoadDemo();
    // A fixed, known date gives both users the same starting point and lets the test check exactly
    // what the data module remembers.
    repository->Run(u"UPDATE ORV_PROFILE SET MODIFICATIONDATE = ? WHERE PROFILEID = 1",
                    {orvado::Timestamp{2026, 1, 1, 8, 0, 0}});
    Config first(*repository);
    // The second user works over a separate connection, while the first shares the fixture's.
    Config second(*repository, repository->Connect());
    // Both edits begin before either save, so both hold the same date. Had the second begun after
    // the first save, it would have read the new row and there would be no conflict.
    for (Config* config : {&first, &second}) {
        ASSERT_TRUE(config->dm.QRYProfile.locate(u"NAME", Value(u"DemoShop")));
        config->dm.QRYProfile.edit();
    }
    // The date remembered from the start of the edit is what a later save can be held against: a
    // row that another user has saved since no longer carries it.
    EXPECT_EQ(first.dm.RememberedModificationDate(), Value(orvado::Timestamp{2026, 1, 1, 8, 0, 0}));
    first.dm.QRYProfile.field(u"NOTE").setValue(u"first");
    second.dm.QRYProfile.field(u"NOTE").setValue(u"second");

    EXPECT_EQ(first.dm.Save({&first.dm.QRYProfile}).outcome, TConfigDM::SaveOutcome::Saved);
    // Queued only now because the first save must pass without a box.
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2143));
    EXPECT_EQ(second.dm.Save({&second.dm.QRYProfile}).outcome, TConfigDM::SaveOutcome::Failed);

    EXPECT_EQ(Name(*repository, u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = ?", {1}), "first");
    // Failed differs from Refused and Unwritten, which keep the edit: here the dataset is back in
    // Browse and the typed note is gone.
    EXPECT_EQ(second.dm.QRYProfile.state(), DatasetState::Browse);
    // The dataset has been read again, so the row is located anew before its note is compared with
    // what the first user stored.
    ASSERT_TRUE(second.dm.QRYProfile.locate(u"PROFILEID", Value(1)));
    EXPECT_EQ(second.dm.QRYProfile.field(u"NOTE").asText(), u"first");
}

// Two users press Save on one profile at the same moment: one write holds the row, the other's
// condition no longer matches (or its database refuses it) and it gets its box, never overwriting.
TEST_P(ConfigOnRepository, OfTwoSavesAtTheSameMomentExactlyOneWins) {
    repository->LoadDemo();
    repository->Run(u"UPDATE ORV_PROFILE SET MODIFICATIONDATE = ? WHERE PROFILEID = 1",
                    {orvado::Timestamp{2026, 1, 1, 8, 0, 0}});
    // Both threads may ask; each box is only recorded.
    class Recorder : public UserPrompt::Handler {
    public:
        UserPrompt::Reply Answer(const UserPrompt::Request& request) override {
            std::lock_guard lock(mutex);
            texts.push_back(request.text);
            return {};
        }
        std::mutex mutex;
        QStringList texts;
    } recorder;
    // Both users get a connection of their own here, so that neither thread shares one with the
    // other or with the fixture.
    Config first(*repository, repository->Connect());
    Config second(*repository, repository->Connect());
    std::array<Config*, 2> configs{&first, &second};
    for (Config* config : configs) {
        ASSERT_TRUE(config->dm.QRYProfile.locate(u"PROFILEID", Value(1)));
        config->dm.QRYProfile.edit();
        config->dm.QRYProfile.field(u"NOTE").setValue(config == &first ? u"first" : u"second");
    }
    // install returns the handler that was active. It is put back after the threads have ended, so
    // that no box from a saver can reach it and later tests find it in place.
    UserPrompt::Handler* before = UserPrompt::install(&recorder);
    std::array<TConfigDM::SaveOutcome, 2> outcomes{};
    // Holds each thread until both have arrived, so that the two saves start as close together as
    // possible instead of one after the other.
    std::latch start(2);
    {
        // The inner block sets the order: its end destroys the vector, which joins both threads.
        // Only then are the outcomes and recorded texts read and the former handler restored.
        std::vector<std::jthread> savers;
        for (size_t i = 0; i < configs.size(); ++i) {
            // The index is captured by value, because the loop moves on while the thread runs.
            // Each thread writes its own element of outcomes, so that array needs no lock.
            savers.emplace_back([&, i] {
                start.arrive_and_wait();
                outcomes[i] = configs[i]->dm.Save({&configs[i]->dm.QRYProfile}).outcome;
            });
        }
    }
    UserPrompt::install(before);

    const auto saved = std::count(outcomes.begin(), outcomes.end(), TConfigDM::SaveOutcome::Saved);
    ASSERT_EQ(saved, 1);
    const size_t winner = outcomes[0] == TConfigDM::SaveOutcome::Saved ? 0 : 1;
    EXPECT_EQ(outcomes[1 - winner], TConfigDM::SaveOutcome::Failed);
    // One box in total: the winner saves silently and the loser is told once.
    EXPECT_EQ(recorder.texts.size(), 1);
    // On SQLite the loser may be turned away by the database itself, with another text, so there
    // only the outcome and the number of boxes are fixed.
    if (GetParam() != Db::SQLite) {
        EXPECT_EQ(recorder.texts.value(0), GetLanguageString(2143)) << "the server waits for the first write";
    }
    EXPECT_EQ(Name(*repository, u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = ?", {1}),
              winner == 0 ? "first" : "second");
}

// The database's own refusal rolls the whole save back, and every edit waits on the rows as stored
// for the next try: an edited row and a new one alike.
TEST_P(ConfigOnRepository, ARefusalOfTheDatabaseRollsBackEveryDataSetOfTheSaveAndKeepsTheEdits) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY) VALUES (2, 'Daily', 4, 0)");
    Config config(*repository);
    // No locate is needed: the edit applies to the row that is current after opening.
    config.dm.QRYProfile.edit();
    config.dm.QRYProfile.field(u"NOTE").setValue(u"kept?");
    config.dm.QRYScriptGlobal.edit();
    // A text longer than its column.
    config.dm.QRYScriptGlobal.field(u"NOTE").setValue(std::u16string(2501, u'x'));
    const std::string before = Rows(*repository);
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral("^The following error")));
    // The profile's edit has nothing wrong with it, yet it shares the outcome of the script's.
    // Unwritten means that neither was stored and that both datasets stay in Edit with their
    // values.
    EXPECT_EQ(config.dm.Save({&config.dm.QRYProfile, &config.dm.QRYScriptGlobal}).outcome,
              TConfigDM::SaveOutcome::Unwritten);
    EXPECT_EQ(Rows(*repository), before);
    EXPECT_EQ(config.dm.QRYProfile.state(), DatasetState::Edit);
    EXPECT_EQ(config.dm.QRYProfile.field(u"NOTE").value(), Value(u"kept?"));
    EXPECT_EQ(config.dm.QRYScriptGlobal.field(u"NOTE").value().ToText().size(), 2501u);

    // Only the offending text is shortened. The profile's note is not typed again, so its arrival
    // in the database shows that the kept edit is still fit to be saved.
    config.dm.QRYScriptGlobal.field(u"NOTE").setValue(u"short");
    EXPECT_EQ(config.dm.Save({&config.dm.QRYProfile, &config.dm.QRYScriptGlobal}).outcome, TConfigDM::SaveOutcome::Saved);
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"kept?"));

    // A new profile whose id a stray row already holds.
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'Stray')");
    config.dm.NewObject(TConfigDM::kProfile);
    config.dm.QRYProfile.field(u"NAME").setValue(u"Weekly");
    // The wording differs between the databases, so any text that is not empty is accepted.
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral(".")));
    EXPECT_EQ(config.dm.Save({&config.dm.QRYProfile}).outcome, TConfigDM::SaveOutcome::Unwritten);
    EXPECT_EQ(config.dm.QRYProfile.state(), DatasetState::Insert);
    EXPECT_EQ(config.dm.QRYProfile.field(u"NAME").value(), Value(u"Weekly"));
    repository->Run(u"DELETE FROM ORV_PROFILE WHERE PROFILEID = 2");
    // Once the stray row is gone, the same pending insert goes through without being typed again,
    // and it is stored under id 2.
    EXPECT_EQ(config.dm.Save({&config.dm.QRYProfile}).outcome, TConfigDM::SaveOutcome::Saved);
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 2"), Value(u"Weekly"));
}

// With level 2 an insert can still be started, but each of the three calls that would write shows
// the same error box and reports failure in its own way: Refused from the save, false from the
// delete and 0 in place of a new id from the duplicate.
TEST_P(ConfigOnRepository, AUserWithoutFullRightsWritesNothing) {
    repository->LoadDemo();
    const std::string before = Rows(*repository);
    Config config(*repository, 2);
    const QString refused = GetLanguageString(2193);
    config.dm.NewObject(TConfigDM::kProfile);
    orvtest::Prompts().expect(Kind::Error, refused).expect(Kind::Error, refused).expect(Kind::Error, refused);
    EXPECT_EQ(config.dm.Save({&config.dm.QRYProfile}).outcome, TConfigDM::SaveOutcome::Refused);
    EXPECT_FALSE(config.dm.DeleteObject(TConfigDM::kProfile, 1));
    EXPECT_EQ(config.dm.DuplicateProfile(1), 0);
    EXPECT_EQ(Rows(*repository), before);
}

// Each refused delete lists what uses the object, under its title, and changes nothing.
TEST_P(ConfigOnRepository, ADeleteOfAnObjectInUseListsItsUsersAndChangesNothing) {
    repository->LoadDemo();
    AddUses(*repository);
    // One refused delete: the kind and id to delete, the language string that is put into message
    // 2027 as its title, and the exact list expected in the details.
    struct Case {
        int kind;
        int64_t id;
        int32_t title;
        QString details;
    };
    // Names are listed with three spaces after each. Type 1 gives "OleDB" twice because couple 1
    // has it on both sides. The service Export uses type 1 as well but is not in the list, so that
    // kind of use has a test of its own with a type that nothing else uses.
    const Case cases[] = {
        {TConfigDM::kCompType, 1, 2049, QStringLiteral("OleDB   OleDB   ")},
        {TConfigDM::kCompInstance, 2, 2154, QStringLiteral("ShopSource   ShopTarget   ")},
        {TConfigDM::kCompTypeCouple, 1, 2050, QStringLiteral("DemoShop   ")},
        {TConfigDM::kProfile, 1, 2051, QStringLiteral("Nightly Run   ")},
        {TConfigDM::kProfileGroup, 1, 2051, QStringLiteral("All   ")},
        {TConfigDM::kGlobalScript, 2, 2050, QStringLiteral("DemoShop   ")},
    };
    const std::string before = Rows(*repository);
    Config config(*repository);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QString message;
        QString details;
        // The callback runs while the dialog is open, so the texts are copied out for the
        // comparisons below, and accept then lets DeleteObject return.
        orvtest::Prompts().expectDialog(QStringLiteral("TDetailErrorDLG"), [&](QDialog& shown) {
            auto& dialog = static_cast<TDetailErrorDLG&>(shown);
            message = dialog.LabelMessage->text();
            details = dialog.MemoErrorDetails->toPlainText();
            dialog.accept();
        });
        EXPECT_FALSE(config.dm.DeleteObject(c.kind, c.id));
        orvtest::Prompts().VerifyAllShown();
        EXPECT_EQ(message, UserPrompt::DisplayText(FormatLanguageString(2027, {GetLanguageString(c.title)})));
        EXPECT_EQ(details, c.details);
    }
    EXPECT_EQ(Rows(*repository), before);
}

// A type that only a service action uses: one line per action, the profile and the service.
TEST_P(ConfigOnRepository, ATypeUsedByAServiceActionNamesTheProfileAndTheService) {
    repository->LoadDemo();
    AddUses(*repository);
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'Ledger', 'LEDGER')");
    // Type 2 has no instance and no couple, so moving the service to it leaves the action as its
    // only use.
    repository->Run(u"UPDATE ORV_SERVICE SET COMPTYPEID = 2 WHERE SERVICEID = 4");
    Config config(*repository);
    QString details;
    orvtest::Prompts().expectDialog(QStringLiteral("TDetailErrorDLG"), [&](QDialog& shown) {
        auto& dialog = static_cast<TDetailErrorDLG&>(shown);
        EXPECT_TRUE(dialog.LabelMessage->text().contains(QStringLiteral("(Service dependance (Profile))")));
        details = dialog.MemoErrorDetails->toPlainText();
        dialog.accept();
    });
    EXPECT_FALSE(config.dm.DeleteObject(TConfigDM::kCompType, 2));
    EXPECT_EQ(details, QStringLiteral("DemoShop   Export   "));
}

// Deleting the profile, then its couple, then the type leaves no row that names a deleted id,
// owned properties and service parameters included.
TEST_P(ConfigOnRepository, DeletesCascadeToEveryRowTheObjectOwns) {
    repository->LoadDemo();
    AddUses(*repository);
    // A profile that is a member of a group may not be deleted, so the memberships go first.
    repository->Run(u"DELETE FROM ORV_PROFGROUPMEMBR");
    // AddUses took script 1 away from the script action; tying it to the class couple makes it go
    // with the type couple below. Script 3 is tied to type 1 in the same spirit and must go with
    // the type.
    repository->Run(u"UPDATE ORV_CLASSCOUPLE SET SCRIPTID = 1 WHERE CLASSCOUPLEID = 1");
    repository->Run(u"INSERT INTO ORV_CLASSCOMPINST (CLASSCOUPLEID, COMPINSTCOUPLEID, NAME, VALUE) VALUES (1, 1, 'a', 'b')");
    repository->Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY) VALUES (3, 'OnType', 1, 0)");
    repository->Run(u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (1, 3, 'OnType')");
    // A property without a table or record is a user parameter. It has no owner, so none of the
    // cascades may take it.
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) "
                    u"VALUES (5, NULL, NULL, 'Region', 'north', 0)");
    Config config(*repository);

    // The order matters: the profile uses the couple, and the couple uses the type, so in any
    // other order the check for users would refuse the delete.
    ASSERT_TRUE(config.dm.DeleteObject(TConfigDM::kProfile, 1));
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROFILE"), 0);
    for (const char16_t* sql : {u"SELECT COUNT(*) FROM ORV_ACTION", u"SELECT COUNT(*) FROM ORV_SERVICE",
                                u"SELECT COUNT(*) FROM ORV_SERVICEPARAM", u"SELECT COUNT(*) FROM ORV_SCRIPTACTION",
                                u"SELECT COUNT(*) FROM ORV_DATATRANSFER", u"SELECT COUNT(*) FROM ORV_COMPINSTPROF"}) {
        EXPECT_EQ(Count(*repository, sql), 0) << U8(sql);
    }
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTID = 2"), 1) << "a script is not owned";

    ASSERT_TRUE(config.dm.DeleteObject(TConfigDM::kCompTypeCouple, 1));
    for (const char16_t* sql :
         {u"SELECT COUNT(*) FROM ORV_COMPTYPECOUPLE", u"SELECT COUNT(*) FROM ORV_COMPINSTCOUPLE",
          u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE", u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE",
          u"SELECT COUNT(*) FROM ORV_CLASSCOMPINST", u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTID = 1",
          u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME IN ('ORV_COMPTYPECOUPLE', 'ORV_COMPINSTCOUPLE')"}) {
        EXPECT_EQ(Count(*repository, sql), 0) << U8(sql);
    }

    ASSERT_TRUE(config.dm.DeleteObject(TConfigDM::kCompType, 1));
    for (const char16_t* sql :
         {u"SELECT COUNT(*) FROM ORV_COMPTYPE", u"SELECT COUNT(*) FROM ORV_COMPINSTANCE",
          u"SELECT COUNT(*) FROM ORV_CONNECTPARAM", u"SELECT COUNT(*) FROM ORV_SCRIPTCOMPTYPE",
          u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTID = 3",
          u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME IS NOT NULL"}) {
        EXPECT_EQ(Count(*repository, sql), 0) << U8(sql);
    }
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROPERTIES"), 1) << "the user parameter stays";
    EXPECT_TRUE(config.dm.DeleteObject(TConfigDM::kUserParameter, 5));
    // This script was in use while the profile existed. Its script action went with the profile,
    // so the delete is now allowed.
    EXPECT_TRUE(config.dm.DeleteObject(TConfigDM::kGlobalScript, 2));
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROPERTIES"), 0);
    EXPECT_FALSE(config.dm.DeleteObject(16, 1)) << "a kind without a delete";
}

// An instance no couple or profile uses, and a group no group names: each goes with its parameters,
// its owned properties or its member rows; a model instance warns first.
TEST_P(ConfigOnRepository, AnUnusedInstanceAndAGroupGoWithWhatTheyOwn) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL) VALUES (3, 1, 'Spare', 1)");
    repository->Run(u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (3, 'Provider', 'Other')");
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) "
                    u"VALUES (1, 'ORV_COMPINSTANCE', 3, 'Timeout', '60', 0)");
    repository->Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (1, 'Nightly Run', 1)");
    repository->Run(u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                    u"VALUES (1, NULL, 1, 1)");
    Config config(*repository);
    // MODEL is 1 on the spare instance, which is what brings this warning; the scripted answer
    // lets the delete go on.
    orvtest::Prompts().expect(Kind::Warning, GetLanguageString(2035));
    ASSERT_TRUE(config.dm.DeleteObject(TConfigDM::kCompInstance, 3));
    ASSERT_TRUE(config.dm.DeleteObject(TConfigDM::kProfileGroup, 1));
    for (const char16_t* sql :
         {u"SELECT COUNT(*) FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = 3",
          u"SELECT COUNT(*) FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 3", u"SELECT COUNT(*) FROM ORV_PROPERTIES",
          u"SELECT COUNT(*) FROM ORV_PROFGROUP", u"SELECT COUNT(*) FROM ORV_PROFGROUPMEMBR"}) {
        EXPECT_EQ(Count(*repository, sql), 0) << U8(sql);
    }
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROFILE"), 1) << "a member is not owned";
}

// The own row's delete failing last rolls back the cascade before it, with the database's reason.
TEST_P(ConfigOnRepository, AFailureOfTheLastStatementLeavesEveryRow) {
    repository->LoadDemo();
    AddUses(*repository);
    // Without its membership the profile passes the check for users, so the delete reaches the
    // database, where the trigger stops it.
    repository->Run(u"DELETE FROM ORV_PROFGROUPMEMBR");
    // The trigger guards ORV_PROFILE alone, so the rows that depend on the profile can be deleted
    // before it fires. SQLite raises the error within the trigger itself, while PostgreSQL needs a
    // function for the trigger to call.
    if (GetParam() == Db::SQLite) {
        repository->Run(u"CREATE TRIGGER KEEP_PROFILES BEFORE DELETE ON ORV_PROFILE BEGIN "
                        u"SELECT RAISE(ABORT, 'profiles are kept'); END");
    } else {
        repository->Run(u"CREATE FUNCTION KEEP_PROFILES() RETURNS trigger AS $$ BEGIN "
                        u"RAISE EXCEPTION 'profiles are kept'; END $$ LANGUAGE plpgsql");
        repository->Run(u"CREATE TRIGGER KEEP_PROFILES BEFORE DELETE ON ORV_PROFILE FOR EACH ROW "
                        u"EXECUTE FUNCTION KEEP_PROFILES()");
    }
    const std::string before = Rows(*repository);
    Config config(*repository);
    // The dot has to match line breaks too, as the database's reason may stand on a later line
    // than the opening words.
    orvtest::Prompts().expectMatching(Kind::Error,
                                      QRegularExpression(QStringLiteral("^The following error.*profiles are kept"),
                                                         QRegularExpression::DotMatchesEverythingOption));
    EXPECT_FALSE(config.dm.DeleteObject(TConfigDM::kProfile, 1));
    EXPECT_EQ(Rows(*repository), before);
}

// Two copies of DemoShop: free names, every row of the source under new ids, what commits and
// defaults as the source does.
TEST_P(ConfigOnRepository, DuplicatesCopyEveryRowUnderFreeNames) {
    repository->LoadDemo();
    AddUses(*repository);
    // Takes the first name a copy would get. It differs in case and belongs to a group, and still
    // counts as used.
    repository->Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (3, 'COPY OF DemoShop', 1)");
    Config config(*repository);

    // "Copy of DemoShop" is taken by group 3, so the first copy becomes "Copy 2 of DemoShop". That
    // name is then taken as well, and the second copy gets number 3.
    const int32_t first = config.dm.DuplicateProfile(1);
    const int32_t second = config.dm.DuplicateProfile(1);
    EXPECT_EQ(Name(*repository, u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = ?", {first}), "Copy 2 of DemoShop")
        << "a group's name is taken";
    EXPECT_EQ(Name(*repository, u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = ?", {second}), "Copy 3 of DemoShop");
    for (const int32_t copy : {first, second}) {
        SCOPED_TRACE(copy);
        // The source has LOGLEVELTYPE 1 where a new profile starts with 2, so this row shows that
        // the values were copied and not set to defaults.
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROFILE WHERE PROFILEID = ? AND GLOBALCOMMIT = 1 AND "
                                     u"LOGLEVELTYPE = 1 AND MODIFICATIONDATE IS NOT NULL",
                        {copy}),
                  1);
        // The copy points at the same instance couple 1: the link is copied, the couple itself is
        // shared.
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_COMPINSTPROF WHERE PROFILEID = ? AND "
                                     u"COMPINSTCOUPLEID = 1 AND RANK = 1",
                        {copy}),
                  1);
        // Four actions per copy: two data transfers, one script action and the service. The joins
        // below find the detail row of each through the action's new id.
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_ACTION WHERE PROFILEID = ? AND ACTIONID > 10", {copy}), 4);
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_ACTION A JOIN ORV_DATATRANSFER D ON D.DATATRANSFERID "
                                     u"= A.ACTIONID WHERE A.PROFILEID = ? AND D.TRANSFERTYPE = 3 AND D.MATCHTYPE = 2",
                        {copy}),
                  2);
        // The copied action still names script 2, so a global script is shared by the copies and
        // not duplicated with them.
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_ACTION A JOIN ORV_SCRIPTACTION S ON S.SCRIPTACTIONID "
                                     u"= A.ACTIONID WHERE A.PROFILEID = ? AND S.SCRIPTID = 2 AND S.RUNTYPE = 2",
                        {copy}),
                  1);
        EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_ACTION A JOIN ORV_SERVICE S ON S.SERVICEID = A.ACTIONID "
                                     u"JOIN ORV_SERVICEPARAM P ON P.SERVICEID = S.SERVICEID WHERE A.PROFILEID = ? AND "
                                     u"A.DEFAULTVALUE = 7 AND S.NAME = 'Export' AND S.COMPTYPEDEPID IS NULL AND "
                                     u"P.VALUE = '/srv/out'",
                        {copy}),
                  1);
    }

    // The source name has 60 characters. "Copy of " adds 8, and the expected result keeps 56 of
    // the 60, which makes 64 in all, so a long name is cut at its end to make room for the prefix.
    repository->Run(u"UPDATE ORV_PROFGROUP SET NAME = ? WHERE PROFGROUPID = 1", {std::u16string(60, u'g')});
    const int32_t group = config.dm.DuplicateProfileGroup(1);
    EXPECT_EQ(Name(*repository, u"SELECT NAME FROM ORV_PROFGROUP WHERE PROFGROUPID = ?", {group}),
              "Copy of " + std::string(56, 'g'));
    // The copied group has a member row of its own that names the same profile 1; the profile is
    // not duplicated with it.
    EXPECT_EQ(Count(*repository, u"SELECT COUNT(*) FROM ORV_PROFGROUPMEMBR WHERE PROFGROUPID = ? AND MEMBRPROFILEID = 1 "
                                 u"AND MEMBRPROFGROUPID IS NULL",
                    {group}),
              1);

    const int32_t script = config.dm.DuplicateScript(2);
    EXPECT_EQ(Name(*repository, u"SELECT NAME FROM ORV_SCRIPT WHERE SCRIPTID = ?", {script}), "Copy of Shared");
    EXPECT_EQ(Name(*repository, u"SELECT TEXT FROM ORV_SCRIPT WHERE SCRIPTID = ?", {script}), "Sub Main : End Sub");
}

// The lists that only read: owned properties with secrets masked, and what applies to an instance
// couple, from its type couple down to its instances.
TEST_P(ConfigOnRepository, PropertyListsMaskSecretsAndGatherACouplesProperties) {
    repository->LoadDemo();
    AddUses(*repository);
    // Property 4 is the instance couple's value 20, which the list of all properties must now show
    // as asterisks.
    repository->Run(u"UPDATE ORV_PROPERTIES SET PASSWORD = 1 WHERE PROPERTIESID = 4");
    Config config(*repository);
    std::vector<std::string> all;
    Dataset& owned = config.dm.QRYAllProperties;
    for (owned.first(); !owned.eof(); owned.next()) {
        all.push_back(U8(owned.field(u"TABLENAME").asText() + u"|" + owned.field(u"VALUE").asText()));
    }
    // The rows come sorted by table name, so the couple of instances stands before the types. The
    // list cannot be written to, so a mask can never be saved over the real value.
    EXPECT_EQ(all, (std::vector<std::string>{"ORV_COMPINSTANCE|60", "ORV_COMPINSTCOUPLE|********", "ORV_COMPTYPE|30",
                                             "ORV_COMPTYPECOUPLE|10"}));
    EXPECT_FALSE(owned.writable());

    Dataset& couple = config.dm.QRYAllPropCompInstCouple;
    // The couple's id has to be set before the query is opened, as it selects the rows.
    couple.setParam(u"ID", 1);
    couple.open();
    std::vector<std::string> rows;
    for (; !couple.eof(); couple.next()) {
        rows.push_back(U8(couple.field(u"TABLENAME").asText() + u"|" + couple.field(u"TYPENAME").asText() + u"|" +
                          couple.field(u"TYPENUMBER").asText() + u"|" + couple.field(u"VALUE").asText()));
    }
    // Both sides of the couple are of type 1, so its single property appears twice, once for each
    // instance, with TYPENUMBER 1 and 2 telling the sides apart. The other rows carry 0.
    // ShopSource has no property of its own and adds no line at the end.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "ORV_COMPTYPECOUPLE|ShopSource - ShopTarget|0|10", "ORV_COMPTYPE|ShopSource|1|30",
                        "ORV_COMPTYPE|ShopTarget|2|30", "ORV_COMPINSTCOUPLE|ShopSource - ShopTarget|0|20",
                        "ORV_COMPINSTANCE|ShopTarget|0|60"}));
    // The name built from two type ids and the NAME column of the couples' dataset must agree.
    EXPECT_EQ(config.dm.GetTypeCoupleName(1, 1), QStringLiteral("OleDB - OleDB"));
    ASSERT_TRUE(config.dm.QRYCompTypeCouple.locate(u"COMPTYPECOUPLEID", Value(1)));
    EXPECT_EQ(config.dm.QRYCompTypeCouple.field(u"NAME").asText(), u"OleDB - OleDB");
}

// Parameterised tests run only when their suite is instantiated. The parameter is the database
// kind that GetParam returns above, where a test has to tell SQLite from PostgreSQL.
MANAGER_ON_REPOSITORIES(ConfigOnRepository);

}  // namespace
