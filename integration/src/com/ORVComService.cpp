/*
 * Lets COM clients run the services of a connection. A service object asks its connection in Init
 * for default parameters and the asynchronous flag; its CreateInstance then gets a run from the
 * connection and wraps it in an instance object that starts it, stops it and reports its state.
 * Parameter objects hold a name and the collection or run it belongs to, and look the parameter up
 * again whenever value, type or direction is asked for, so they show the engine's current state.
 * Engine failures reach the client through ReportStatusError.
 */
#include "com/ORVComService.h"

#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"

using orvcom::ComPtr;
using orvcom::QueryInterfaces;
using orvcom::Via;

// Explicit instantiation puts the members of both collection templates into this translation unit.
template class CORVCOMStaticCollection<IORVParameters, CORVCOMParameter>;
template class CORVCOMStaticCollection<IORVServices, CORVCOMService>;

namespace {

// The Parameters collection over every parameter of a holder, in its order, kept by `owner`.
HRESULT KeptParameters(const CORVCOMParameter::_Context& holder, IDispatch* owner,
                       CORVCOMChild<IORVParameters>& kept) {
    // The list of names is fixed when the collection is first built. Later calls return here, so a
    // parameter added afterwards does not appear, while the elements still read their values live.
    if (kept)
        return S_OK;
    CORVCOMParameters::Pairs pairs;
    // Each element takes over the holder's collection and run but gets its own parameter's name;
    // the name in `holder` is not used.
    for (const ORVParameter& parameter : holder.Parameters())
        pairs.emplace_back(CORVCOMParameter::_Context{holder.holder, holder.run, parameter.Name()}, parameter.Name());
    CORVCOMParameters::Factory::Object* made = nullptr;
    IORVParameters* collection = nullptr;
    const HRESULT hr = CORVCOMParameters::Factory::CreateInstance({owner, &pairs}, &collection, &made);
    // Nothing is attached on failure, so the next call tries to build the collection again.
    if (SUCCEEDED(hr))
        kept.Attach(collection, made);
    return hr;
}

}  // namespace

// ---- Parameter -----------------------------------------------------------------------------------

CORVCOMParameter::CORVCOMParameter() = default;
CORVCOMParameter::~CORVCOMParameter() = default;

// Builds a collection over chosen names instead of a holder's full list. The names are not checked
// against the holder here, nor in Init; writing to one the holder lacks fails later, in put_Value,
// with 3032.
HRESULT CORVCOMParameter::NewCollection(const KXSmartPtr<ORVParameterCollection>& holder,
                                        const std::vector<KXString>& names, IDispatch* parent,
                                        IORVParameters** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (holder.IsNull())
        return E_INVALIDARG;
    try {
        CORVCOMParameters::Pairs pairs;
        for (const KXString& name : names)
            pairs.emplace_back(_Context{holder, nullptr, name}, name);
        // Handed out, kept by no parent: it holds its parent itself.
        return CORVCOMParameters::Factory::CreateInstance({parent, &pairs, 0}, out);
    } catch (const std::bad_alloc&) {
        // Building the pairs allocates, and this method does not run under Guard, so running out
        // of memory is turned into an HRESULT here.
        return E_OUTOFMEMORY;
    }
}

// Needs a collection or a run in which to look the name up; one of the two may be null, as it is
// in the contexts built by the services and by NewCollection.
HRESULT CORVCOMParameter::Init(const _Context& context) {
    if (context.holder.IsNull() && context.run.IsNull())
        return E_INVALIDARG;
    context_ = context;
    return S_OK;
}

// IDispatch is answered by way of IORVParameter, the same route as the double cast in get_Value,
// so both lead to the same base.
HRESULT CORVCOMParameter::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVParameter, Via<IDispatch, IORVParameter>>(this, riid, ppv);
}

// Splits the optional flag from the base direction and adds the two up again for COM. OptionalBit
// with Input gives cParamOptional + Input, and ReturnValue alone passes through unchanged. A base
// outside Input to ReturnValue adds nothing, which leaves 0 or just cParamOptional.
int32_t CORVCOMParameter::DirectionOf(int32_t nativeDirection) noexcept {
    int32_t direction = 0;
    if (nativeDirection & ORVParameter::OptionalBit) {
        direction = cParamOptional;
        // The range test below compares the base direction alone, so the flag has to be gone by
        // then.
        nativeDirection &= ~ORVParameter::OptionalBit;
    }
    if (nativeDirection >= ORVParameter::Input && nativeDirection <= ORVParameter::ReturnValue)
        direction += nativeDirection;
    return direction;
}

