// AdapterManager, the entry object of the library for COM clients, and the Adapter object over one
// native adapter.
//
//   Set manager = CreateObject("ORV.AdapterManager")
//   For i = 1 To manager.Count: WScript.Echo manager(i): Next     ' the installed adapter names
//   Set oledb = manager.GetAdapter("oledb")                      ' by name in any case, or position
//
// - The names are those of the plug-ins discovered when the manager was made (none loaded); a
//   manager made later sees plug-ins installed since.
// - Item and GetAdapter count from 1: 0xA0400C09 (3081) outside 1..Count. GetAdapter by name loads
//   the plug-in of the first name equal without regard to case ("Q4" is "Kellmarsh"); no such name,
//   or a plug-in that makes no adapter, answers 0xA0400BD5 (3029); a failure of the adapter layer
//   answers its status. An index that is neither a 16/32-bit integer nor a text answers E_INVALIDARG.
// - The adapter object holds its manager (Parent) and its native adapter for its whole life.
#pragma once

#include <vector>

#include "KXSmartPtr.h"
#include "com/ORVComObject.h"

class ORVAdapter;

ORV_LIB_API inline constexpr ORVComErrorSource kAdapterManagerErrors{&IAdapterManager::iid,
                                                                     u"AdapterManager object"};
ORV_LIB_API inline constexpr ORVComErrorSource kAdapterErrors{&IORVAdapter::iid, u"Adapter object"};

class ORV_LIB_API CAdapterManager : public CORVCComObjectRoot,
                                    public orvcom::DispatchImpl<IAdapterManager>,
                                    public CORVCOMSupportErrorInfo<IAdapterManager>,
                                    public CORVCOMReporting<kAdapterManagerErrors> {
public:
    CAdapterManager();
    ~CAdapterManager() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT Item(int32_t index, BSTR* name) override;
    HRESULT GetAdapter(VARIANT index, IORVAdapter** adapter) override;
    HRESULT get_Count(int32_t* count) override;
    HRESULT get_Parent(IDispatch** parent) override;

private:
    // The adapter of a registered name (`name` as the caller spelt it), or the failure.
    HRESULT Load(const KXString& name, ORVAdapter** adapter);

    std::vector<KXString> names_;
};

class ORV_LIB_API CORVCOMAdapter : public CORVCComObjectRootEx,
                                   public orvcom::DispatchImpl<IORVAdapter>,
                                   public CORVCOMSupportErrorInfo<IORVAdapter>,
                                   public CORVCOMReporting<kAdapterErrors> {
public:
    struct _Context {
        ORVAdapter* adapter = nullptr;
        IDispatch* parent = nullptr;
        int32_t refType = 0;
    };
    using Factory = CORVCOMFactory<_Context, CORVCOMAdapter, IORVAdapter>;

    CORVCOMAdapter();
    ~CORVCOMAdapter() override;

    HRESULT Init(const _Context& context);
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    ORVAdapter* GetAdapter() const noexcept { return adapter_.GetPtr(); }

    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Writable(VARIANT_BOOL* writable) override;
    HRESULT get_Readable(VARIANT_BOOL* readable) override;
    // A new, inactive connection object of the adapter, holding this object as its parent.
    HRESULT NewConnection(IORVConnection** connection) override;
    HRESULT get_Parent(IDispatch** parent) override { return GetParentTo(parent); }

private:
    KXSmartPtr<ORVAdapter> adapter_;
};
