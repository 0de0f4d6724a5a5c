// The adapter manager over the plug-ins beside the library (the database adapter among them).
#include <algorithm>

#include "ComTestSupport.h"
#include "engine/ORVAdapter.h"

namespace {

using namespace comtest;

// The low word of such a result is a message number of the catalogue: 0x0C09 is 3081. The refusal
// test uses this to look up the expected description from the result itself.
constexpr HRESULT kOutOfRange = static_cast<HRESULT>(0xA0400C09u);     // 3081
constexpr HRESULT kNoSuchAdapter = static_cast<HRESULT>(0xA0400BD5u);  // 3029

// Creates the manager through COM and reads the expected names from the native registry, so the
// tests compare the two views and do not depend on which plug-ins are installed, OLEDB excepted.
struct ManagerFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                                   manager.PutVoid()),
                  S_OK);
        std::vector<KXString> discovered;
        // The order counts too: Item(i) is expected to give names[i - 1].
        ORVAdapter::gGetRegisteredAdapterList(discovered);
        for (const KXString& name : discovered)
            names.emplace_back(name.c_str());
    }
    // Counts from one, as the manager does, and compares the case exactly. An absent name gives
    // names.size() + 1, because find then returns end(): with two names that is 3, a position past
    // the count.
    int32_t Position(std::u16string_view name) const {
        return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
    }
    ComPtr<IAdapterManager> manager;
    std::vector<std::u16string> names;
};

TEST_F(ManagerFixture, ListsThePlugInsBesideTheLibrary) {
    int32_t count = 0;
    ASSERT_EQ(manager->get_Count(&count), S_OK);
    EXPECT_EQ(count, static_cast<int32_t>(names.size()));
    // An absent OLEDB would give count + 1 here and stop the test.
    ASSERT_LE(Position(u"OLEDB"), count) << "the database adapter lies beside the library";
    for (int32_t i = 1; i <= count; ++i) {
        Bstr name;
        ASSERT_EQ(manager->Item(i, name.Put()), S_OK);
        EXPECT_EQ(name.View(), names[static_cast<size_t>(i - 1)]);
    }
    // Both edges of the range 1 to count, and a negative index. Error information left on the
    // thread is taken first, so that what is read after the call belongs to that call.
    for (int32_t outside : {0, count + 1, -1}) {
        (void)TakeErrorInfo();
        Bstr name;
        EXPECT_EQ(manager->Item(outside, name.Put()), kOutOfRange) << outside;
        EXPECT_EQ(name.Get(), nullptr);
        const ErrorText info = TakeErrorInfo();
        EXPECT_EQ(info.source, u"AdapterManager object");
        EXPECT_EQ(info.description, u"The index is out of range, or no item has that name.");
        EXPECT_EQ(info.iid, IAdapterManager::iid);
    }
    ComPtr<IDispatch> parent;
    EXPECT_EQ(manager->get_Parent(parent.Put()), S_OK);
    // The manager is the top of its chain: asking for a parent succeeds and gives none.
    EXPECT_FALSE(parent);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(manager.As(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IAdapterManager::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IORVAdapter::iid), S_FALSE);
}

TEST_F(ManagerFixture, GetsAnAdapterByNameInAnyCaseAndByPosition) {
    ComPtr<IORVAdapter> byName, byPosition;
    // The text is lower case, yet the adapter found reports its name as registered, "OLEDB".
    ASSERT_EQ(manager->GetAdapter(Variant::Str(u"oledb"), byName.Put()), S_OK);
    Bstr name;
    VARIANT_BOOL readable = VARIANT_FALSE, writable = VARIANT_FALSE;
    ASSERT_EQ(byName->get_Name(name.Put()), S_OK);
    ASSERT_EQ(byName->get_Readable(&readable), S_OK);
    ASSERT_EQ(byName->get_Writable(&writable), S_OK);
    EXPECT_EQ(name.View(), u"OLEDB");
    EXPECT_EQ(readable, VARIANT_TRUE);
    EXPECT_EQ(writable, VARIANT_TRUE);

    // An integer of either width: the same native adapter, the one the registry holds.
    ASSERT_EQ(manager->GetAdapter(Variant::I2(static_cast<int16_t>(Position(u"OLEDB"))), byPosition.Put()),
              S_OK);
    ASSERT_EQ(byPosition->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"OLEDB");
    // Two look-ups, by name and by position, must not load the adapter twice, so exactly one
    // loaded instance has this name.
    std::vector<ORVAdapter*> loaded;
    ORVAdapter::gGetAdapterList(loaded);
    ASSERT_EQ(std::count_if(loaded.begin(), loaded.end(),
                            [](ORVAdapter* a) { return a->GetName() == KXString(u"OLEDB"); }),
              1);
    // The count holds while both byName and byPosition are alive. Releasing one earlier, or
    // another holder in the process, would change it.
    EXPECT_EQ(ORVAdapter::gGetInstance(u"OLEDB")->NbRef(), 2u);  // one per adapter object
}