HRESULT CORVCOMParameter::get_Value(VARIANT* value) {
    if (!value)
        return E_POINTER;
    VariantInit(value);
    return Guard([&] {
        const ORVParameter& parameter = context_.Parameters().Get(context_.name);
        const ORVData held = parameter.Value();
        // The declared type decides here, not the value held: an object parameter without an
        // object answers VT_DISPATCH with a null pointer, whereas an unset parameter of another
        // type answers VT_EMPTY.
        if (parameter.GetType() == ORV::ORVObject) {
            // Nothing for no object, or for one whose class object cannot be found.
            IDispatch* object = nullptr;
            const HRESULT hr = held.GetType() == ORV::ORVObject
                                   ? CORVCOMUtil::CreateDataObject(
                                         held.AsObject(), static_cast<IDispatch*>(static_cast<IORVParameter*>(this)), &object)
                                   : S_OK;
            if (FAILED(hr))
                return hr;
            value->vt = VT_DISPATCH;
            value->pdispVal = object;
            return S_OK;
        }
        // A value never set (the invalid parameter's too) is Empty.
        if (held.GetType() == ORV::Undefined)
            return S_OK;
        return CORVCOMUtil::ORVData2VARIANT(*value, held) ? S_OK : ReportError(3062);
    });
}

HRESULT CORVCOMParameter::put_Value(VARIANT value) {
    return Guard([&] {
        ORVData data;
        if (!CORVCOMUtil::VARIANT2ORVData(data, value))
            return DISP_E_BADVARTYPE;
        // The invalid parameter that stands for a missing name is shared by the process.
        ORVParameter* parameter = context_.Parameters().Find(context_.name);
        if (!parameter)
            return ReportError(3032);
        // The adapter's error is read before the call and again after it, because Set can fail
        // without saying so in its returned status. If both report an error, the returned status
        // wins.
        ORVAdapter::gGetError(true);
        const ORVStatus status = parameter->Set(data);
        if (status.IsError())
            return ReportStatusError(status);
        const ORVStatus failure = ORVAdapter::gGetError(false);
        return failure.IsError() ? ReportStatusError(failure) : S_OK;
    });
}

HRESULT CORVCOMParameter::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(context_.name);
        return S_OK;
    });
}

HRESULT CORVCOMParameter::get_Type(DataTypeEnum* type) {
    if (!type)
        return E_POINTER;
    return Guard([&] {
        *type = CORVCOMUtil::ORVDataType2DataTypeEnum(context_.Parameters().Get(context_.name).GetType());
        return S_OK;
    });
}

HRESULT CORVCOMParameter::get_Direction(int32_t* direction) {
    if (!direction)
        return E_POINTER;
    return Guard([&] {
        *direction = DirectionOf(context_.Parameters().Get(context_.name).GetDirection());
        return S_OK;
    });
}

// ---- Service instance ----------------------------------------------------------------------------

CORVCOMServiceInstance::CORVCOMServiceInstance() = default;
CORVCOMServiceInstance::~CORVCOMServiceInstance() = default;

HRESULT CORVCOMServiceInstance::Init(const _Context& context) {
    if (context.run.IsNull())
        return E_INVALIDARG;
    InitParent(context.parent, context.refType);
    run_ = context.run;
    // Loads the service's defaults into the run before the client gets the instance, so a client
    // that changes no parameter starts with them. With null defaults the run keeps the parameters
    // it came with.
    if (context.defaults)
        run_->Parameters() = *context.defaults;
    return S_OK;
}

HRESULT CORVCOMServiceInstance::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVServiceInstance, Via<IDispatch, IORVServiceInstance>>(this, riid, ppv);
}

HRESULT CORVCOMServiceInstance::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(run_->GetName());
        return S_OK;
    });
}

