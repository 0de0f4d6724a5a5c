// The configuration loaded from a repository: the listing of the fixture, the same configuration
// replayed from its image, what a cut image does, and the lookups, properties and connections of the
// records.
#include <gtest/gtest.h>

#include <cstring>

#include "KXException.h"
#include "ORVServer/ORVServerMessage.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"

namespace {

using servertest::Listing;
using servertest::Numbers;
using servertest::TextOf;
using namespace ServerCfg;

class ConfigurationLoad : public servertest::RepositoryTest {};

// The type numbers of the edit modes have gaps (1, 2, 4, 8, 16); profiles and groups come by key,
// groups first; the secret property is masked, the installation's shows message 5102.
const char kFixtureListing[] = R"(
Component types:
  DB (OLEDB)
    Source
    Target

  ERP (VORNIV)
    Plant

Couples:
  DB <--> DB
    Source <--> Target

    DB.ORDERS --> DB.ORDERS_COPY
    DB.ORDERS --> DB.ORDERS_COPY
      ID --> ID (Insert, Update)
      NAME & CITY --> TITLE (Insert, Template, On Lookup)


  DB <--> ERP
    Source <--> Plant

    DB.ITEMS --> ERP.MATERIAL
      CODE --> MATNR ()


Profiles:
  Weekly only, Sequence
    Weekly
      Actions:
      Service Action: RELEASE

      Instances:
      Source <--> Plant


  Everything, Parallel
    Daily
      Actions:
      Orders - Orders (DB::ORDERS --> DB::ORDERS_COPY), Net Change CRC, On Demand, Delete Unreferenced
      Script Action: Nightly

      Instances:
      Source <--> Target
      Plant

    Weekly
      Actions:
      Service Action: RELEASE

      Instances:
      Source <--> Plant

    Weekly only
      Weekly
        Actions:
        Service Action: RELEASE

        Instances:
        Source <--> Plant



  Daily, optimized process, All Transactions
    Actions:
    Orders - Orders (DB::ORDERS --> DB::ORDERS_COPY), Net Change CRC, On Demand, Delete Unreferenced
    Script Action: Nightly

    Instances:
    Source <--> Target
    Plant

  Weekly, error template, Errors Only
    Actions:
    Service Action: RELEASE

    Instances:
    Source <--> Plant

System parameters:
  1-SERVERNAME_REMOTE: 
  3-VERSION: 2.3.0
  4-DEFAULT_SCRIPT_LANGUAGE: 0
  5-SCHEMA_VERSION: 0
  6-SCHEMA_METAVERSION: 0
  7-COM_STACK: 0
  8-REPLAY_MAX_NUMBER: 2
  9-REPLAY_DELAY: 10
  10-REPLAY_ENABLE_SKIP_FIRST_N: 0
  11-ENABLE_NETCHANGE_CRC: 0
  12-SERVER_LANGUAGE: ENU
  13-FORCE_STOP_SERVER_DELAY: -1
  14-SECRET_PUBLIC_KEY: 

Properties:
  70-ORV_CompType: Timeout= 30
  71-ORV_COMPINSTANCE: Password= ********
  72-(installation): Owner= Operations
  73-ORV_CompInstance: Timeout= 45
  74-ORV_CompType: Retries= 3
)";

TEST_P(ConfigurationLoad, FixtureListingAndItsReplay) {
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    EXPECT_TRUE(loaded->main.IsLoaded());
    EXPECT_EQ(Listing(loaded->main), kFixtureListing);
    ASSERT_TRUE(loaded->slaveStatus.IsOk()) << TextOf(loaded->slaveStatus);
    EXPECT_TRUE(loaded->slave.IsLoaded());
    EXPECT_EQ(Listing(loaded->slave), Listing(loaded->main));
    EXPECT_EQ(loaded->slave.connection, nullptr);
}

