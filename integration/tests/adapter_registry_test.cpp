// The adapter registry, plug-ins made into adapters on first use, and the adapters' property sets.
// Cases that load plug-ins run in a child with a copy of the library in a folder of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXSmartPtr.h"
#include "PluginFiles.h"
#include "TestFolder.h"
#include "WinModulePath.h"
#include "engine/ORVAdapter.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVView.h"

namespace {

using plugintest::LibraryFolder;
using plugintest::LibraryPath;
using plugintest::MarksLine;

// Adds only a public constructor; it stands for an adapter that no plug-in made and that has no
// property sets.
class NamedAdapter : public ORVAdapter {
public:
    explicit NamedAdapter(const KXString& name) : ORVAdapter(name) {}
};

// An adapter with adapter, connect and delta properties.
class PropertyAdapter : public ORVAdapter {
public:
    PropertyAdapter() : ORVAdapter(u"PropertyTest") {
        // One property that can be written and one that can only be read, so that setting both
        // gives one success and one failure. The connect and delta sets start empty.
        adapter_.Add(ORVProperty(u"Timeout", ORVData(30), ORVProperty::Read | ORVProperty::Write));
        adapter_.Add(ORVProperty(u"Fixed", ORVData(1), ORVProperty::Read));
    }
    // Public so that a test can change a set directly, as with delta_.SetEditable(false).
    ORVPropertyCollection adapter_;
    ORVPropertyCollection connect_;
    ORVPropertyCollection delta_;
    using ORVAdapter::vAddConnectProperty;
    using ORVAdapter::vAddDeltaProperty;
    using ORVAdapter::vDelConnectProperty;
    using ORVAdapter::vDelDeltaProperty;
    using ORVAdapter::vSetConnectProperties;
    using ORVAdapter::vSetDeltaProperties;

private:
    // The property methods of the base class work on whatever collection these overrides return,
    // in a const and a changeable form for each of the three sets. An adapter that overrides none
    // of them, such as BareAdapter, answers 3011.
    const ORVPropertyCollection* vInternalGetAdapterProperties() const override { return &adapter_; }
    ORVPropertyCollection* vInternalGetAdapterProperties() override { return &adapter_; }
    const ORVPropertyCollection* vInternalGetConnectProperties() const override { return &connect_; }
    ORVPropertyCollection* vInternalGetConnectProperties() override { return &connect_; }
    const ORVPropertyCollection* vInternalGetDeltaProperties() const override { return &delta_; }
    ORVPropertyCollection* vInternalGetDeltaProperties() override { return &delta_; }
};

// Makes the same base methods callable as PropertyAdapter does, but provides no sets behind them.
class BareAdapter : public NamedAdapter {
public:
    BareAdapter() : NamedAdapter(u"Bare") {}
    using ORVAdapter::vAddConnectProperty;
    using ORVAdapter::vAddDeltaProperty;
    using ORVAdapter::vDelConnectProperty;
    using ORVAdapter::vDelDeltaProperty;
    using ORVAdapter::vSetConnectProperties;
    using ORVAdapter::vSetDeltaProperties;
};

// Counts entries in the list of registered adapters instead of looking the name up, because a
// look-up returns one adapter and would hide a second entry whose name differs only in case.
int CountNamed(const char16_t* name) {
    std::vector<KXString> names;
    ORVAdapter::gGetAdapterList(names);
    int count = 0;
    for (const KXString& registered : names) {
        count += ORVNoCaseEqual(registered, name) ? 1 : 0;
    }
    return count;
}

// A manager hook that counts what it sees and may answer the get with 3088 or an adapter.
class ManagerHook : public ORVAdapterManagerUE {
public:
    bool handle = false;
    // Not owned: whoever sets it keeps the adapter alive for as long as names are looked up
    // through this hook. It works independently of `handle`.
    ORVAdapter* supply = nullptr;
    int before = 0, after = 0, beforeDelete = 0, afterDelete = 0;
    void OnBeforeGetAdapter(ORVStatus& status, const KXString&, ORVAdapter*& adapter) override {
        ++before;
        if (handle) {
            status.Add(ORVErrorFromMessage(ORVStatusNumber::HookHandled));
        }
        if (supply) {
            adapter = supply;
        }
    }
    void OnAfterGetAdapter(ORVStatus&, const KXString&, ORVAdapter*&) override { ++after; }
    void OnBeforeDeleteAdapter(ORVStatus&, ORVAdapter*) override { ++beforeDelete; }
    void OnAfterDeleteAdapter(ORVStatus& status, ORVAdapter*) override {
        ++afterDelete;
        // Answers 3088 after each delete so that a test can check that this status does not end up
        // in the accumulated error.
        status.Add(ORVErrorFromMessage(ORVStatusNumber::HookHandled));
    }
};

// "<severity> <number>" of the accumulated error, taken.
std::string TakeError() {
    // Takes the error, so a second call straight after gives "OK". A fatal status gives text such
    // as "Fatal 3014"; any other that is not OK is written as "Error" and its number.
    const ORVStatus error = ORVAdapter::gGetError(true);
    if (error.IsOk()) {
        return "OK";
    }
    return std::string(error.IsFatal() ? "Fatal " : "Error ") + std::to_string(error.GetVal());
}

}  // namespace

