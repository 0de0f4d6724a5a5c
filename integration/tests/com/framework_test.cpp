// The object frame: parents held by RefType, the factory, the identity cache, error reports and the
// guard around members.
#include <atomic>
#include <functional>
#include <stdexcept>

#include "ComTestSupport.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"

namespace {

using namespace comtest;
using orvcom::QueryInterfaces;
using orvcom::Via;

// Node and ThingWrapper share this count, and the tests compare it with absolute values, so a test
// that leaves an object alive also upsets the counts of the tests that run after it.
std::atomic<int> glbLiveNodes{0};

// The interface id and source text that a report writes into the error information;
// ReportsCarryTheTextAsErrorInformation reads both back.
inline constexpr ORVComErrorSource kNodeErrors{&IORVStaticCollection::iid, u"Node object"};

// A wrapper of the frame over a small interface; its Count throws what its value says.
class Node : public CORVCComObjectRootEx,
             public orvcom::DispatchImpl<IORVStaticCollection>,
             public CORVCOMReporting<kNodeErrors> {
public:
    // The values are negative so that they can share value_ with ordinary counts: 3 or 7 is simply
    // returned by get_Count, while -2 makes it throw. Nothing is 0 and takes the ordinary path
    // too.
    enum Throws : int32_t { Nothing = 0, Standard = -1, Memory = -2, CommFailure = -3, Status = -4 };
    struct _Context {
        IDispatch* parent = nullptr;
        int32_t refType = 0;
        int32_t value = Nothing;
    };
    using Factory = CORVCOMFactory<_Context, Node, IORVStaticCollection>;

    Node() { ++glbLiveNodes; }
    ~Node() override { --glbLiveNodes; }

    // A root node comes without a parent; InitParent is then skipped and refType has no effect.
    HRESULT Init(const _Context& context) {
        if (context.parent)
            InitParent(context.parent, context.refType);
        value_ = context.value;
        return S_OK;
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVStaticCollection, Via<IDispatch, IORVStaticCollection>>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* count) override {
        if (!count)
            return E_POINTER;
        // Everything that throws sits inside the lambda, so Guard can turn the exception into an
        // HRESULT before it reaches the COM caller. Each case raises a different kind of
        // exception, and TheGuardTurnsExceptionsIntoResults lists the result expected for each.
        return Guard([&] {
            switch (value_) {
                case Standard:
                    throw std::runtime_error("the wheel came off");
                case Memory:
                    throw std::bad_alloc();
                case CommFailure:
                    throw ORVCommFailureException();
                case Status:
                    throw ORVErrorAt(__FILE__, __LINE__, 3005, KXString(u"CUSTOMER"));
                default:
                    *count = value_;
                    return S_OK;
            }
        });
    }
    HRESULT get__NewEnum(IUnknown** enumerator) override {
        *enumerator = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

    // A child kept in a member (RefType 1), also handed to the caller.
    HRESULT KeepChild(IORVStaticCollection** out) {
        Factory::Object* made = nullptr;
        // The child gets this node as parent, RefType 1 and a count of 7. CreateInstance hands
        // back the interface for kept_ and also the object itself, because ParentLetGo is called
        // on the class, not on the interface.
        const HRESULT hr = Factory::CreateInstance({this, 1, 7}, kept_.Put(), &made);
        kept = made;
        *out = ComPtr<IORVStaticCollection>(kept_).Detach();
        return hr;
    }
    // Lets the kept child go, as a parent does when it drops a cache.
    void DropChild() {
        // ParentLetGo has to come before the Reset: kept holds no reference of its own, so if
        // kept_ has the last one, the Reset destroys the child and kept points at nothing.
        // KeepChild must have run first, since kept is null until then.
        kept->ParentLetGo();
        kept_.Reset();
    }
    Node* kept = nullptr;

private:
    ComPtr<IORVStaticCollection> kept_;
    int32_t value_ = Nothing;
};

ComPtr<IORVStaticCollection> NewNode(Node::_Context context = {}) {
    ComPtr<IORVStaticCollection> node;
    EXPECT_EQ(Node::Factory::CreateInstance(context, node.Put()), S_OK);
    return node;
}

int32_t CountOf(IORVStaticCollection* node) {
    // -100 is neither a Throws value nor a count the tests store, so a get_Count that succeeds
    // without writing its result shows up in the comparison.
    int32_t count = -100;
    EXPECT_EQ(node->get_Count(&count), S_OK);
    return count;
}

TEST(ComFramework, AHeldRefTypeOneChildKeepsItsReleasedParent) {
    ComPtr<IORVStaticCollection> parent = NewNode();
    ComPtr<IORVStaticCollection> child;
    ASSERT_EQ(static_cast<Node*>(parent.Get())->KeepChild(child.Put()), S_OK);
    EXPECT_EQ(glbLiveNodes.load(), 2);
    // The client's reference to the parent goes, but the client still holds the child, and that
    // keeps the parent alive: both nodes are still counted.
    parent.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 2);
    ComPtr<IDispatch> reached;
    ASSERT_EQ(child->get_Parent(reached.Put()), S_OK);
    EXPECT_TRUE(reached);
    // The parent reference just fetched must go before the child does, or it would keep the parent
    // alive and the final count could not be 0.
    reached.Reset();
    child.Reset();  // both go with the child
    EXPECT_EQ(glbLiveNodes.load(), 0);
}

TEST(ComFramework, AKeptChildThatNobodyHoldsGoesWithItsParent) {
    ComPtr<IORVStaticCollection> parent = NewNode();
    ComPtr<IORVStaticCollection> child;
    ASSERT_EQ(static_cast<Node*>(parent.Get())->KeepChild(child.Put()), S_OK);
    child.Reset();  // the parent's member alone holds it: no cycle
    // The client holds the parent and the parent's kept_ holds the child, so both still live. The
    // child must not hold the parent in this state, or the Reset below would free neither.
    EXPECT_EQ(glbLiveNodes.load(), 2);
    parent.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 0);
}

