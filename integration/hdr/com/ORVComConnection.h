// The Connection object over one native connection of an adapter, and the property objects of its
// connect properties.
//
//   Set connection = manager.GetAdapter("OLEDB").NewConnection
//   connection.Properties("Provider") = "Other"               ' the adapter re-evaluates the rest
//   connection.Properties("ConnectionString") = "Driver=SQLite3;Database=shop.db"
//   connection.Open                                           ' with these defaults
//   Set orders = connection.Classes("ORDERS")
//
//   // The host wraps a connection it opened itself; closing it stays the host's business.
//   orvcom::ComPtr<IORVConnection> wrapper;
//   CORVCOMConnection::Factory::CreateInstance({&adapter, native, nullptr, 0}, wrapper.Put());
//
// - States: inactive (no native connection), open (valid), stale (no longer valid). Open is refused
//   only while open (3072); Close, Classes, SchemaType and SetConnectionProperty need an open one
//   (3018). Open with a connect string ignores the defaults; without one (or "") it opens with them.
//   Open's native connection is closed when the object goes; one given by the host never is.
// - The defaults: a private copy of the adapter's connect properties (of the host's connection's
//   properties). Before Open, Properties reads and writes them, and writing a Dynamic one lets the
//   adapter re-evaluate the others (the database adapter's Read and Write bits follow Provider);
//   while open the same property objects read and write the live connection's properties; Close
//   copies those back into the defaults. A property object a client keeps follows wherever its
//   property lives at each call, also after the connection object is gone; 3032 when it is gone.
// - Classes lists the connection's main classes, subclasses and views (its internal classes left
//   out), one class object each; Status is the connection's status collection, emptied by Close and
//   filled by the operations of its transactions. A classes collection a client keeps across Close
//   (or a new Open) answers 3018 from every member but Parent, and so do its class objects.
// - Open, CreateNewDelta and SetConnectionProperty report the accumulated error that the call left
//   (taken and cleared before the call, read after it: the error is process-wide, so one another
//   thread added meanwhile is reported too); a call that produced nothing and left no error answers
//   3023 (Open) or 3011 (CreateNewDelta). A failed Open leaves the object inactive and its
//   defaults unchanged.
// - CreateNewDelta copies each property of the given collection as text (a value that does not
//   change to text answers the conversion's HRESULT and makes nothing): E_INVALIDARG for no
//   collection or a context other than 1 or 2, E_FAIL without a native connection.
// - BeginTransaction(name, AutoCommit) starts a native transaction on the open connection and
//   answers its Transaction object, which reports into this connection's Status; AutoCommit False
//   (the default) rolls back what a released, still active transaction holds, True commits it.
//   3039 when the transaction did not start, the accumulated error when the adapter left one.
// - Services lists the connection's services (its error status when it cannot), one Service object
//   each, made once per open connection.
#pragma once

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "com/ORVComClass.h"
#include "com/ORVComCollection.h"
#include "com/ORVComObject.h"
#include "com/ORVComProperties.h"
#include "com/ORVComStatus.h"
#include "data/ORVCollection.h"

class ORVAdapter;
class ORVConnection;

ORV_LIB_API inline constexpr ORVComErrorSource kConnectionErrors{&IORVConnection2::iid, u"Connection object"};