TEST(AdapterRegistry, NamesThatDifferInCaseLeaveOneEntryTheLatest) {
    // Constructing an adapter is enough to register it; the second one, with the same name in
    // capitals, takes over the entry of the first.
    KXSmartPtr<ORVAdapter> first(new NamedAdapter(u"Abc"));
    KXSmartPtr<ORVAdapter> second(new NamedAdapter(u"ABC"));
    EXPECT_EQ(CountNamed(u"abc"), 1);
    EXPECT_EQ(ORVAdapter::gGetInstance(u"abc"), second.GetPtr());
    EXPECT_EQ(ORVAdapter::gGetInstance(u"aBc"), second.GetPtr());
    // The replaced one going leaves the entry of the other.
    first = nullptr;
    // Had the first adapter removed the entry by name alone when it went, this look-up would no
    // longer find the second.
    EXPECT_EQ(ORVAdapter::gGetInstance(u"ABC"), second.GetPtr());
    second = nullptr;
    // Emptied before the look-up, so that TakeError below reports only what the look-up itself
    // adds.
    ORVAdapter::gGetError(true);
    EXPECT_EQ(ORVAdapter::gGetInstance(u"abc"), nullptr);
    EXPECT_EQ(TakeError(), "OK");  // no plug-in of that name: no status of its own
    EXPECT_EQ(CountNamed(u"abc"), 0);
}

TEST(AdapterRegistry, OldNamesFindTheirAdapters) {
    KXSmartPtr<ORVAdapter> kellmarsh(new NamedAdapter(u"Kellmarsh"));
    KXSmartPtr<ORVAdapter> datacourt(new NamedAdapter(u"Datacourt"));
    // "Q4" and "DATACOURT211" are not registered by anyone here; the look-up leads them, in either
    // case, to the adapters with the present names.
    EXPECT_EQ(ORVAdapter::gGetInstance(u"Q4"), kellmarsh.GetPtr());
    EXPECT_EQ(ORVAdapter::gGetInstance(u"q4"), kellmarsh.GetPtr());
    EXPECT_EQ(ORVAdapter::gGetInstance(u"DATACOURT211"), datacourt.GetPtr());
    std::vector<ORVAdapter*> adapters;
    ORVAdapter::gGetAdapterList(adapters);
    // Old names are no entries of their own. The registry belongs to the process, so this count
    // also relies on other tests having let their adapters go.
    EXPECT_EQ(adapters.size(), 2u);
}

