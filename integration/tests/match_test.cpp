// Class matching and the meta tree over the memory adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXStringStream.h"
#include "MemAdapter.h"
#include "ShopModel.h"
#include "engine/ORVMatch.h"
#include "engine/ORVMetaTree.h"
#include "engine/ORVObjectsStatus.h"

namespace {

using namespace orvmem;
using shop::TextOf;

// Builds new specifications on each call, so a connection opened again gets classes of its own.
// The order matters: tests insert rows by attribute position and name keys by index, so in Target
// PK is 0, ByCode 1 and ByCompany 2, and FK_Company is foreign key 0.
std::vector<ClassSpec> Classes() {
    return {
        {u"Company", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}},
        {u"Source",
         {{u"Id", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}, {u"Amount", ORV::Integer},
          {u"Owner", ORV::ORVObject, 0, 0, {}, u"Company"}, {u"Odd", ORV::Other}, {u"Company", ORV::Integer}},
         {{u"PK", {u"Id"}}}},
        // Two keys, a foreign key inside the second.
        {u"Target",
         {{u"Id", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}, {u"Amount", ORV::String, 20},
          {u"Company", ORV::Integer}},
         {{u"PK", {u"Id"}}, {u"ByCode", {u"Code", u"Name"}}, {u"ByCompany", {u"Company", u"Code"}}},
         {{u"FK_Company", {u"Company"}, u"Company", 0}}},
    };
}

struct Entry {
    const char16_t* source;
    const char16_t* target;
    // Both bits together are the 3 that the tests expect for an entry that is copied.
    int32_t active = ORVMatch::OnInsert | ORVMatch::OnUpdate;
};

// Adds its entries while the match is built.
class Couple : public ORVMatchContainerUE {
public:
    explicit Couple(std::vector<Entry> entries) : entries_(std::move(entries)) {}
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
        for (const Entry& entry : entries_) {
            // One result per entry, in the same order, so results[i] belongs to entry i. A refused
            // entry neither ends the loop nor touches the status of the event. The vector is not
            // emptied between calls, so a Couple serves a single build.
            results.push_back(builder.Match(entry.source, entry.target, ORVMatch::Matched, entry.active, ORVMatch::Sync));
        }
        (void)status;
    }
    std::vector<ORVStatus> results;

private:
    std::vector<Entry> entries_;
};

// Gives each test a new adapter and connection with the classes above. The matches and the last
// adapter error are kept outside the fixture, in state shared by the process, so both SetUp and
// TearDown tidy up around a test.
class Matching : public ::testing::Test {
protected:
    void SetUp() override {
        // Fetches an error left behind earlier and ignores it, so that a later check sees only
        // what this test causes.
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<MemAdapter>(new MemAdapter(u"Mem"));
        connection_ = KXSmartPtr<MemConnection>(new MemConnection(*adapter_, u"Matching", Classes()));
    }
    void TearDown() override {
        // Has to come before DropClasses, because Class() looks the classes up in the connection
        // and dereferences what it finds.
        ORVMatchContainer::gUnmatchClass(&Class(u"Source"), &Class(u"Target"));
        connection_->DropClasses();
        ORVAdapter::gGetError(true);
    }
    // The name must exist, as the pointer is dereferenced unchecked. The cast relies on the
    // connection being a MemConnection.
    MemClass& Class(const char16_t* name) { return static_cast<MemClass&>(*connection_->GetClassP(name)); }

    // The match the container builds for Source -> Target with these entries.
    ORVMatch& Build(Couple& couple, bool autoMatch = false) {
        // The hook is advised only around this one request, so it adds entries to no other match.
        // If the pair is matched already, the container answers with that match and the entries of
        // the couple are not used; a test that builds twice must unmatch in between.
        ORVMatchContainer::UE().Advise(&couple);
        ORVMatch* match = ORVMatchContainer::gMatchClass(&Class(u"Source"), &Class(u"Target"), autoMatch);
        ORVMatchContainer::UE().UnAdvise(&couple);
        return *match;
    }

    KXSmartPtr<MemAdapter> adapter_;
    KXSmartPtr<MemConnection> connection_;
};