class ORV_LIB_API CORVCOMConnection : public CORVCComObjectRootEx,
                                      public orvcom::DispatchImpl<IORVConnection2>,
                                      public CORVCOMSupportErrorInfo<IORVConnection2, IORVConnection>,
                                      public CORVCOMReporting<kConnectionErrors> {
public:
    // What the connection object and its property objects share.
    class ORV_LIB_API _ConnectionData {
    public:
        explicit _ConnectionData(ORVAdapter& adapter);
        _ConnectionData(const _ConnectionData&) = delete;
        _ConnectionData& operator=(const _ConnectionData&) = delete;

        // A copy made on first use, assigned into afterwards.
        void SetDefaultProperties(const ORVPropertyCollection& properties);

        void AddRef() const noexcept { ++references_; }
        void Release() const noexcept {
            if (--references_ == 0)
                delete this;
        }

        KXSmartPtr<ORVAdapter> adapter;
        KXSmartPtr<ORVConnection> current;  // null while inactive
        KXSmartPtr<ORVPropertyCollection> defaults;

    private:
        ~_ConnectionData();
        mutable KXSafeCounter references_;
    };

    // One connect property, looked up by name at every call: in the current native connection when
    // there is one (valid or not), else in the defaults.
    class ORV_LIB_API _ConnectionPropertyDelegate
        : public CORVCOMPropertyDelegateBase<_ConnectionPropertyDelegate> {
    public:
        _ConnectionPropertyDelegate(const KXSmartPtr<_ConnectionData>& data, const KXString& name);
        _ConnectionPropertyDelegate(const _ConnectionPropertyDelegate&) = delete;
        _ConnectionPropertyDelegate& operator=(const _ConnectionPropertyDelegate&) = delete;

        const KXString& GetName() const noexcept { return name_; }
        // On the native connection when there is one; else on the default of that name (3032 when
        // gone), after which a Dynamic one has the adapter re-evaluate the defaults.
        ORVStatus SetPropertyValue(const ORVData& value);

    private:
        friend class CORVCOMPropertyDelegateBase<_ConnectionPropertyDelegate>;
        ~_ConnectionPropertyDelegate();
        const ORVProperty& Property() const;

        KXSmartPtr<_ConnectionData> data_;
        KXString name_;
    };

    struct _Context {
        ORVAdapter* adapter = nullptr;
        ORVConnection* connection = nullptr;  // null: a new, inactive connection object of the adapter
        IDispatch* parent = nullptr;
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMConnection, IORVConnection>;

    CORVCOMConnection();
    ~CORVCOMConnection() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    // For the host.
    KXSmartPtr<ORVConnection>& GetCurrentConnection() noexcept { return data_->current; }
    KXSmartPtr<ORVAdapter>& GetAdapter() noexcept { return data_->adapter; }
    KXSmartPtr<ORVPropertyCollection>& GetDefaultPropertiesSP() noexcept { return data_->defaults; }
    // The previous connection is released, not closed.
    void SetCurrentConnection(ORVConnection* connection, bool owned);
    void SetDefaultProperties(const ORVPropertyCollection& properties) {
        data_->SetDefaultProperties(properties);
    }

    HRESULT Open(BSTR connectString) override;
    HRESULT Close() override;
    HRESULT get_Active(VARIANT_BOOL* active) override;
    HRESULT get_Classes(IORVClasses** classes) override;
    HRESULT get_Properties(IORVProperties** properties) override;
    HRESULT BeginTransaction(BSTR name, VARIANT_BOOL autoCommit, IDispatch** transaction) override;
    HRESULT get_Status(IORVStatus** status) override;
    HRESULT get_Services(IORVServices** services) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }
    HRESULT get_SchemaType(BSTR* schemaType) override;
    HRESULT get_HasDeltaSupport(VARIANT_BOOL* supported) override;
    HRESULT CreateNewDelta(IORVProperties* deltaProperties, DeltaContextEnum context,
                           IORVDelta** delta) override;
    HRESULT SetConnectionProperty(BSTR name, VARIANT value) override;

private:
    bool IsOpen() const;
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IORVConnection2*>(this)); }
    // The cached collections, let go when the connection changes.
    void DropCollections();

    KXSmartPtr<_ConnectionData> data_;
    bool owned_ = false;
    CORVCOMStatus::Factory::Object* statusObject_ = nullptr;
    CORVCOMChild<IORVStatus> status_;
    CORVCOMClasses::Factory::Object* classesObject_ = nullptr;
    CORVCOMChild<IORVClasses> classes_;
    CORVCOMChild<IORVProperties2> properties_;
    CORVCOMChild<IORVServices> services_;
};

using CORVCOMConnectionProperty = CORVCOMProperty<CORVCOMConnection::_ConnectionPropertyDelegate>;
using CORVCOMConnectionProperties = CORVCOMPropertyCollection<CORVCOMConnection::_ConnectionPropertyDelegate>;
extern template class CORVCOMStaticCollection<IORVProperties2, CORVCOMConnectionProperty>;
extern template class CORVCOMPropertyCollection<CORVCOMConnection::_ConnectionPropertyDelegate>;