TEST(AdapterRegistry, ManagerHooksTakePartInGettingAnUnregisteredName) {
    ManagerHook hook;
    // The hook is on the stack and the manager outlives it, hence the UnAdvise at the end of the
    // test.
    ORVAdapter::gGetManager().Advise(&hook);
    ORVAdapter::gGetError(true);
    // A registered name fires no hook.
    KXSmartPtr<ORVAdapter> known(new NamedAdapter(u"Known"));
    EXPECT_EQ(ORVAdapter::gGetInstance(u"known"), known.GetPtr());
    EXPECT_EQ(hook.before, 0);

    hook.handle = true;
    // The hook handles the get but supplies nothing, so the answer is null. The after hook does
    // not fire in this case, unlike for a handled open of a connection.
    EXPECT_EQ(ORVAdapter::gGetInstance(u"Elsewhere"), nullptr);
    EXPECT_EQ(hook.before, 1);
    EXPECT_EQ(hook.after, 0);
    EXPECT_EQ(TakeError(), "OK");  // the 3088 never leaves

    hook.handle = false;
    hook.supply = known.GetPtr();
    // The hook's adapter is returned for the name asked for, although its own name is another.
    // This time the before hook did not handle the get, so the after hook fires.
    EXPECT_EQ(ORVAdapter::gGetInstance(u"Elsewhere"), known.GetPtr());
    EXPECT_EQ(hook.after, 1);
    // Adapters that no plug-in made fire no delete hooks.
    known = nullptr;
    EXPECT_EQ(hook.beforeDelete, 0);
    ORVAdapter::gGetManager().UnAdvise(&hook);
}

TEST(AdapterProperties, AnAdapterWithoutSetsAnswers3011AndEmptyGets) {
    KXSmartPtr<BareAdapter> adapter(new BareAdapter);
    ORVPropertyCollection some;
    // One property, so that the calls that set a whole collection have something to set.
    some.Add(ORVProperty(u"A", ORVData(1), ORVProperty::Read | ORVProperty::Write));
    const ORVProperty property(u"A", ORVData(1), ORVProperty::Read | ORVProperty::Write);
    // Add, delete, set all and set one, for each of the three sets: twelve calls that must all
    // fail alike.
    const ORVStatus answers[] = {
        adapter->vAddAdapterProperty(property),     adapter->vDelAdapterProperty(u"A"),
        adapter->vSetAdapterProperties(some),       adapter->vSetAdapterProperty(u"A", ORVData(2)),
        adapter->vAddConnectProperty(property),     adapter->vDelConnectProperty(u"A"),
        adapter->vSetConnectProperties(some),       adapter->vSetConnectProperty(u"A", ORVData(2)),
        adapter->vAddDeltaProperty(property),       adapter->vDelDeltaProperty(u"A"),
        adapter->vSetDeltaProperties(some),         adapter->vSetDeltaProperty(u"A", ORVData(2)),
    };
    for (const ORVStatus& answer : answers) {
        EXPECT_TRUE(answer.IsError());
        EXPECT_EQ(answer.GetVal(), 3011);
    }
    EXPECT_TRUE(adapter->vGetAdapterProperties().empty());
    EXPECT_TRUE(adapter->vGetConnectProperties().empty());
    EXPECT_TRUE(adapter->vGetDeltaProperties().empty());
    // Compares addresses: a property that is not found is answered with a reference to the one
    // shared invalid element, so callers can recognise it without a status.
    EXPECT_EQ(&adapter->vGetAdapterProperty(u"A"), &ORVProperty::gInvalidElement());
    EXPECT_EQ(&adapter->vGetConnectProperty(u"A"), &ORVProperty::gInvalidElement());
    EXPECT_EQ(&adapter->vGetDeltaProperty(u"A"), &ORVProperty::gInvalidElement());
    ORVPropertyCollection filled;
    // Evaluating the connect properties is no change to a set, and it succeeds even where there is
    // none.
    EXPECT_TRUE(adapter->vEvalConnectProperties(filled).IsOk());
}