// An image cut inside a value fails the load with the stream's error, and the configuration does not
// count as loaded; so does an image with a row that no table reads.
TEST_P(ConfigurationLoad, ACutImageFailsTheLoad) {
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    const auto* bytes = static_cast<const char*>(loaded->image->GetBuffer());
    const std::string image(bytes, loaded->image->Size());
    const std::u16string weekly = u"Weekly only";
    const size_t inside =
        image.find(std::string(reinterpret_cast<const char*>(weekly.data()), weekly.size() * 2));
    ASSERT_NE(inside, std::string::npos);
    // A slave's load of the bytes: its status, and whether it counts as loaded.
    const auto replay = [](const std::string& bytes) {
        KXMemoryBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        KXBinaryStream reader(buffer);
        Cfg slave;
        slave.stream = &reader;
        const ORVStatus status = slave.LoadConfiguration();
        return std::make_pair(status, slave.IsLoaded());
    };
    for (const size_t length : {image.size() - 1, image.size() - 5, inside + 3, size_t{6}}) {
        const auto [status, isLoaded] = replay(image.substr(0, length));
        EXPECT_TRUE(status.IsFatal()) << length;
        EXPECT_EQ(status.GetContext(u"Detail").AsString(), u"KXBinaryStream Get EOF") << TextOf(status);
        EXPECT_FALSE(isLoaded);
    }
    const int32_t foreign[] = {2, 30};
    const auto [status, isLoaded] =
        replay(image + std::string(reinterpret_cast<const char*>(foreign), sizeof foreign));
    EXPECT_TRUE(status.IsError()) << TextOf(status);
    EXPECT_FALSE(isLoaded);
}

// A value that only a hand-made repository can hold (a REAL column) reaches the slave as its text.
TEST_P(ConfigurationLoad, AFloatParameterReplaysAsItsText) {
    repository->Execute(u"drop table ORV_SYSPARAM");
    repository->Execute(
        u"create table ORV_SYSPARAM (SYSPARAMID integer, PARAMNUMBER integer, PARAMVALUE real)");
    repository->Execute(
        u"insert into ORV_SYSPARAM (SYSPARAMID, PARAMNUMBER, PARAMVALUE) values (1, 13, 7.5)");
    repository->Execute(u"insert into ORV_SYSPARAM (SYSPARAMID, PARAMNUMBER, PARAMVALUE) values (2, 8, 7)");
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    ASSERT_TRUE(loaded->slaveStatus.IsOk()) << TextOf(loaded->slaveStatus);
    const ORVData replayed = loaded->slave.sysParams.at(1)->value;
    EXPECT_EQ(replayed.GetType(), ORV::String);
    EXPECT_EQ(replayed.AsString(), u"7.5");
    EXPECT_EQ(loaded->main.sysParams.at(1)->value.AsFloat(), 7.5);
    EXPECT_EQ(loaded->slave.sysParams.at(2)->value.AsInteger(), 7);
    EXPECT_EQ(Listing(loaded->slave), Listing(loaded->main));
}

