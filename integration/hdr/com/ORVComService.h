// Services of a connection for scripts: the Service object (one service, from the connection's
// Services), its runs (ServiceInstance objects) and their parameters (Parameter objects, in the
// Parameters collections of both).
//
//   Set s = connection.Services("UPD_USER")
//   Set run = s.CreateInstance()               ' a run with its own copy of the default values
//   run.Parameters("ID") = 7
//   run.Start                                   ' synchronously; Start True asks for a run in the
//   WScript.Echo run.State                      ' background, which an adapter may refuse
//
//   // The host shows parameters of its own to a script.
//   orvcom::ComPtr<IORVParameters> shown;
//   CORVCOMParameter::NewCollection(parameters, names, nullptr, shown.Put());
//
// - A service reads its description (Async, DefaultParameters) once, when it is made; a connection
//   that describes none gives Async False and no parameters. DefaultParameters is one collection
//   object, made on first read; writing a default changes what later runs start from.
// - CreateInstance asks the connection for a new run each time and copies the current defaults into
//   it: runs never share values. A refusal answers the connection's error (3033 when it gave no run
//   and no reason). Start and Stop answer the run's error status; State maps the native state one to
//   one (E_FAIL for an unknown one).
// - A parameter object finds its parameter by name at every call, so it follows its holder; a name
//   that left the holder answers the values of the invalid parameter (Name "__InvalidParameter",
//   Undefined, Direction 1), and writing it answers 3032. Value converts as the model's values do
//   (an object-typed value gives a data object, Nothing when there is none; 3062 for a value without
//   a VARIANT form; DISP_E_BADVARTYPE for a VARIANT without a data-model form). Direction keeps the
//   optional bit 8 and the directions 1 to 4; any other native direction adds nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "KXSmartPtr.h"
#include "KXString.h"
#include "com/ORVComCollection.h"
#include "com/ORVComObject.h"
#include "data/ORVCollection.h"
#include "model/ORVService.h"

class ORVConnection;

ORV_LIB_API inline constexpr ORVComErrorSource kServiceErrors{&IORVService::iid, u"Service object"};
ORV_LIB_API inline constexpr ORVComErrorSource kServiceInstanceErrors{&IORVServiceInstance::iid,
                                                                      u"ServiceInstance object"};
ORV_LIB_API inline constexpr ORVComErrorSource kParameterErrors{&IORVParameter::iid, u"Parameter object"};

class ORV_LIB_API CORVCOMParameter : public CORVCComObjectRootEx,
                                     public orvcom::DispatchImpl<IORVParameter>,
                                     public CORVCOMReporting<kParameterErrors> {
public:
    // A parameter by name in its holder: a collection, or the parameters of a run (held).
    struct _Context {
        KXSmartPtr<ORVParameterCollection> holder;
        KXSmartPtr<ORVService> run;
        KXString name;

        ORVParameterCollection& Parameters() const { return run.IsNull() ? *holder : run->Parameters(); }
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMParameter, IORVParameter>;

    // A Parameters collection of the named parameters of `holder` (the exported factory the host
    // uses), holding `parent` (may be null) as its parent.
    static HRESULT NewCollection(const KXSmartPtr<ORVParameterCollection>& holder, const std::vector<KXString>& names,
                                 IDispatch* parent, IORVParameters** out);

    CORVCOMParameter();
    ~CORVCOMParameter() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Type(DataTypeEnum* type) override;
    HRESULT get_Direction(int32_t* direction) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

    // The Direction of a native direction.
    static int32_t DirectionOf(int32_t nativeDirection) noexcept;

private:
    _Context context_;
};

using CORVCOMParameters = CORVCOMStaticCollection<IORVParameters, CORVCOMParameter>;
extern template class CORVCOMStaticCollection<IORVParameters, CORVCOMParameter>;

class ORV_LIB_API CORVCOMServiceInstance : public CORVCComObjectRootEx,
                                           public orvcom::DispatchImpl<IORVServiceInstance>,
                                           public CORVCOMReporting<kServiceInstanceErrors> {
public:
    struct _Context {
        KXSmartPtr<ORVService> run;
        const ORVParameterCollection* defaults = nullptr;  // copied into the run
        IDispatch* parent = nullptr;                      // the service object, held
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMServiceInstance, IORVServiceInstance>;

    CORVCOMServiceInstance();
    ~CORVCOMServiceInstance() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_State(ServiceStateEnum* state) override;
    HRESULT Start(VARIANT_BOOL asynchronous) override;
    HRESULT Stop() override;
    HRESULT get_Parameters(IORVParameters** parameters) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

private:
    KXSmartPtr<ORVService> run_;
    CORVCOMChild<IORVParameters> parameters_;
};

class ORV_LIB_API CORVCOMService : public CORVCComObjectRootEx,
                                   public orvcom::DispatchImpl<IORVService>,
                                   public CORVCOMReporting<kServiceErrors> {
public:
    // Its creator (the Services collection) sets the parent.
    struct _Context {
        KXSmartPtr<ORVConnection> connection;
        KXString name;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMService, IORVService>;

    CORVCOMService();
    ~CORVCOMService() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Async(VARIANT_BOOL* async) override;
    HRESULT CreateInstance(IORVServiceInstance** instance) override;
    HRESULT get_DefaultParameters(IORVParameters** parameters) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

private:
    KXSmartPtr<ORVConnection> connection_;
    KXString name_;
    KXSmartPtr<ORVParameterCollection> defaults_;
    bool async_ = false;
    CORVCOMChild<IORVParameters> defaultParameters_;
};

using CORVCOMServices = CORVCOMStaticCollection<IORVServices, CORVCOMService>;
extern template class CORVCOMStaticCollection<IORVServices, CORVCOMService>;