TEST(AdapterProperties, TheSetsOfAPluginFollowTheCollectionRules) {
    KXSmartPtr<PropertyAdapter> adapter(new PropertyAdapter);
    const ORVProperty timeout(u"TIMEOUT", ORVData(5), ORVProperty::Read | ORVProperty::Write);
    // "TIMEOUT" is the present "Timeout" to the collection, so the add fails with 3048 instead of
    // making a second entry.
    EXPECT_EQ(adapter->vAddAdapterProperty(timeout).GetVal(), 3048);
    EXPECT_EQ(adapter->vDelAdapterProperty(u"Missing").GetVal(), 3032);
    EXPECT_TRUE(adapter->vSetAdapterProperty(u"timeout", ORVData(45)).IsOk());
    EXPECT_EQ(adapter->vGetAdapterProperty(u"TimeOut").Value().AsInteger(), 45);
    // A missing one is added, readable and writable, with no caption.
    EXPECT_TRUE(adapter->vSetAdapterProperty(u"Schema", ORVData(u"dbo")).IsOk());
    const ORVProperty& schema = adapter->vGetAdapterProperty(u"schema");
    EXPECT_EQ(schema.GetType(), ORVProperty::Read | ORVProperty::Write);
    EXPECT_EQ(schema.Value().AsString().AsUTF8(), "dbo");
    // Timeout, Fixed and the added Schema.
    EXPECT_EQ(adapter->vGetAdapterProperties().size(), 3u);

    // Set all goes on after a failure and gathers them.
    ORVPropertyCollection values;
    // Marked writable here, yet the set fails: what counts is the adapter's own Fixed, which is
    // read-only. It is added before Timeout so that there is something left to set after the
    // failure.
    values.Add(ORVProperty(u"Fixed", ORVData(2), ORVProperty::Read | ORVProperty::Write));
    values.Add(ORVProperty(u"Timeout", ORVData(60), ORVProperty::Read | ORVProperty::Write));
    const ORVStatus all = adapter->vSetAdapterProperties(values);
    EXPECT_EQ(all.GetVal(), 3053);
    EXPECT_EQ(adapter->vGetAdapterProperty(u"Timeout").Value().AsInteger(), 60);

    // The connect and delta sets work alike; one that cannot be changed answers 3057.
    EXPECT_TRUE(adapter->vAddConnectProperty(timeout).IsOk());
    EXPECT_TRUE(adapter->vDelConnectProperty(u"timeout").IsOk());
    // The set is empty at this point, and still the delete gives 3057 and not the 3032 of a
    // missing property: whether the set can be changed is checked first.
    adapter->delta_.SetEditable(false);
    EXPECT_EQ(adapter->vAddDeltaProperty(timeout).GetVal(), 3057);
    EXPECT_EQ(adapter->vDelDeltaProperty(u"timeout").GetVal(), 3057);
    EXPECT_EQ(adapter->vSetDeltaProperty(u"timeout", ORVData(1)).GetVal(), 3057);
}

