#include "ServerUserExit/ORVApplicationInfo.h"

#include "ServerConfig/ServerCfg.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComProperties.h"

using orvcom::ComPtr;

ORVApplicationInfo::ORVApplicationInfo() : systemParameters_(new ORVPropertyCollection) {}

ORVApplicationInfo::~ORVApplicationInfo() = default;

HRESULT ORVApplicationInfo::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVApplicationInfo2,
                                   orvcom::Via<IORVApplicationInfo, IORVApplicationInfo2>,
                                   orvcom::Via<IDispatch, IORVApplicationInfo2>, ISupportErrorInfo>(
        this, riid, ppv);
}

void ORVApplicationInfo::Init(ORVServerSlave* slave, const ServerCfg::Cfg* configuration,
                              const ORVUserExitOwner* owner) {
    slave_ = slave;
    owner_ = owner;
    if (!configuration) {
        return;
    }
    for (const auto& [id, parameter] : configuration->sysParams) {
        KXString name;
        try {
            name = ServerCfg::CfgRecordById(ServerCfg::SysParamTypeTable, parameter->paramNumber).typeName;
        } catch (const ORVStatus&) {
            // A number the type table lacks names nothing a script could ask for.
        }
        if (!name.IsNull()) {
            // The first record of a name stays: the collection keeps names unique.
            systemParameters_->Add(ORVProperty(name, parameter->value, ORVProperty::Read));
        }
    }
}

void ORVApplicationInfo::ReleaseCachedObjects(bool all) {
    sourceAdapterObject_.Reset();
    destinationAdapterObject_.Reset();
    sourceConnectionObject_.Reset();
    destinationConnectionObject_.Reset();
    if (all) {
        systemParametersObject_.Reset();
    }
}

ComPtr<IDispatch> ORVApplicationInfo::GetSourceAdapterObject() {
    if (!sourceAdapterObject_ && owner_) {
        sourceAdapterObject_ = NewAdapterObject(owner_->GetSourceAdapter(), Self());
    }
    return sourceAdapterObject_;
}

ComPtr<IDispatch> ORVApplicationInfo::GetDestinationAdapterObject() {
    if (!destinationAdapterObject_ && owner_) {
        destinationAdapterObject_ = NewAdapterObject(owner_->GetDestinationAdapter(), Self());
    }
    return destinationAdapterObject_;
}

ComPtr<IDispatch> ORVApplicationInfo::GetSourceConnectionObject() {
    if (!sourceConnectionObject_ && owner_) {
        sourceConnectionObject_ =
            NewConnectionObject(owner_->GetSourceConnection(), GetSourceAdapterObject().Get(), Self());
    }
    return sourceConnectionObject_;
}

ComPtr<IDispatch> ORVApplicationInfo::GetDestinationConnectionObject() {
    if (!destinationConnectionObject_ && owner_) {
        destinationConnectionObject_ = NewConnectionObject(owner_->GetDestinationConnection(),
                                                           GetDestinationAdapterObject().Get(), Self());
    }
    return destinationConnectionObject_;
}

HRESULT ORVApplicationInfo::Hand(const ComPtr<IDispatch>& object, IDispatch** out) {
    if (!out) {
        return E_POINTER;
    }
    if (!object) {
        return S_FALSE;
    }
    *out = ComPtr<IDispatch>(object).Detach();
    return S_OK;
}

HRESULT ORVApplicationInfo::get_SourceAdapter(IDispatch** adapter) {
    return adapter ? Hand(GetSourceAdapterObject(), adapter) : E_POINTER;
}

HRESULT ORVApplicationInfo::get_SourceConnection(IDispatch** connection) {
    return connection ? Hand(GetSourceConnectionObject(), connection) : E_POINTER;
}

HRESULT ORVApplicationInfo::get_DestinationAdapter(IDispatch** adapter) {
    return adapter ? Hand(GetDestinationAdapterObject(), adapter) : E_POINTER;
}

HRESULT ORVApplicationInfo::get_DestinationConnection(IDispatch** connection) {
    return connection ? Hand(GetDestinationConnectionObject(), connection) : E_POINTER;
}

HRESULT ORVApplicationInfo::get_SystemParameters(IORVProperties** parameters) {
    if (!parameters) {
        return E_POINTER;
    }
    if (!systemParametersObject_) {
        const HRESULT hr = CDefaultPropertyDelegate::CreatePropertyCollection(Self(), systemParameters_,
                                                                              systemParametersObject_.Put());
        if (FAILED(hr)) {
            return hr;
        }
    }
    *parameters = ComPtr<IORVProperties>(systemParametersObject_).Detach();
    return S_OK;
}
