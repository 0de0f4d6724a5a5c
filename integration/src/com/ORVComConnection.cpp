/*
 * Exposes a native ORVConnection to COM clients, who open and close it, work with its properties
 * and obtain classes, services, transactions and deltas from it. The current connection and the
 * default properties sit in one shared _ConnectionData, which property items hold too. Init must
 * run first, because it makes that data and the status object the other methods dereference.
 * Collections are built on first request, cached, and dropped when the connection changes. Around
 * several native calls, gGetError(true) drops an older pending error and gGetError(false) then
 * reads the one the call left.
 */
#include "com/ORVComConnection.h"

#include <memory>

#include "com/ORVComClass.h"
#include "com/ORVComDelta.h"
#include "com/ORVComService.h"
#include "com/ORVComTransaction.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVDelta.h"
#include "model/ORVTransaction.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Variant;
using orvcom::Via;

// Explicit instantiations: they make the compiler emit the members of both collection templates in
// this translation unit.
template class CORVCOMStaticCollection<IORVProperties2, CORVCOMConnectionProperty>;
template class CORVCOMPropertyCollection<CORVCOMConnection::_ConnectionPropertyDelegate>;

// ---- Shared data ---------------------------------------------------------------------------------

CORVCOMConnection::_ConnectionData::_ConnectionData(ORVAdapter& owner) : adapter(&owner) {}

CORVCOMConnection::_ConnectionData::~_ConnectionData() = default;

// The first call makes a copy and later ones assign into it, so the defaults stay one and the same
// collection object. Passing that very collection changes nothing.
void CORVCOMConnection::_ConnectionData::SetDefaultProperties(const ORVPropertyCollection& properties) {
    if (defaults.IsNull())
        defaults = new ORVPropertyCollection(properties);
    else if (defaults.GetPtr() != &properties)
        *defaults = properties;
}

// ---- Property delegate ---------------------------------------------------------------------------

CORVCOMConnection::_ConnectionPropertyDelegate::_ConnectionPropertyDelegate(
    const KXSmartPtr<_ConnectionData>& data, const KXString& name)
    : data_(data), name_(name) {}

CORVCOMConnection::_ConnectionPropertyDelegate::~_ConnectionPropertyDelegate() = default;

// Looks the property up by name on every call instead of keeping a pointer. An item fetched while
// the object was closed therefore reads the defaults, and after a successful Open the same item
// reads the connection's value.
const ORVProperty& CORVCOMConnection::_ConnectionPropertyDelegate::Property() const {
    if (!data_->current.IsNull())
        return data_->current->GetConnectionProperty(name_);
    return data_->defaults.IsNull() ? ORVProperty::gInvalidElement() : data_->defaults->Get(name_);
}

// With a current connection the set goes to that connection alone and the defaults stay as they
// are. Without one, only a name already among the defaults can be set; an unknown name gives 3032
// and is not added.
ORVStatus CORVCOMConnection::_ConnectionPropertyDelegate::SetPropertyValue(const ORVData& value) {
    if (!data_->current.IsNull())
        return data_->current->SetConnectionProperty(name_, value);
    ORVProperty* property = data_->defaults.IsNull() ? nullptr : data_->defaults->Find(name_);
    if (!property)
        return ORVErrorAt(__FILE__, __LINE__, 3032);
    // Read before the set, so the flag the property had before the change decides whether the
    // adapter evaluates the whole collection again. A failed set skips that evaluation.
    const bool dynamic = property->IsDynamic();
    ORVStatus status = property->Set(value);
    if (!status.IsError() && dynamic)
        status = data_->adapter->vEvalConnectProperties(*data_->defaults);
    return status;
}

// ---- Connection object ---------------------------------------------------------------------------

CORVCOMConnection::CORVCOMConnection() = default;

CORVCOMConnection::~CORVCOMConnection() {
    DropCollections();
    status_.Reset();
    // What the object opened goes with it; the status has no one left to tell.
    if (owned_ && !data_.IsNull() && !data_->current.IsNull())
        data_->current->Close();
}