TEST(AdapterViews, ViewsAreCreatedReplacedAndDeletedByName) {
    KXSmartPtr<ORVAdapter> adapter(new NamedAdapter(u"Viewer"));
    // No length is passed with these arrays; the empty string at the end marks where the names
    // stop and must not be left out.
    const KXString names[] = {u"Code", u"Name", KXString()};
    const KXString fewer[] = {u"Code", KXString()};
    ORVAdapter::gGetError(true);
    ORVView* first = adapter->CreateView(u"Customers", u"Shop::Customer", names, nullptr, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ORVAdapter::gGetViewP(u"viewer", u"CUSTOMERS"), first);

    // With the flag a present name fails and leaves the view in place.
    EXPECT_EQ(adapter->CreateView(u"customers", u"Shop::Customer", fewer, nullptr, true), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3045));
    EXPECT_EQ(adapter->GetViewP(u"Customers"), first);
    // Without it the view is replaced.
    ORVView* second = adapter->CreateView(u"customers", u"Shop::Customer", fewer, nullptr, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(adapter->GetViewP(u"Customers"), second);
    // One attribute instead of two shows that the new list of names is in force.
    EXPECT_EQ(second->GetNbAttribute(), 1u);

    // The flag means the opposite of what it does in CreateView: here it demands that the view is
    // already there, so replacing the missing Orders fails with 3069.
    EXPECT_EQ(adapter->ReplaceView(u"Orders", u"Shop::Order", names, nullptr, true), nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3069));
    // Without the flag a missing view is simply created.
    ORVView* orders = ORVAdapter::gReplaceView(u"Viewer", u"Orders", u"Shop::Order", names, nullptr, false);
    ASSERT_NE(orders, nullptr);
    // Now that Orders exists, the same flag lets the replacement through, with one attribute
    // instead of two.
    EXPECT_EQ(ORVAdapter::gReplaceView(u"Viewer", u"orders", u"Shop::Order", fewer, nullptr, true)->GetNbAttribute(),
              1u);

    EXPECT_TRUE(ORVAdapter::gDeleteView(u"viewer", u"ORDERS").IsOk());
    EXPECT_EQ(adapter->GetViewP(u"Orders"), nullptr);
    // Deleting a missing view gives 3069, while a missing adapter gives 3023.
    EXPECT_EQ(adapter->DeleteView(u"Orders").GetVal(), 3069);
    EXPECT_EQ(ORVAdapter::gDeleteView(u"NoSuchAdapter", u"Orders").GetVal(), 3023);
    ORVAdapter::gGetError(true);
    // The views hold their adapter: deleting them lets it go.
    EXPECT_TRUE(adapter->DeleteView(u"Customers").IsOk());
    // Only the smart pointer of this test is left; a view still held somewhere would keep the
    // count higher.
    EXPECT_EQ(adapter->NbRef(), 1u);
}

// ---- Plug-ins ----------------------------------------------------------------------------------------

// Discovers, refuses one get through a hook, then gets FOO twice, lets it go and gets it again.
ORV_CHILD_SCENARIO(plugin_adapter) {
    // Discovery comes first, and the marks are printed right after it, before any get, so that
    // code run by merely listing the plug-ins would show up. Each name is followed by a comma,
    // which makes a single find "FOO,".
    std::vector<KXString> names;
    ORVAdapter::gGetRegisteredAdapterList(names);
    std::string list;
    for (const KXString& name : names) {
        list += name.AsUTF8() + ",";
    }
    std::printf("names=%s\nmarks-discovered=%s\n", list.c_str(), MarksLine().c_str());

    ManagerHook hook;
    // The first get is refused by the hook. The marks printed after it show whether the plug-in
    // was loaded all the same.
    hook.handle = true;
    ORVAdapter::gGetManager().Advise(&hook);
    std::printf("refused=%s\nrefused-error=%s\n", ORVAdapter::gGetInstance(u"foo") ? "adapter" : "null",
                TakeError().c_str());
    std::printf("marks-refused=%s\n", MarksLine().c_str());
    hook.handle = false;

    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"foo");
    if (!adapter) {
        std::printf("error=%s\n", TakeError().c_str());
        return 1;
    }
    // The look-up returns a plain pointer. This takes a reference, and the Release further down
    // drops the last one, which deletes the adapter.
    adapter->AddRef();
    std::printf("name=%s\npath=%s\nsame=%d\n", adapter->GetName().AsUTF8().c_str(),
                adapter->GetDLLPath().AsUTF8().c_str(), ORVAdapter::gGetInstance(u"FOO") == adapter);
    // Two gets reached the before hook, the refused one and the one that made the adapter, and
    // only the latter reached the after hook. The get of "FOO" found the adapter registered and
    // fired neither, hence "2,1".
    std::printf("hooks=%d,%d\n", hook.before, hook.after);
    adapter->Release();
    // ManagerHook answers the delete with 3088, so an "OK" here means that the status was removed.
    std::printf("deleted=%d,%d\ndelete-error=%s\n", hook.beforeDelete, hook.afterDelete, TakeError().c_str());
    // The name is no longer registered, so this get has to ask the plug-in for a new adapter.
    ORVAdapter* again = ORVAdapter::gGetInstance(u"Foo");
    std::printf("again=%s\n", again ? "adapter" : "null");
    if (again) {
        again->AddRef();
        again->Release();
    }
    std::printf("marks=%s\n", MarksLine().c_str());
    ORVAdapter::gGetManager().UnAdvise(&hook);
    return 0;
}