TEST_F(Matching, EntriesAreCheckedAsTheyAreAdded) {
    // Each row: source, target, expected number (0 accepted), stored active bits.
    struct Row {
        Entry entry;
        int32_t expected;
        int32_t active;
    };
    const std::vector<Row> rows = {
        {{u"Name", u"Name"}, 0, 3},
        {{u"Code", u"Name"}, 3078, 0},                       // matched already: the first stays
        {{u"Owner", u"Code"}, 3079, 0},                      // an object onto a string
        {{u"Odd", u"Company"}, 3079, 0},                     // type Other
        {{u"Amount", u"Amount"}, 0, 3},                      // an integer onto a string
        {{u"Id", u"PK.Id", 3}, 0, ORVMatch::OnLookup},       // a key attribute: on lookup only
        {{u"Nothing", u"Code"}, 3001, 0},
        {{u"Code", u"Nothing"}, 3001, 0},
    };
    std::vector<Entry> entries;
    for (const Row& row : rows) {
        entries.push_back(row.entry);
    }
    Couple couple(entries);
    ORVMatch& match = Build(couple);
    ASSERT_EQ(couple.results.size(), rows.size());
    // Counts the accepted rows, since refused ones leave nothing in the match. Rows 0, 4 and 5 are
    // accepted and become entries 0, 1 and 2.
    size_t stored = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const ORVStatus& result = couple.results[i];
        // An accepted entry may be stored with other bits than requested: the Id row asks for 3
        // and is kept as OnLookup, because PK.Id belongs to the key that finds the target.
        if (rows[i].expected == 0) {
            ASSERT_TRUE(result.IsOk()) << TextOf(result);
            ASSERT_LT(stored, match.GetInfo().size());
            EXPECT_EQ(match.GetInfo()[stored].active, rows[i].active);
            ++stored;
        } else {
            EXPECT_TRUE(result.Is(rows[i].expected)) << TextOf(result);
            // A refusal names the function it came from in its context, which is checked for each
            // refused row.
            EXPECT_EQ(result.GetContext(u"Function").AsString().AsUTF8(), "ORVMatchBuilder::Match");
        }
    }
    EXPECT_EQ(match.GetInfo().size(), stored);
    EXPECT_EQ(match.GetInfo()[0].source.GetName().AsUTF8(), "Name");
    // The accepted entry for PK.Id covers the whole primary key, so key 0 is resolved.
    EXPECT_EQ(match.GetKeyIndex(), 0);
}

TEST_F(Matching, TheCoveredKeyIsResolvedAndDumped) {
    Couple couple({{u"Code", u"ByCode.Code"}, {u"Name", u"ByCode.Name"}, {u"Amount", u"Amount"}});
    ORVMatch& match = Build(couple);
    EXPECT_EQ(match.GetKeyIndex(), 1);
    // No entry feeds FK_Company, hence -1. An index beyond the last foreign key gives the same
    // answer instead of failing.
    EXPECT_EQ(match.GetForeignKeyIndex(0), -1);
    EXPECT_EQ(match.GetForeignKeyIndex(5), -1);
    ASSERT_NE(match.GetKeyRecord(), nullptr);
    // These are positions in GetInfo(), in the order of the key's attributes: Code is fed by entry
    // 0 and Name by entry 1. Entry 2, Amount, belongs to no key.
    EXPECT_EQ(match.GetKeyRecord()->entries, (std::vector<uint32_t>{0, 1}));
    std::vector<ORVData> unused;
    // A default-made object has no values to read, so asking for its key reports 3011.
    EXPECT_TRUE(match.GetKey(ORVObject(), unused).Is(3011));
    const std::string dump = TextOf(match);
    // The columns are padded to fixed widths, so the blanks in the expected text count. Entries
    // that feed the key read "On lookup", while Amount keeps the two bits it was given.
    EXPECT_EQ(dump,
              std::string("Matched, On lookup, Sync                : Code                      --> ByCode.Code              \n") +
                  "Matched, On lookup, Sync                : Name                      --> ByCode.Name              \n" +
                  "Matched, On insert, On update, Sync     : Amount                    --> Amount                   \n" +
                  "\nMatching used to resolve unique key: " + TextOf(Class(u"Target").GetKey(1)) + "\n" +
                  "    Code --> ByCode.Code\n    Name --> ByCode.Name\n" +
                  "\nMatching used to resolve foreign key FK_Company: No match\n");
}