// Takes either a connection or an adapter; with both, the connection wins and its own adapter is
// used. With neither, it fails before any state is made.
HRESULT CORVCOMConnection::Init(const _Context& context) {
    ORVAdapter* adapter = context.connection ? &context.connection->GetAdapter() : context.adapter;
    if (!adapter)
        return E_INVALIDARG;
    InitParent(context.parent, context.refType);
    data_ = new _ConnectionData(*adapter);
    if (context.connection) {
        // Not owned: the connection came from outside, so destroying this object leaves it open.
        // An explicit Close call still closes it.
        SetCurrentConnection(context.connection, false);
        data_->SetDefaultProperties(context.connection->GetConnectionProperties());
    } else {
        data_->SetDefaultProperties(adapter->vGetConnectProperties());
    }
    // A status object that already exists is kept, so clients holding it go on seeing this
    // connection's status.
    if (!status_) {
        IORVStatus* status = nullptr;
        const HRESULT hr =
            CORVCOMStatus::Factory::CreateInstance({ORVStatus(), Self()}, &status, &statusObject_);
        if (FAILED(hr))
            return hr;
        status_.Attach(status, statusObject_);
    }
    return S_OK;
}

HRESULT CORVCOMConnection::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVConnection2, Via<IORVConnection, IORVConnection2>,
                           Via<IDispatch, IORVConnection2>, ISupportErrorInfo>(this, riid, ppv);
}

// The two fields change together: owned is true only for a connection that Open made, and the
// destructor closes nothing else. It dereferences data_, which must exist by then.
void CORVCOMConnection::SetCurrentConnection(ORVConnection* connection, bool owned) {
    data_->current = connection;
    owned_ = owned;
}

// Holding a connection is not enough: one that has become invalid while still referenced counts as
// closed. Methods that test only data_->current treat such a stale connection differently.
bool CORVCOMConnection::IsOpen() const {
    return !data_->current.IsNull() && data_->current->IsValid();
}

void CORVCOMConnection::DropCollections() {
    // Its items are the native classes of the connection let go: a client that keeps the collection
    // must never reach them.
    if (classes_)
        classesObject_->Orphan(3018);
    // A plain pointer to the object that classes_ keeps alive. It has to be cleared along with
    // classes_, or the next call would orphan an object that may be gone.
    classesObject_ = nullptr;
    classes_.Reset();
    properties_.Reset();
    services_.Reset();
}

// Replaces the current connection only if it is no longer open; an open one is left untouched and
// 3072 is reported. After a failed attempt the object is inactive, yet its defaults remain for
// another try.
HRESULT CORVCOMConnection::Open(BSTR connectString) {
    return Guard([&] {
        if (IsOpen())
            return ReportError(3072);
        // A stale connection is released, not closed; the collections were made over it.
        SetCurrentConnection(nullptr, false);
        DropCollections();
        const KXString text = ORVComText(connectString);
        ORVAdapter::gGetError(true);
        // A null text opens with the stored default properties; any other text is passed to the
        // adapter in their place, not merged with them.
        KXSmartPtr<ORVConnection> opened(text.IsNull() ? data_->adapter->Open(KXString(u""), *data_->defaults)
                                                       : data_->adapter->Open(KXString(u""), text));
        // Read before the null test, so the adapter's own error takes precedence. The general 3023
        // is left for the case of no connection and no error.
        const ORVStatus failure = ORVAdapter::gGetError(false);
        if (failure.IsError()) {
            // The object stays inactive: nobody would close what the adapter opened.
            if (!opened.IsNull())
                opened->Close();
            return ReportStatusError(failure);
        }
        if (opened.IsNull())
            return ReportError(3023);
        SetCurrentConnection(opened.GetPtr(), true);
        return S_OK;
    });
}