TEST(AdapterPlugins, DiscoveryRunsNoCodeAndTheFirstGetMakesTheAdapter) {
    const LibraryFolder library;
    const TestFolder& folder = library.folder;
    plugintest::CopyInto(folder, "ORVAfoo.so", "ORVAfoo.so");
    plugintest::CopyInto(folder, "ORVAbar.so", "ORVAbar.so");
    // A text file that carries an adapter name but is no library. Neither it, nor the copy below
    // cut to two thirds of its bytes, nor ORVAbar.so may appear among the names.
    folder.Write("ORVAjunk.so", "ORVAdapterName=JUNK\n");
    plugintest::ChangedCopy(folder, "ORVAfoo.so", "ORVAfoo-truncated.so",
                            [](std::string& bytes) { bytes.resize(bytes.size() * 2 / 3); });

    const auto result = library.Run("plugin_adapter");
    // On failure the output of the child is shown, since nothing else tells what happened in it.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("names"), "FOO,");
    EXPECT_EQ(values.at("marks-discovered"), "");
    EXPECT_EQ(values.at("refused"), "null");
    EXPECT_EQ(values.at("refused-error"), "OK");
    EXPECT_EQ(values.at("marks-refused"), "");
    EXPECT_EQ(values.at("name"), "FOO");
    // The whole path of the file in the test's folder, not just its name.
    EXPECT_EQ(values.at("path"), folder.File("ORVAfoo.so"));
    EXPECT_EQ(values.at("same"), "1");
    EXPECT_EQ(values.at("hooks"), "2,1");
    EXPECT_EQ(values.at("deleted"), "1,1");
    EXPECT_EQ(values.at("delete-error"), "OK");
    // Loaded once; asked for a new adapter once the first was gone.
    EXPECT_EQ(values.at("again"), "adapter");
    EXPECT_EQ(values.at("marks"), "load FOO;new FOO;new FOO;");
}

// Gets each adapter name of ADAPTERS in turn and reports the result, the error and its context.
ORV_CHILD_SCENARIO(plugin_failure) {
    // The names are listed while the file is still there, so its plug-in is known. Removing it
    // afterwards makes the later get fail at loading rather than at finding the name.
    if (const char* remove = std::getenv("REMOVE_FILE")) {
        std::vector<KXString> names;
        ORVAdapter::gGetRegisteredAdapterList(names);
        std::filesystem::remove(remove);
    }
    // ADAPTERS has to be set by the caller: a string cannot be made from the null that getenv
    // returns otherwise.
    std::string names = std::getenv("ADAPTERS");
    for (size_t start = 0; start < names.size();) {
        // For "NULL,noexport,FOO" the first end is 4 and the next start 5. After the last name
        // find gives npos, which min turns into the length of the text, so the loop ends.
        const size_t end = std::min(names.find(',', start), names.size());
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        KXString text;
        text.SetFromUTF8(name);
        ORVAdapter* adapter = ORVAdapter::gGetInstance(text);
        // Taken after each get, so that the line of one name does not report the failure of the
        // one before.
        const ORVStatus error = ORVAdapter::gGetError(true);
        std::printf("%s=%s %s %d\n", name.c_str(), adapter ? "adapter" : "null",
                    error.IsFatal() ? "Fatal" : error.IsError() ? "Error" : "OK", error.GetVal());
        for (const char16_t* key : {u"Error", u"ErrorMessage", u"DLL", u"Path"}) {
            if (error.HasContext()) {
                std::printf("%s.%s=%s\n", name.c_str(), KXString(key).AsUTF8().c_str(),
                            error.GetContext(key).AsString().AsUTF8().c_str());
            }
        }
        if (adapter) {
            // Takes and drops the only reference, so the adapter is gone before the marks are
            // printed and its unloading shows in them.
            adapter->AddRef();
            adapter->Release();
        }
        std::printf("%s.marks=%s\n", name.c_str(), MarksLine().c_str());
    }
    return 0;
}