TEST_F(Matching, KeyValuesComeThroughTheFeedingEntries) {
    // The third key holds a foreign attribute: reached through the foreign key's referenced key.
    Couple couple({{u"Company", u"ByCompany.FK_Company.PK.Id"}, {u"Code", u"ByCompany.Code"}});
    ORVMatch& match = Build(couple);
    ASSERT_EQ(match.GetKeyIndex(), 2) << TextOf(match);
    // The first entry reaches Company's key through FK_Company, so it feeds that foreign key too.
    EXPECT_EQ(match.GetForeignKeyIndex(0), 0);
    MemClass& source = Class(u"Source");
    // Values stand in the order of Source's attributes: Owner and Odd are left empty, and 77 is
    // the seventh value, Company.
    source.Insert({ORVData(1), ORVData(u"AB"), ORVData(u"Smith"), ORVData(5), ORVData(), ORVData(), ORVData(77)});
    const ORVObject object = source.GetObject(0, ORVData(1));
    ASSERT_TRUE(object.IsValid());
    std::vector<ORVData> values;
    ASSERT_TRUE(Class(u"Target").GetObjectKey(values, object, &match, -1).IsOk());
    // The values come in the order of the key's attributes, Company and then Code, so 77 is read
    // from the source's Company and "AB" from its Code.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].AsInteger(), 77);
    EXPECT_EQ(values[1].AsString().AsUTF8(), "AB");
}

// A target key attribute counts for its key however the entry names it, and is then used on look-up
// only; the attributes of the keys the match does not find targets by are copied as matched.
TEST_F(Matching, AKeyIsFedByItsAttributesWhicheverWayTheyAreNamed) {
    struct Row {
        std::vector<Entry> entries;
        int32_t key;                  // the unique key resolved
        int32_t foreignKey;           // FK_Company resolved
        std::vector<int32_t> active;  // as stored, entry by entry
    };
    constexpr int32_t kCopied = ORVMatch::OnInsert | ORVMatch::OnUpdate;
    constexpr int32_t kLookup = ORVMatch::OnLookup;
    // A unique key is resolved only when every attribute of it is fed. In the row with
    // FK_Company.Id and Name, ByCode lacks its Code, so the key is -1 and both entries remain
    // copied, although the foreign key is resolved.
    const Row rows[] = {
        {{{u"Id", u"Id"}}, 0, -1, {kLookup}},
        {{{u"Id", u"PK.Id"}}, 0, -1, {kLookup}},
        {{{u"Code", u"Code"}, {u"Name", u"ByCode.Name"}, {u"Amount", u"Amount"}}, 1, -1, {kLookup, kLookup, kCopied}},
        // The foreign attribute by its own name stands for the attribute it refers to.
        {{{u"Company", u"Company"}, {u"Code", u"Code"}}, 2, 0, {kLookup, kLookup}},
        {{{u"Company", u"FK_Company.Id"}, {u"Name", u"Name"}}, -1, 0, {kCopied, kCopied}},
        // Both namings of one attribute: both feed the key, the first is listed.
        {{{u"Id", u"PK.Id"}, {u"Id", u"Id"}}, 0, -1, {kLookup, kLookup}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(KXString(row.entries[0].target).AsUTF8());
        // Without this the container would hand back the match of the previous row and the new
        // entries would never be added.
        ORVMatchContainer::gUnmatchClass(&Class(u"Source"), &Class(u"Target"));
        Couple couple(row.entries);
        ORVMatch& match = Build(couple);
        EXPECT_EQ(match.GetKeyIndex(), row.key) << TextOf(match);
        EXPECT_EQ(match.GetForeignKeyIndex(0), row.foreignKey) << TextOf(match);
        std::vector<int32_t> active;
        for (const ORVMatch::Info& entry : match.GetInfo()) {
            active.push_back(entry.active);
        }
        EXPECT_EQ(active, row.active);
        if (row.key >= 0) {
            // Every resolved row has its key's first attribute in entry 0. In the last row two
            // entries name that attribute, and the first of them is the one listed.
            EXPECT_EQ(match.GetKeyRecord()->entries.front(), 0u);
        }
    }
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());

    ORVMatchContainer::gUnmatchClass(&Class(u"Source"), &Class(u"Target"));
    // Copying is asked for explicitly here, yet the dump shows "On lookup": the key's need
    // overrides the requested bits.
    Couple byName({{u"Id", u"Id", kCopied}});
    EXPECT_EQ(TextOf(Build(byName)),
              std::string("Matched, On lookup, Sync                : Id                        --> Id                       \n") +
                  "\nMatching used to resolve unique key: " + TextOf(Class(u"Target").GetKey(0)) + "\n" +
                  "    Id --> Id\n" + "\nMatching used to resolve foreign key FK_Company: No match\n");
}