// Lookups by id, by name and by connection; the properties of a record.
TEST_P(ConfigurationLoad, LookupsAndProperties) {
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    const Cfg& cfg = loaded->main;
    EXPECT_EQ(cfg.GetCompInstance(0), nullptr);
    EXPECT_EQ(cfg.GetCompInstanceP(12)->name, u"Plant");
    for (int32_t id : {0, 99}) {
        try {
            cfg.GetCompInstanceP(id);
            ADD_FAILURE() << id;
        } catch (const ORVStatus& thrown) {
            EXPECT_TRUE(thrown.IsFatal());
            EXPECT_EQ(Numbers(thrown), std::vector<int32_t>{5025});
            EXPECT_NE(
                TextOf(thrown).find(ORVServerText(5025).AsUTF8() + " CompInst(" + std::to_string(id) + ")"),
                std::string::npos)
                << TextOf(thrown);
        }
    }
    KXSmartPtr<Profile> found;
    EXPECT_TRUE(cfg.FindProfile(-2, found));
    EXPECT_EQ(found->name, u"Weekly only");
    EXPECT_FALSE(cfg.FindProfile(3, found));
    EXPECT_EQ(cfg.FindProfileByName(u"WEEKLY")->id, 5);
    ORVAdapter::gGetError(true);
    EXPECT_EQ(cfg.FindProfileByName(u"Monthly"), nullptr);
    EXPECT_EQ(Numbers(ORVAdapter::gGetError(true)), std::vector<int32_t>{5089});

    EXPECT_EQ(cfg.GetCompTypeP(1)->connectionScript->name, u"OnConnect");
    EXPECT_EQ(cfg.GetCompTypeP(1)->classScripts.at(u"orders")->name, u"OrderClass");
    EXPECT_EQ(cfg.FindCompInstCouple(cfg.GetCompInstanceP(11), cfg.GetCompInstanceP(10))->id, 20);
    EXPECT_EQ(cfg.GetCompTypeCoupleP(5)->FindClassCouple(u"orders", u"ORDERS_COPY", false)->id, 41);

    const auto values = [](const KXSmartPtr<ORVPropertyCollection>& properties) {
        std::string text;
        for (const ORVProperty& property : *properties) {
            text += property.Name().AsUTF8() + "=" + property.Value().AsString().AsUTF8() + ";";
        }
        return text;
    };
    EXPECT_EQ(values(cfg.GetProperties(u"ORV_CompInstance", 10)), "Password=s3cret;Timeout=45;");
    EXPECT_EQ(values(cfg.GetProperties(u"ORV_COMPTYPE", 1)), "Timeout=30;Retries=3;");
    EXPECT_EQ(values(cfg.GetProperties(KXString(), 0)), "Owner=Operations;");
    EXPECT_EQ(values(cfg.GetProperties(u"ORV_CompType", 2)), "");
}

// An instance opens its connection under "type.instance" with its connect parameters (here those of
// the repository's own database), then takes the schema type and its type's and its own properties;
// an open one is kept, a closed one opened anew.
TEST_P(ConfigurationLoad, InstancesOpenTheirConnections) {
    repository->Execute(u"create table ORDERS (ID integer not null primary key)");
    repository->Execute(u"create table ORDERS_COPY (ID integer not null primary key)");
    // The plant's type names an adapter that no plug-in has.
    repository->Execute(u"update ORV_COMPTYPE set ADAPTERNAME = 'NOSUCHADAPTER' where COMPTYPEID = 2");
    for (const int32_t instance : {10, 11}) {
        for (const auto& [name, value] : repository->ConnectProperties()) {
            repository->Execute(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (" +
                                orvado::FromUtf8(std::to_string(instance)) + u", '" + name + u"', '" + value +
                                u"')");
        }
    }
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    Cfg& cfg = loaded->main;
    CompInstance& source = *cfg.GetCompInstanceP(10);
    ASSERT_TRUE(source.OpenConnection(cfg, nullptr).IsOk()) << TextOf(ORVAdapter::gGetError(false));
    ORVConnection* opened = source.connection.GetPtr();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetName(), u"DB.Source");
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"DB.Source"), opened);
    EXPECT_EQ(opened->GetSchemaType(), u"DB");
    EXPECT_EQ(opened->GetConnectionProperty(u"Timeout").Value().AsString(), u"45");
    EXPECT_EQ(opened->GetConnectionProperty(u"Retries").Value().AsString(), u"3");

    EXPECT_TRUE(source.OpenConnection(cfg, nullptr).IsOk());
    EXPECT_EQ(source.connection.GetPtr(), opened);

    // Closed behind the record's back, it is no longer valid: the next open makes a new one.
    EXPECT_TRUE(ORVAdapter::gClose(u"DB.Source").IsOk());
    ASSERT_TRUE(source.OpenConnection(cfg, nullptr).IsOk()) << TextOf(ORVAdapter::gGetError(false));
    EXPECT_TRUE(source.connection->IsValid());
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"DB.Source"), source.connection.GetPtr());

    // The class couple between two opened instances' classes, looked up either way round.
    CompInstance& target = *cfg.GetCompInstanceP(11);
    ASSERT_TRUE(target.OpenConnection(cfg, nullptr).IsOk());
    ORVClass* orders = source.connection->GetClassP(u"ORDERS");
    ORVClass* copy = target.connection->GetClassP(u"ORDERS_COPY");
    ORVClass* ordersThere = target.connection->GetClassP(u"ORDERS");
    ORVClass* copyHere = source.connection->GetClassP(u"ORDERS_COPY");
    ASSERT_TRUE(orders && copy && ordersThere && copyHere);
    EXPECT_EQ(cfg.FindClassCouple(*orders, *copy)->id, 40);
    EXPECT_EQ(cfg.FindClassCouple(*ordersThere, *copyHere)->id, 41);
    EXPECT_EQ(cfg.FindClassCouple(*orders, *copyHere), nullptr);

    // An adapter that does not exist: 5022, nothing opened.
    CompInstance& plant = *cfg.GetCompInstanceP(12);
    const ORVStatus missing = plant.OpenConnection(cfg, nullptr);
    EXPECT_TRUE(missing.IsFatal());
    EXPECT_TRUE(missing.Is(5022)) << TextOf(missing);
    EXPECT_EQ(plant.connection, nullptr);

    EXPECT_TRUE(source.CloseConnection().IsOk());
    EXPECT_EQ(source.connection, nullptr);
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"DB.Source"), nullptr);
    EXPECT_TRUE(source.CloseConnection().IsOk());
    target.CloseConnection();
}