TEST(ComFramework, AChildLetGoWhileHeldKeepsItsParentUntilItGoes) {
    ComPtr<IORVStaticCollection> parent = NewNode();
    ComPtr<IORVStaticCollection> child;
    ASSERT_EQ(static_cast<Node*>(parent.Get())->KeepChild(child.Put()), S_OK);
    // From here the parent no longer holds the child. The client's reference keeps the child, and
    // the child in turn has to keep the parent once the client's own parent pointer is reset.
    static_cast<Node*>(parent.Get())->DropChild();
    parent.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 2);
    ComPtr<IDispatch> reached;
    ASSERT_EQ(child->get_Parent(reached.Put()), S_OK);
    ComPtr<IORVStaticCollection> same;
    ASSERT_EQ(reached.As(same), S_OK);
    // A default context gives the parent a count of 0, whereas the child would answer 7, so the
    // value also shows that the right node was reached.
    EXPECT_EQ(CountOf(same.Get()), 0);  // alive, not destroyed
    same.Reset();
    reached.Reset();
    child.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 0);
}

TEST(ComFramework, ARefTypeZeroChildKeepsItsParentThroughAddRefAndRelease) {
    ComPtr<IORVStaticCollection> parent = NewNode({nullptr, 0, 3});
    // Unlike in KeepChild, the parent knows nothing of this child, so a child that holds its
    // parent all its life makes no cycle. The counts 3 and 4 tell the two nodes apart.
    ComPtr<IORVStaticCollection> child = NewNode({parent.Get(), 0, 4});
    parent.Reset();
    // Each round takes the child's reference count from 1 to 2 and back to 1. The parent must
    // neither be lost nor gain a lasting reference at that step, however often it is repeated.
    for (int i = 0; i < 1000; ++i) {
        child->AddRef();
        child->Release();
    }
    EXPECT_EQ(glbLiveNodes.load(), 2);
    ComPtr<IDispatch> reached;
    ASSERT_EQ(child->get_Parent(reached.Put()), S_OK);
    ComPtr<IORVStaticCollection> same;
    ASSERT_EQ(reached.As(same), S_OK);
    EXPECT_EQ(CountOf(same.Get()), 3);
    same.Reset();
    reached.Reset();
    child.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 0);
}