// Returns the object to the inactive state even when the native close fails: the status is kept
// aside, everything is cleared, and only then is the failure reported.
HRESULT CORVCOMConnection::Close() {
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        // This extra reference keeps the connection alive after SetCurrentConnection(nullptr) lets
        // go of the shared one.
        const KXSmartPtr<ORVConnection> closing = data_->current;
        // Saved while the connection is still open, so property items keep showing its values
        // afterwards and an Open without text reuses them.
        data_->SetDefaultProperties(closing->GetConnectionProperties());
        const ORVStatus status = closing->Close();
        SetCurrentConnection(nullptr, false);
        DropCollections();
        statusObject_->SetStatus(ORVStatus());
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMConnection::get_Active(VARIANT_BOOL* active) {
    if (!active)
        return E_POINTER;
    return Guard([&] {
        *active = IsOpen() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CORVCOMConnection::get_Classes(IORVClasses** classes) {
    if (!classes)
        return E_POINTER;
    *classes = nullptr;
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        // Built once per connection: classes added to it later do not show until Open or Close has
        // dropped the cache.
        if (!classes_) {
            std::vector<ORVClass*> listed;
            data_->current->vGetClassList(listed, ORV::cConcreteClasses);
            CORVCOMClasses::Pairs pairs;
            for (ORVClass* listedClass : listed) {
                if (listedClass->vGetType() & ORV::cAllClasses)
                    pairs.emplace_back(listedClass, listedClass->GetName());
            }
            CORVCOMClasses::Factory::Object* made = nullptr;
            IORVClasses* collection = nullptr;
            const HRESULT hr = CORVCOMClasses::Factory::CreateInstance({Self(), &pairs}, &collection, &made);
            if (FAILED(hr))
                return hr;
            classes_.Attach(collection, made);
            classesObject_ = made;
        }
        return classes_.CopyTo(classes);
    });
}

// Works on a closed object too, listing the defaults then. The names are fixed when the collection
// is built, but each item is a delegate that fetches its value when asked, so cached items do not
// hold stale values.
HRESULT CORVCOMConnection::get_Properties(IORVProperties** properties) {
    if (!properties)
        return E_POINTER;
    *properties = nullptr;
    return Guard([&] {
        if (!properties_) {
            const ORVPropertyCollection& listed =
                data_->current.IsNull() ? *data_->defaults : data_->current->GetConnectionProperties();
            CORVCOMConnectionProperties::Base::Pairs pairs;
            pairs.reserve(listed.size());
            for (const ORVProperty& property : listed)
                pairs.emplace_back(new _ConnectionPropertyDelegate(data_, property.Name()), property.Name());
            CORVCOMConnectionProperties::Factory::Object* made = nullptr;
            IORVProperties2* collection = nullptr;
            const HRESULT hr =
                CORVCOMConnectionProperties::Factory::CreateInstance({Self(), &pairs}, &collection, &made);
            if (FAILED(hr))
                return hr;
            properties_.Attach(collection, made);
        }
        return properties_.CopyTo(properties);
    });
}

HRESULT CORVCOMConnection::BeginTransaction(BSTR name, VARIANT_BOOL autoCommit, IDispatch** transaction) {
    if (!transaction)
        return E_POINTER;
    *transaction = nullptr;
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        ORVAdapter::gGetError(true);
        // The flag picks what becomes of the transaction by default. It is compared with
        // VARIANT_FALSE (0), so both VARIANT_TRUE (-1) and a client's plain 1 mean Commit.
        auto native = std::make_unique<ORVTransaction>(ORVComText(name), data_->current.GetPtr(),
                                                       autoCommit != VARIANT_FALSE ? ORV::Commit : ORV::Rollback);
        const ORVStatus failure = ORVAdapter::gGetError(false);
        // The first failure decides the result: the adapter's error, then a transaction that did
        // not become active (3039). The COM object is made only if both tests pass.
        HRESULT hr = failure.IsError() ? ReportStatusError(failure) : !native->IsActive() ? ReportError(3039) : S_OK;
        CORVCOMTransaction::Factory::Object* made = nullptr;
        IORVTransaction* created = nullptr;
        if (SUCCEEDED(hr) &&
            FAILED(CORVCOMTransaction::Factory::CreateInstance({native.get(), Self(), 0}, &created, &made)))
            hr = ReportError(3039);
        if (FAILED(hr)) {
            // Nothing ran in it: whatever its default, it must not commit on the way out.
            if (native->IsActive())
                native->Rollback();
            return hr;
        }
        // Released only now that the COM object exists; on every earlier exit the unique_ptr still
        // deletes the native transaction.
        native.release();
        // The transaction shares the connection's status object instead of having one of its own.
        made->SetStatusObject(statusObject_);
        *transaction = created;
        return S_OK;
    });
}

// Needs no open connection: the status object is made in Init and stays the same through Open and
// Close, which only resets its content.
HRESULT CORVCOMConnection::get_Status(IORVStatus** status) {
    if (!status)
        return E_POINTER;
    return status_.CopyTo(status);
}

HRESULT CORVCOMConnection::get_Services(IORVServices** services) {
    if (!services)
        return E_POINTER;
    *services = nullptr;
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        if (!services_) {
            std::vector<KXString> names;
            // A failed listing returns before anything is cached, so the next call asks the
            // connection again.
            const ORVStatus listed = data_->current->vListService(names);
            if (listed.IsError())
                return ReportStatusError(listed);
            CORVCOMServices::Pairs pairs;
            pairs.reserve(names.size());
            for (const KXString& name : names)
                pairs.emplace_back(CORVCOMService::_Context{data_->current, name}, name);
            CORVCOMServices::Factory::Object* made = nullptr;
            IORVServices* collection = nullptr;
            const HRESULT hr = CORVCOMServices::Factory::CreateInstance({Self(), &pairs}, &collection, &made);
            if (FAILED(hr))
                return hr;
            services_.Attach(collection, made);
        }
        return services_.CopyTo(services);
    });
}