TEST(AdapterPlugins, LoadFailuresAreFatalAndUndoTheDependencies) {
    const LibraryFolder library;
    // The dependency lies in a folder of its own, so it can be found only through the DllPath
    // entry written to ORV23.ini below.
    const TestFolder dependencies;
    plugintest::CopyInto(library.folder, "ORVAnull.so", "ORVAnull.so");
    plugintest::CopyInto(library.folder, "ORVAnoexport.so", "ORVAnoexport.so");
    plugintest::CopyInto(library.folder, "ORVAfoo.so", "ORVAfoo.so");
    plugintest::CopyInto(dependencies, "ORVTestDependency.so", "ORVTestDependency.so");
    library.folder.Write("ORV23.ini", "[DllPath]\nORVTestDependency.so=" + dependencies.Path() + "\n");

    // All three names run in one child, in this order, and the marks add up from one to the next.
    const auto result = library.Run("plugin_failure", {"ADAPTERS=NULL,noexport,FOO",
                                                       "REMOVE_FILE=" + library.folder.File("ORVAfoo.so")});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto values = result.Values();
    // 3015: the plug-in was loaded and asked for an adapter, as "new NULL" in the marks shows, but
    // gave none.
    EXPECT_EQ(values.at("NULL"), "null Fatal 3015");
    // The dependency is loaded before the plug-in that needs it, and unloaded again because the
    // get failed.
    EXPECT_EQ(values.at("NULL.marks"), "load dependency;load NULL;new NULL;unload dependency;");
    EXPECT_EQ(values.at("noexport"), "null Fatal 3013");
    EXPECT_EQ(values.at("FOO"), "null Fatal 3014");
    // The cause as a Windows-style number, in hexadecimal and decimal; 2 stands for a file that
    // was not found.
    EXPECT_EQ(values.at("FOO.Error"), "0x00000002 (2)");
    EXPECT_NE(values.at("FOO.ErrorMessage").find("No such file or directory"), std::string::npos);
    EXPECT_EQ(values.at("FOO.DLL"), library.folder.File("ORVAfoo.so"));
    // DLL holds the file and Path the folder it is in.
    EXPECT_EQ(values.at("FOO.Path"), library.folder.Path());
    EXPECT_EQ(values.at("FOO.marks"), values.at("noexport.marks"));  // nothing of FOO ran
    // Failures of the plug-in itself are reported through the status alone, with nothing written
    // to the error output.
    EXPECT_EQ(result.err, "");
}