TEST(ComFramework, AnObjectLocksTheModuleWhileItLives) {
    // The test compares with the count at its start, so locks that others already hold don't
    // matter.
    const int32_t before = ORVComModule().LockCount();
    ComPtr<IORVStaticCollection> node = NewNode();
    EXPECT_EQ(ORVComModule().LockCount(), before + 1);
    node.Reset();
    EXPECT_EQ(ORVComModule().LockCount(), before);
}

// ---- Identity cache ------------------------------------------------------------------------------

struct Thing {
    int32_t value;
};

class ThingWrapper : public CORVCComObjectRoot, public orvcom::DispatchImpl<IORVStaticCollection> {
public:
    using _Context = const Thing*;
    using Factory = CORVCOMFactory<_Context, ThingWrapper, IDispatch>;
    ThingWrapper() { ++glbLiveNodes; }
    ~ThingWrapper() override { --glbLiveNodes; }
    HRESULT Init(const _Context& thing) {
        thing_ = thing;
        return S_OK;
    }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return QueryInterfaces<IORVStaticCollection, Via<IDispatch, IORVStaticCollection>>(this, riid, ppv);
    }
    HRESULT get_Count(int32_t* count) override {
        *count = thing_->value;
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }

private:
    // Borrowed, not owned: the Thing must outlive the wrapper, which reads it on each get_Count.
    const Thing* thing_ = nullptr;
};

TEST(ComFramework, TheCacheGivesOneNativeObjectOneWrapper) {
    const Thing a{1}, b{2};
    CORVCOMCache<const Thing*, ThingWrapper::Factory> cache;
    ComPtr<IDispatch> first, second, other, found;
    // The address serves both as the cache key and as the context from which the wrapper is made.
    // A second request with the same key must return the first wrapper, not build another.
    ASSERT_EQ(cache.GetInstance(&a, &a, first.Put()), S_OK);
    ASSERT_EQ(cache.GetInstance(&a, &a, second.Put()), S_OK);
    ASSERT_EQ(cache.GetInstance(&b, &b, other.Put()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_NE(first.Get(), other.Get());
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.FindInstance(&b, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), other.Get());

    // The cache keeps its wrappers alive without clients, until it lets them go.
    first.Reset();
    second.Reset();
    other.Reset();
    found.Reset();
    EXPECT_EQ(glbLiveNodes.load(), 2);
    EXPECT_EQ(cache.RemoveFromCache(&a), S_OK);
    // Removing a key that is no longer there is not an error: the answer is S_FALSE, as it is for
    // FindInstance, which also leaves the out pointer null.
    EXPECT_EQ(cache.RemoveFromCache(&a), S_FALSE);
    EXPECT_EQ(cache.FindInstance(&a, found.Put()), S_FALSE);
    EXPECT_FALSE(found);
    EXPECT_EQ(glbLiveNodes.load(), 1);
    cache.ClearCache();
    EXPECT_EQ(glbLiveNodes.load(), 0);
}

// ---- Errors --------------------------------------------------------------------------------------

using NodeReports = CORVCOMReporting<kNodeErrors>;

// Failure codes have the top bit set and don't fit a signed HRESULT without a cast. The low 16
// bits hold the message number: 0x0C09 is 3081, 0x0BEF is 3055 and 0x0BBD is 3005. 0x20400BBD is
// the code for 3005 with the top bit cleared, which makes it a success.
constexpr HRESULT Hr(uint32_t value) {
    return static_cast<HRESULT>(value);
}

TEST(ComFramework, ReportsCarryTheTextAsErrorInformation) {
    const ORVStatus status =
        ORVErrorConditionFuncTech(false, ORV::Error, 3005, "Orders.cpp", 12, u"no CUSTOMER");
    const std::u16string statusText(ORVStatusText(status).c_str());
    struct Row {
        const char* what;
        // A callable rather than a finished result, because building the table must not run the
        // reports: each one has to run in the loop, after the old error information has been taken
        // away. The status they capture by reference outlives the table.
        std::function<HRESULT()> report;
        HRESULT expected;
        std::u16string description;
    };
    const Row rows[] = {
        {"ReportError", [] { return NodeReports::ReportError(3081); }, Hr(0xA0400C09), CatalogueText(3081)},
        {"ReportError1", [] { return NodeReports::ReportError1(3055, u"CUSTOMER"); }, Hr(0xA0400BEF),
         u"The class CUSTOMER is not writable."},
        {"ReportError with a text", [] { return NodeReports::ReportError(u"plain", E_FAIL); }, E_FAIL,
         u"plain"},
        {"ReportStatusError", [&] { return NodeReports::ReportStatusError(status); }, Hr(0xA0400BBD),
         statusText},
        // A success that still carries the status's text.
        {"ReportStatusSuccess", [&] { return NodeReports::ReportStatusSuccess(status); }, Hr(0x20400BBD),
         statusText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        (void)TakeErrorInfo();
        EXPECT_EQ(row.report(), row.expected);
        const ErrorText info = TakeErrorInfo();
        ASSERT_TRUE(info.present);
        EXPECT_EQ(info.description, row.description);
        EXPECT_EQ(info.source, u"Node object");
        EXPECT_EQ(info.iid, IORVStaticCollection::iid);
    }
}

TEST(ComFramework, TheGuardTurnsExceptionsIntoResults) {
    struct Row {
        Node::Throws throws;
        HRESULT expected;
        bool errorInfo;
        std::u16string description;
    };
    // Only the exceptions that bring a text leave error information. Running out of memory and a
    // communication failure are told by the result alone.
    const Row rows[] = {
        {Node::Standard, E_FAIL, true, u"the wheel came off"},
        {Node::Memory, E_OUTOFMEMORY, false, u""},
        {Node::CommFailure, E_FAIL, false, u""},
        {Node::Status, E_FAIL, true, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.throws);
        ComPtr<IORVStaticCollection> node = NewNode({nullptr, 0, row.throws});
        (void)TakeErrorInfo();
        int32_t count = 0;
        EXPECT_EQ(node->get_Count(&count), row.expected);
        const ErrorText info = TakeErrorInfo();
        EXPECT_EQ(info.present, row.errorInfo);
        // The empty description in the Status row is not an expectation; here it is enough that
        // the text contains the inserted name.
        if (row.throws == Node::Status)
            EXPECT_NE(info.description.find(u"CUSTOMER"), std::u16string::npos);
        else
            EXPECT_EQ(info.description, row.description);
    }
}

TEST(ComFramework, ANullOutPointerGivesEPointerAndNoErrorInformation) {
    ComPtr<IAdapterManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_AdapterManager, nullptr, CLSCTX_INPROC_SERVER, IAdapterManager::iid,
                               manager.PutVoid()),
              S_OK);
    (void)TakeErrorInfo();
    EXPECT_EQ(manager->Item(0, nullptr), E_POINTER);  // an index out of range too: the pointer first
    EXPECT_EQ(manager->GetAdapter(Variant::I4(1), nullptr), E_POINTER);
    EXPECT_EQ(manager->get_Count(nullptr), E_POINTER);
    // One check covers the three calls above, since nothing takes the error information between
    // them.
    EXPECT_FALSE(TakeErrorInfo().present);
}