HRESULT CORVCOMConnection::get_SchemaType(BSTR* schemaType) {
    if (!schemaType)
        return E_POINTER;
    *schemaType = nullptr;
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        *schemaType = ORVComNewBstr(data_->current->GetSchemaType());
        return S_OK;
    });
}

// Without a connection the answer is VARIANT_FALSE, not the 3018 that other members report, so
// clients can ask at any time.
HRESULT CORVCOMConnection::get_HasDeltaSupport(VARIANT_BOOL* supported) {
    if (!supported)
        return E_POINTER;
    return Guard([&] {
        *supported =
            !data_->current.IsNull() && data_->current->vHasDeltaSupport() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// Copies the COM properties into a native collection, then asks the connection for a delta built
// from them. The first item that cannot be read, converted or added ends the call, with *delta
// still null.
HRESULT CORVCOMConnection::CreateNewDelta(IORVProperties* deltaProperties, DeltaContextEnum context,
                                          IORVDelta** delta) {
    if (!delta)
        return E_POINTER;
    *delta = nullptr;
    if (!deltaProperties)
        return E_INVALIDARG;
    return Guard([&] {
        if (data_->current.IsNull())
            return E_FAIL;
        // Other values must stop here, because the mapping further down turns everything except
        // cResync into NetChange.
        if (context != cResync && context != cNetChange)
            return E_INVALIDARG;
        ORVPropertyCollection properties;
        int32_t count = 0;
        HRESULT hr = deltaProperties->get_Count(&count);
        if (FAILED(hr))
            return hr;
        // The COM collection counts from 1: with a count of 2 the items read are 1 and 2.
        for (int32_t i = 1; i <= count; ++i) {
            ComPtr<IORVProperty> item;
            hr = deltaProperties->get_Item(Variant::I4(i), item.Put());
            if (FAILED(hr))
                return hr;
            if (!item)
                return E_FAIL;
            orvcom::Bstr name;
            Variant value;
            if (FAILED(hr = item->get_Name(name.Put())) || FAILED(hr = item->get_Value(&value)))
                return hr;
            // A value without a text form is never read as one.
            if (value.vt != VT_BSTR && FAILED(hr = value.ChangeType(VT_BSTR)))
                return hr;
            // Values are stored as text, so a VT_I4 of 12 arrives as "12" with length 2. The
            // length comes from SysStringLen, which keeps any null characters inside a BSTR.
            const ORVStatus added = properties.Add(ORVProperty(
                ORVComText(name.Get()), ORVData(value.bstrVal, SysStringLen(value.bstrVal), ORV::Duplicate),
                ORVProperty::Read | ORVProperty::Write));
            if (added.IsError())
                return ReportStatusError(added);
        }
        ORVAdapter::gGetError(true);
        const KXSmartPtr<ORVDelta> made(data_->current->vGetDelta(
            properties, context == cResync ? ORVConnection::Resync : ORVConnection::NetChange));
        const ORVStatus failure = ORVAdapter::gGetError(false);
        if (failure.IsError())
            return ReportStatusError(failure);
        if (made.IsNull())
            return ReportError(3011);
        return CORVCOMDelta::Factory::CreateInstance({made.GetPtr(), false}, delta);
    });
}

HRESULT CORVCOMConnection::SetConnectionProperty(BSTR name, VARIANT value) {
    return Guard([&] {
        if (!IsOpen())
            return ReportError(3018);
        ORVAdapter::gGetError(true);
        ORVData data;
        if (!CORVCOMUtil::VARIANT2ORVData(data, value))
            return DISP_E_BADVARTYPE;
        // Failure can arrive in two ways, as the returned status or as the adapter's pending
        // error, and both are checked before the call counts as a success.
        const ORVStatus status = data_->current->SetConnectionProperty(ORVComText(name), data);
        if (status.IsError())
            return ReportStatusError(status);
        const ORVStatus failure = ORVAdapter::gGetError(false);
        if (failure.IsError())
            return ReportStatusError(failure);
        // Dropped so that the next get_Properties lists the connection's properties afresh. A
        // collection a client already holds stays usable, as its items look values up by name.
        properties_.Reset();
        return S_OK;
    });
}