HRESULT CORVCOMServiceInstance::get_State(ServiceStateEnum* state) {
    if (!state)
        return E_POINTER;
    return Guard([&] {
        const ORV::ServiceState native = run_->GetState();
        // The cast below relies on both enums using the same numbers, so a state outside the known
        // range fails and leaves *state unwritten.
        if (native < ORV::ServiceNotStarted || native > ORV::ServiceKilled)
            return E_FAIL;
        *state = static_cast<ServiceStateEnum>(native);
        return S_OK;
    });
}

HRESULT CORVCOMServiceInstance::Start(VARIANT_BOOL asynchronous) {
    return Guard([&] {
        // Anything but VARIANT_FALSE counts as true, so a caller passing 1 instead of VARIANT_TRUE
        // (-1) still gets an asynchronous start.
        const ORVStatus status = run_->vStart(asynchronous != VARIANT_FALSE);
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMServiceInstance::Stop() {
    return Guard([&] {
        const ORVStatus status = run_->vStop();
        return status.IsError() ? ReportStatusError(status) : S_OK;
    });
}

HRESULT CORVCOMServiceInstance::get_Parameters(IORVParameters** parameters) {
    if (!parameters)
        return E_POINTER;
    *parameters = nullptr;
    return Guard([&] {
        const HRESULT hr = KeptParameters({nullptr, run_, KXString()},
                                          static_cast<IDispatch*>(static_cast<IORVServiceInstance*>(this)),
                                          parameters_);
        return FAILED(hr) ? hr : parameters_.CopyTo(parameters);
    });
}

// ---- Service -------------------------------------------------------------------------------------

CORVCOMService::CORVCOMService() = default;
CORVCOMService::~CORVCOMService() = default;

HRESULT CORVCOMService::Init(const _Context& context) {
    if (context.connection.IsNull())
        return E_INVALIDARG;
    connection_ = context.connection;
    name_ = context.name;
    // Created before the connection is asked, so defaults_ is set even when the description fails;
    // get_DefaultParameters and CreateInstance use it without a check.
    defaults_ = new ORVParameterCollection;
    // A connection that cannot describe the service gives no defaults and a synchronous service.
    bool async = false;
    // The description goes into locals first, so a call that fails halfway leaves neither partial
    // defaults nor a changed async_.
    ORVParameterCollection described;
    if (!connection_->vGetServiceInfo(name_, async, described).IsError()) {
        *defaults_ = described;
        async_ = async;
    }
    return S_OK;
}

HRESULT CORVCOMService::InternalQueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaces<IORVService, Via<IDispatch, IORVService>>(this, riid, ppv);
}

HRESULT CORVCOMService::get_Name(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = nullptr;
    return Guard([&] {
        *name = ORVComNewBstr(name_);
        return S_OK;
    });
}

HRESULT CORVCOMService::get_Async(VARIANT_BOOL* async) {
    if (!async)
        return E_POINTER;
    *async = async_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CORVCOMService::CreateInstance(IORVServiceInstance** instance) {
    if (!instance)
        return E_POINTER;
    *instance = nullptr;
    return Guard([&] {
        ORVAdapter::gGetError(true);
        const KXSmartPtr<ORVService> run = connection_->vCreateServiceInstance(name_);
        if (const ORVStatus failure = ORVAdapter::gGetError(false); failure.IsError())
            return ReportStatusError(failure);
        // A null run without an adapter error still has to fail, since the instance's Init would
        // otherwise reject it with a bare E_INVALIDARG.
        if (run.IsNull())
            return ReportError(3033);
        // The last 0 is the value NewCollection also passes for an object that no parent keeps:
        // the service stores no pointer to the instances it hands out.
        return CORVCOMServiceInstance::Factory::CreateInstance(
            {run, defaults_.GetPtr(), static_cast<IDispatch*>(static_cast<IORVService*>(this)), 0}, instance);
    });
}

HRESULT CORVCOMService::get_DefaultParameters(IORVParameters** parameters) {
    if (!parameters)
        return E_POINTER;
    *parameters = nullptr;
    return Guard([&] {
        // These are the service's own defaults, not a run's. A value written through them reaches
        // instances created later, because CreateInstance passes on the same defaults_; runs that
        // already exist are not loaded again.
        const HRESULT hr = KeptParameters({defaults_, nullptr, KXString()},
                                          static_cast<IDispatch*>(static_cast<IORVService*>(this)),
                                          defaultParameters_);
        return FAILED(hr) ? hr : defaultParameters_.CopyTo(parameters);
    });
}