TEST_F(Matching, AutomaticMatchingReportsMissingSourcesAndKeepsTheRest) {
    // The couple adds no entries, so whatever the match holds comes from pairing attributes by
    // name.
    Couple none({});
    ORVMatch& match = Build(none, true);
    // Company is left out: FK_Company holds it.
    std::vector<std::string> targets;
    std::vector<int32_t> active;
    for (const ORVMatch::Info& entry : match.GetInfo()) {
        targets.push_back(entry.target.GetName().AsUTF8());
        active.push_back(entry.active);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"Id", "Code", "Name", "Amount"}));
    // The same-named key finds the targets; the other key's attributes are still copied.
    EXPECT_EQ(match.GetKeyIndex(), 0);
    // Id alone feeds the resolved key and turns to lookup. Code and Name would cover ByCode as
    // well, but that key is not the one used, so they keep the 3 of a copied entry.
    EXPECT_EQ(active, (std::vector<int32_t>{ORVMatch::OnLookup, 3, 3, 3}));
    EXPECT_TRUE(ORVAdapter::gGetError(true).IsOk());
    // A second request finds the same match, whatever it asks.
    EXPECT_EQ(ORVMatchContainer::gMatchClass(&Class(u"Source"), &Class(u"Target"), false), &match);
    ORVMatchContainer::gUnmatchClass(&Class(u"Source"), &Class(u"Target"));

    // Target -> Source: Owner and Odd have no source of their name.
    ORVMatch* back = ORVMatchContainer::gMatchClass(&Class(u"Target"), &Class(u"Source"), true);
    ASSERT_NE(back, nullptr);
    // Source has seven attributes; without Owner and Odd five remain. Company is among them this
    // time, as no foreign key of Source holds it.
    EXPECT_EQ(back->GetInfo().size(), 5u);
    const ORVStatus missing = ORVAdapter::gGetError(true);
    // The match is still returned when sources are missing; the error has to be fetched
    // separately.
    EXPECT_TRUE(missing.Is(3001)) << TextOf(missing);
    // TearDown unmatches only Source -> Target, so the reverse match is removed here.
    ORVMatchContainer::gUnmatchClass(&Class(u"Target"), &Class(u"Source"));
}

// A class made where a dead one lay (its connection opened again) has no match yet: the old one
// named the dead class's attributes.
TEST_F(Matching, AMatchDiesWithItsClassesNotWithTheirAddresses) {
    Couple none({});
    Build(none, true);
    // Whether a new class lands on the address of a dead one is up to the allocator, so reopening
    // is repeated to make that likely. The match is built only once, before the loop; no round may
    // find it again.
    for (int reopened = 0; reopened < 20; ++reopened) {
        // The assignment below builds the new connection before it lets go of the old one, so the
        // old classes are dropped first; otherwise they could still occupy their addresses.
        connection_->DropClasses();
        connection_ = KXSmartPtr<MemConnection>(new MemConnection(*adapter_, u"Matching", Classes()));
        ASSERT_EQ(ORVMatchContainer::gFindMatch(&Class(u"Source"), &Class(u"Target")), nullptr) << reopened;
    }
    ORVAdapter::gGetError(true);
}

// ---- Meta tree ------------------------------------------------------------------------------------

std::vector<ORVMetaNode*> Nodes(ORVMetaNode& root, bool leavesOnly, bool taggedOnly) {
    std::vector<ORVMetaNode*> nodes;
    root.GetVector(nodes, leavesOnly, taggedOnly, false);
    return nodes;
}

// Returns the first node in tree order whose own text equals the given one, or null. Several nodes
// may share a text: "Id" in the Target tree finds the one under PK1, as the keys come before the
// attributes. The tree keeps ownership, so the pointer is of use only while the tree holds the
// node.
ORVMetaNode* Find(ORVMetaNode& root, const std::string& text) {
    for (ORVMetaNode* node : Nodes(root, false, false)) {
        KXStringStream stream;
        node->vDump(stream);
        stream.flush();
        if (stream.GetStr().AsUTF8() == text) {
            return node;
        }
    }
    return nullptr;
}