TEST_F(ManagerFixture, RefusesNamesAndIndexesThatNameNoAdapter) {
    // A text that matches nothing gives 3029 and an integer outside the range 3081; a VARIANT of
    // another kind is refused as an argument.
    const struct {
        const char* what;
        Variant index;
        HRESULT expected;
    } rows[] = {
        // "Q4" is the name of the adapter "Kellmarsh", which is not installed.
        {"q4", Variant::Str(u"q4"), kNoSuchAdapter},
        {"unknown name", Variant::Str(u"NoSuchAdapter"), kNoSuchAdapter},
        {"empty name", Variant::Str(u""), kNoSuchAdapter},
        {"position 0", Variant::I4(0), kOutOfRange},
        {"position past the end", Variant::I4(static_cast<int32_t>(names.size()) + 1), kOutOfRange},
        // Neither an integer nor a text: no adapter object without an adapter.
        {"1.5", Variant::R8(1.5), E_INVALIDARG},
        {"Empty", Variant(), E_INVALIDARG},
        {"Null", Variant::Null(), E_INVALIDARG},
        {"an object", Variant::Dispatch(manager.Get()), E_INVALIDARG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        (void)TakeErrorInfo();
        ComPtr<IORVAdapter> adapter;
        EXPECT_EQ(manager->GetAdapter(row.index, adapter.Put()), row.expected);
        EXPECT_FALSE(adapter);
        const ErrorText info = TakeErrorInfo();
        // E_INVALIDARG comes without error information. The other refusals carry the catalogue's
        // text: for 0xA0400BD5 the code is 0x0BD5, message 3029.
        if (row.expected == E_INVALIDARG) {
            EXPECT_FALSE(info.present);
        } else {
            EXPECT_EQ(info.source, u"AdapterManager object");
            EXPECT_EQ(info.description, CatalogueText(HRESULT_CODE(row.expected)));
        }
    }
}

TEST_F(ManagerFixture, AnAdapterObjectKeepsItsManager) {
    ComPtr<IORVAdapter> adapter;
    ASSERT_EQ(manager->GetAdapter(Variant::Str(u"OLEDB"), adapter.Put()), S_OK);
    // Kept for comparison alone. After the Reset below the fixture holds no reference, so the
    // adapter object has to keep the manager alive.
    IAdapterManager* const identity = manager.Get();
    manager.Reset();
    ComPtr<IDispatch> parent;
    ASSERT_EQ(adapter->get_Parent(parent.Put()), S_OK);
    ComPtr<IAdapterManager> same;
    ASSERT_EQ(parent.As(same), S_OK);
    EXPECT_EQ(same.Get(), identity);
    int32_t count = 0;
    EXPECT_EQ(same->get_Count(&count), S_OK);
    EXPECT_EQ(count, static_cast<int32_t>(names.size()));

    ComPtr<IORVConnection> connection;
    EXPECT_EQ(adapter->NewConnection(nullptr), E_POINTER);
}

TEST_F(ManagerFixture, AScriptListsAndGetsAdapters) {
    Script script;
    // m(i) goes through the manager's default member. On Error Resume Next stands after the valid
    // calls, so a failure in those still fails Run, and just the refused 1.5 is passed over.
    ASSERT_TRUE(
        script.Run(u"Set m = CreateObject(\"ORV.AdapterManager\")\n"
                   u"For i = 1 To m.Count\n"
                   u"  If m(i) = \"OLEDB\" Then found = i\n"
                   u"Next\n"
                   u"Set a = m.GetAdapter(\"OleDb\")\n"
                   u"named = a.Name & \" \" & a.Readable\n"
                   u"On Error Resume Next\n"
                   u"Set b = m.GetAdapter(1.5)\n"
                   u"refused = Hex(Err.Number)\n"));
    // CLng makes the result a Long, so lVal is the right field to read whatever subtype the loop
    // variable had.
    EXPECT_EQ(script.Eval(u"CLng(found)").lVal, Position(u"OLEDB"));
    EXPECT_EQ(Text(script.Eval(u"named")), u"OLEDB True");
    // E_INVALIDARG in hexadecimal, the same answer as the row for 1.5 in the table of refusals.
    EXPECT_EQ(Text(script.Eval(u"refused")), u"80070057");
}

}  // namespace