TEST(AdapterPlugins, ADependencyThatDoesNotLoadIsReportedUnlessSwitchedOff) {
    // Each round has a fresh library folder, so the settings file of the second cannot affect the
    // first.
    for (const bool reported : {true, false}) {
        const LibraryFolder library;
        plugintest::CopyInto(library.folder, "ORVAlonely.so", "ORVAlonely.so");
        plugintest::CopyInto(library.folder, "ORVTestDependency.so", "ORVTestDependency.so");
        if (!reported) {
            library.folder.Write("ORV23.ini", "[Options]\nMsgBoxOnLoadError=no\n");
        }
        const auto result = library.Run("plugin_failure", {"ADAPTERS=lonely"});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        // A dependency that is missing is not fatal: the adapter is made and no error is left,
        // whether or not the message is switched on.
        EXPECT_EQ(result.Values().at("lonely"), "adapter OK 0");
        // The dependency that loaded goes with the adapter.
        EXPECT_EQ(result.Values().at("lonely.marks"), "load dependency;load LONELY;new LONELY;unload dependency;");
        // The only difference the option makes is this line on the error output.
        EXPECT_EQ(result.err, reported ? "Unable to load 'NoSuchLibrary.so'.\n" : "");
    }
}

ORV_CHILD_SCENARIO(plugin_isolation) {
    // Both are fetched before either is let go, so the two libraries are loaded at the same time.
    ORVAdapter* one = ORVAdapter::gGetInstance(u"iso1");
    ORVAdapter* two = ORVAdapter::gGetInstance(u"iso2");
    std::printf("one=%s\ntwo=%s\n", one ? one->GetName().AsUTF8().c_str() : "null",
                two ? two->GetName().AsUTF8().c_str() : "null");
    // A plug-in that failed to load has printed "null" above and is skipped here.
    for (ORVAdapter* adapter : {one, two}) {
        if (adapter) {
            adapter->AddRef();
            adapter->Release();
        }
    }
    return 0;
}

TEST(AdapterPlugins, TwoPluginsLoadedSideBySideKeepTheirOwnFunctionsAndExportOneName) {
    const LibraryFolder library;
    plugintest::CopyInto(library.folder, "ORVAiso1.so", "ORVAiso1.so");
    plugintest::CopyInto(library.folder, "ORVAiso2.so", "ORVAiso2.so");
    const auto result = library.Run("plugin_isolation");
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // If the second library were bound to the functions of the first, both would report the same
    // name.
    EXPECT_EQ(result.Values().at("one"), "ISO1");
    EXPECT_EQ(result.Values().at("two"), "ISO2");

    // ORVAfoo.so is not copied for this test; the exports are read from the files as built, not
    // from the folder.
    for (const char* file : {"ORVAiso1.so", "ORVAiso2.so", "ORVAfoo.so"}) {
        // Kept in a variable of its own so that the bytes outlast the ElfView that reads them.
        std::string bytes = plugintest::ReadBytes(plugintest::Built(file));
        EXPECT_EQ(plugintest::ElfView{bytes}.Exports(), std::set<std::string>{"DllNewAdapter"}) << file;
    }
}

TEST(AdapterPlugins, FailedLoadsGetWindowsStyleCauses) {
    // No such file is needed: whether it exists is passed to FailureCode as a flag, next to the
    // loader's message.
    const std::string path = "/opt/ORVAx.so";
    struct Case {
        // Whether the plug-in's own file is there, not the library that the message names.
        bool exists;
        std::string text;
        int32_t code;
    };
    // The same "No such file" message has three meanings. With the plug-in missing it gives 2;
    // with the plug-in present and another library named it gives 126, a needed module not found;
    // with the plug-in present and named itself it gives 193, a file in the wrong format. The
    // other format messages give 193 too, and the undefined symbol gives 2 although the file
    // exists.
    const Case cases[] = {
        {false, path + ": cannot open shared object file: No such file or directory", 2},
        {true, "libneeded.so: cannot open shared object file: No such file or directory", 126},
        {true, path + ": cannot open shared object file: No such file or directory", 193},  // other machine
        {true, path + ": invalid ELF header", 193},
        {true, path + ": wrong ELF class: ELFCLASS32", 193},
        {true, path + ": file too short", 193},
        {true, path + ": undefined symbol: Missing", 2},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ORVPlugin::FailureCode(path, test.exists, test.text), test.code) << test.text;
    }
}