// A property object keeps its bag: Parent never answers a bag that is gone.
TEST(ComFramework, APropertyObjectKeepsItsBagAfterTheBagsLastClientLetGo) {
    const int32_t before = ORVComModule().LockCount();
    ComPtr<IORVDynamicProperties> bag;
    ASSERT_EQ(CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER,
                               IORVDynamicProperties::iid, bag.PutVoid()),
              S_OK);
    ASSERT_EQ(bag->AddNewProperty(Bstr(u"a").Get(), Variant::I4(1), nullptr, 3, Variant::Missing()), S_OK);
    ComPtr<IORVProperty> property;
    ASSERT_EQ(bag->get_Item(Variant::I4(1), property.Put()), S_OK);
    bag.Reset();
    ComPtr<IDispatch> parent;
    ASSERT_EQ(property->get_Parent(parent.Put()), S_OK);
    ComPtr<IORVDynamicProperties> same;
    ASSERT_EQ(parent.As(same), S_OK);
    int32_t count = 0;
    EXPECT_EQ(same->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    same.Reset();
    parent.Reset();
    property.Reset();
    // Back at the starting count, so the bag and its property have both gone and don't keep each
    // other alive.
    EXPECT_EQ(ORVComModule().LockCount(), before);
}

}  // namespace