// A type number outside 0 to 65535 is refused with an error naming the table and the number: the
// numbers between would become entries, 2^31 - 1 after 0..9 gigabytes of them. 65535 still loads.
TEST_P(ConfigurationLoad, ATypeNumberOutsideItsRangeIsRefused) {
    for (const int64_t number : {int64_t{2147483647}, int64_t{65536}, int64_t{-1}, int64_t{65535}}) {
        SCOPED_TRACE(number);
        repository->Execute(u"insert into ORV_ACTIONTYPE (ACTIONTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, "
                            u"TYPELANGUAGE) values (90, " +
                            orvado::FromUtf8(std::to_string(number)) + u", 'Far', 'Far', 'ENU')");
        const auto loaded = servertest::LoadBoth(*repository);
        if (number == 65535) {
            EXPECT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
            EXPECT_TRUE(loaded->slaveStatus.IsOk()) << TextOf(loaded->slaveStatus);
        } else {
            EXPECT_TRUE(loaded->mainStatus.IsFatal());
            EXPECT_EQ(Numbers(loaded->mainStatus), std::vector<int32_t>{5300});
            const std::string text = TextOf(loaded->mainStatus);
            EXPECT_NE(text.find("ORV_ActionType"), std::string::npos) << text;
            EXPECT_NE(text.find(" " + std::to_string(number) + ","), std::string::npos) << text;
            EXPECT_FALSE(loaded->main.IsLoaded());
        }
        repository->Execute(u"delete from ORV_ACTIONTYPE where ACTIONTYPEID = 90");
    }
}

// Groups in a ring (A in B in C in A) load; the listing names a group it meets again on its way down
// once, without its members, instead of going round for ever.
TEST_P(ConfigurationLoad, AListingGoesRoundARingOfGroupsOnce) {
    repository->Execute({
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (7, 'Ring A', 1)",
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (8, 'Ring B', 1)",
        u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (9, 'Ring C', 2)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (7, 8, 0, 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (8, 9, 0, 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (9, 7, 0, 1)",
        u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (9, 0, 5, 2)",
    });
    const auto loaded = servertest::LoadBoth(*repository);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    ASSERT_TRUE(loaded->slaveStatus.IsOk()) << TextOf(loaded->slaveStatus);
    const std::string listing = Listing(loaded->main);
    EXPECT_NE(listing.find("  Ring A, Sequence\n"
                           "    Ring B\n"
                           "      Ring C\n"
                           "        Ring A\n"
                           "        Weekly\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("  Ring C, Parallel\n"
                           "    Ring A\n"
                           "      Ring B\n"
                           "        Ring C\n"
                           "\n"
                           "\n"
                           "    Weekly\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(Listing(loaded->slave), listing);
}

SERVER_REPOSITORY_TESTS(ConfigurationLoad);

}  // namespace