TEST_F(Matching, TheTargetTreeShowsKeysForeignKeysAndAttributes) {
    KXSmartPtr<ORVMetaNode> root(new ORVMetaClassTarget(Class(u"Target"), 5));
    std::string dump;
    for (ORVMetaNode* node : Nodes(*root, false, false)) {
        KXStringStream stream;
        node->Dump(stream, 2, true);
        stream.flush();
        dump += stream.GetStr().AsUTF8() + "\n";
    }
    EXPECT_EQ(dump,
              "- Keys\n"
              "  - PK1 PK\n"
              "      Id\n"
              "  - PK2 ByCode\n"
              "      Code\n"
              "      Name\n"
              "  - PK3 ByCompany\n"
              "    - FK_Company (Company)\n"
              "      - Keys\n"
              "        - PK1 PK\n"
              "            Id\n"
              "      Code\n"
              "- Foreign keys\n"
              "  - FK_Company (Company)\n"
              "    - Keys\n"
              "      - PK1 PK\n"
              "          Id\n"
              "- Attributes\n"
              "    Id\n"
              "    Code\n"
              "    Name\n"
              "    Amount\n");
    // A node counts itself and everything below it: the 22 nodes dumped above and the root make
    // 23.
    EXPECT_EQ(root->GetCount(), 1 + Nodes(*root, false, false).size());
    ORVMetaNode* id = Find(*root, "Id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(static_cast<ORVMetaAttribute*>(id)->GetFullName().AsUTF8(), "PK.Id");
    // Moving a node keeps every count the size of its subtree.
    ORVMetaNode* first = Find(*root, "PK1 PK");
    ORVMetaNode* second = Find(*root, "PK2 ByCode");
    const uint32_t total = root->GetCount();
    // Adding a node that has a parent moves it: PK1 falls from 2 to 1, PK2 rises from 3 to 4, and
    // the root stays at 23.
    second->AddNode(*id);
    EXPECT_EQ(first->GetCount(), 1u);
    EXPECT_EQ(second->GetCount(), 4u);
    EXPECT_EQ(root->GetCount(), total);
    // The full name is built from the present parent, so it changes with the move.
    EXPECT_EQ(static_cast<ORVMetaAttribute*>(id)->GetFullName().AsUTF8(), "ByCode.Id");
    const KXSmartPtr<ORVMetaNode> held(id);   // the parent held the only reference
    EXPECT_TRUE(id->Erase());
    // The first Erase took the node from its parent; with none left, a second call has nothing to
    // do and answers false.
    EXPECT_FALSE(id->Erase());
    EXPECT_EQ(id->GetParentP(), nullptr);
    EXPECT_EQ(root->GetCount(), total - 1);
    root->Clear();
    EXPECT_EQ(root->GetCount(), 1u);
}

TEST_F(Matching, OnlyOneKeyOfAClassIsTagged) {
    KXSmartPtr<ORVMetaNode> root(new ORVMetaClassTarget(Class(u"Target"), 5));
    ORVMetaNode* first = Find(*root, "PK1 PK");
    ORVMetaNode* second = Find(*root, "PK2 ByCode");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(Nodes(*root, false, true).empty());
    // Tagging all attributes of a key, here just Id, tags the key itself and the Keys group above
    // it.
    for (const auto& child : *first->GetElementVP()) {
        child->Tag(true);
    }
    EXPECT_TRUE(first->IsTagged());
    EXPECT_TRUE(first->GetParentP()->IsTagged());
    for (const auto& child : *second->GetElementVP()) {
        child->Tag(true);
    }
    // All attributes of the second key are tagged, but the group already has its key, so the
    // second one is not tagged and the first one stays.
    EXPECT_FALSE(second->IsTagged());
    EXPECT_TRUE(first->IsTagged());
    // Untagging the first frees the group for the second.
    first->Tag(false);
    EXPECT_FALSE(first->GetParentP()->IsTagged());
    // Tagging the key node directly works now that the group has no tagged key.
    second->Tag(true);
    EXPECT_TRUE(second->IsTagged());
    root->Clear();
}

TEST_F(Matching, TheSourceTreeAndItsPadding) {
    // Depth 1: the foreign key is there, closed and empty, until it is opened.
    KXSmartPtr<ORVMetaNode> root(new ORVMetaClassSource(Class(u"Target"), 1));
    ORVMetaNode* foreign = Find(*root, "FK_Company (Company)");
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(foreign->IsOpen());
    EXPECT_EQ(foreign->GetCount(), 1u);
    foreign->Open(1);
    // Opening by one level adds the Attributes group and Company's two attributes: the node
    // itself, the group, Id and Name make 4.
    EXPECT_EQ(foreign->GetCount(), 4u);
    ORVMetaNode* name = nullptr;
    // There is no break, so the last leaf on level 4 is kept: Id comes first and Name replaces it.
    for (ORVMetaNode* node : Nodes(*foreign, true, false)) {
        if (node->GetLevel() == 4) {
            name = node;
        }
    }
    ASSERT_NE(name, nullptr);
    KXStringStream stream;
    name->Dump(stream, 2, true);
    stream.flush();
    // Level 4: six blanks, the leaf's blank marker.
    EXPECT_EQ(stream.GetStr().AsUTF8(), "        Name");
    ORVMetaNode* group = name->GetParentP();
    KXStringStream groupStream;
    group->Dump(groupStream, 2, true);
    groupStream.flush();
    // The group is on level 3: two steps of two blanks, then the marker of an open node.
    EXPECT_EQ(groupStream.GetStr().AsUTF8(), "    - Attributes");
    root->Clear();
}

// ---- Object results ------------------------------------------------------------------------------

TEST_F(Matching, ObjectResultsMergeByPair) {
    MemClass& company = Class(u"Company");
    company.Insert({ORVData(1), ORVData(u"Acme")});
    const ORVObject source = company.GetObject(0, ORVData(1));
    const ORVObject target = Class(u"Target").NewObject();
    ORVObjectsStatus results;
    results.AddStatus(source, u"S", target, u"", ORVWarningFromMessage(3049), ORV::Update);
    // Same source and target as above, so this adds to the existing record: both numbers are kept
    // and so is the name "S". The action remains Update although Insert comes later; the next test
    // records them the other way round and also ends with Update.
    results.AddStatus(source, target, ORVErrorFromMessage(3050), ORV::Insert);
    ASSERT_EQ(results.Get().size(), 1u);
    const ORVObjectsStatus::ObjectStatus& record = results.Get().begin()->second;
    EXPECT_EQ(record.action, ORV::Update);
    EXPECT_TRUE(record.status.Is(3049) && record.status.Is(3050));
    EXPECT_EQ(record.sourceName.AsUTF8(), "S");
    // Records without objects share one key.
    results.AddStatus(ORVObject(), ORVObject(), ORVWarningFromMessage(3120), ORV::NoAction);
    results.AddStatus(ORVObject(), ORVObject(), ORVWarningFromMessage(3120), ORV::NoAction);
    // One record for the pair above and one for the two calls without objects.
    EXPECT_EQ(results.Get().size(), 2u);
}

TEST_F(Matching, ManyObjectResultsKeepTheirOrderAndAreEachFound) {
    MemClass& targets = Class(u"Target");
    // Holds all objects to the end of the test: records are keyed by the internal objects'
    // addresses, which must stay distinct.
    std::vector<ORVObject> objects;
    for (int i = 0; i < 3000; ++i) {
        objects.push_back(targets.NewObject());
    }
    ORVObjectsStatus results;
    for (const ORVObject& object : objects) {
        results.AddStatusTarget(object, ORVStatus(), ORV::Insert);
    }
    // Recorded again after the table grew many times: each finds its own record.
    for (size_t i = 0; i < objects.size(); i += 7) {
        results.AddStatusTarget(objects[i], ORVWarningFromMessage(3049), ORV::Update);
    }
    ASSERT_EQ(results.Get().size(), objects.size());
    size_t i = 0;
    for (const auto& [pair, record] : results.Get()) {
        // The key is the pair of source and target. AddStatusTarget gives no source, so the
        // look-ups below use null as the first part.
        EXPECT_EQ(pair.second, objects[i].GetInternalObjectP());
        EXPECT_EQ(record.action, i % 7 == 0 ? ORV::Update : ORV::Insert);
        ++i;
    }
    const auto found = results.Get().find({nullptr, objects[2999].GetInternalObjectP()});
    ASSERT_NE(found, results.Get().end());
    // A look-up must lead to the very record that iteration reaches at position 2999, not to an
    // equal copy.
    EXPECT_EQ(&found->second, &(results.Get().begin() + 2999)->second);
    // Every record has a target here, so the pair of two nulls is not present and find answers
    // end().
    EXPECT_EQ(results.Get().find({nullptr, nullptr}), results.Get().end());
    results.Clear();
    // Clear has to empty the look-up table along with the records, or this would lead to a record
    // that is gone. The collection can be filled again afterwards and starts from its first
    // position.
    EXPECT_EQ(results.Get().find({nullptr, objects[0].GetInternalObjectP()}), results.Get().end());
    results.AddStatusTarget(objects[1], ORVStatus(), ORV::Insert);
    EXPECT_EQ(results.Get().begin()->first.second, objects[1].GetInternalObjectP());
}

}  // namespace
