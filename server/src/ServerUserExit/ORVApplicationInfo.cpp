/*
 * Answers a script's questions about the running action and lets it act on that action: adapters,
 * connections, parameters, output, dates, message texts and deferred actions. Init supplies the
 * slave run, the configuration and the owner, and many answers are read from them at the time of
 * the call. Objects handed to scripts are largely made at first use and kept in members until
 * ReleaseCachedObjects drops them, while SetExecutionContext, SetORVDBConnection and
 * SetCurrentDeferredAction bring in the state of the current call. Many getters answer S_FALSE,
 * leaving the output alone, when there is nothing to tell.
 */
#include "ServerUserExit/ORVApplicationInfo.h"

#include <time.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXTimeZone.h"
#include "KXTimeZoneObsolete.h"
#include "ServerConfig/ORVSlaveRun.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "WinModulePath.h"
#include "com/ORVComConnection.h"
#include "com/ORVComDelta.h"
#include "com/ORVComObject.h"
#include "com/ORVComProperties.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVInstallFolder.h"
#include "message/ORVMessage.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVObject.h"
#include "output/ORVOutStream.h"

using orvcom::ComPtr;

namespace {

// The native connection behind a connection object of this process, or null.
ORVConnection* NativeOf(IDispatch* connectionObject) {
    ComPtr<IORVConnection2> connection;
    if (!connectionObject ||
        FAILED(connectionObject->QueryInterface(IORVConnection2::iid, connection.PutVoid()))) {
        return nullptr;
    }
    // The interface may be implemented by another class, in which case the cast gives null and the
    // object counts as having no native connection.
    auto* object = dynamic_cast<CORVCOMConnection*>(connection.Get());
    return object ? object->GetCurrentConnection().GetPtr() : nullptr;
}

// A new copy for a script, which frees it.
HRESULT HandText(const KXString& text, BSTR* out) {
    if (!out) {
        return E_POINTER;
    }
    *out = SysAllocStringLen(text.c_str(), text.Length());
    // A null string is a failure only if there was text to copy.
    return *out || text.Length() == 0 ? S_OK : E_OUTOFMEMORY;
}

HRESULT HandNumber(int32_t value, int32_t* out) {
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

// The date a script passed; false when it is no date.
bool DateOf(const VARIANT& in, KXDateTime& date) {
    orvcom::Variant converted;
    const VARIANT* value = &in;
    // A date passed by reference has another type value than VT_DATE, so it too goes through the
    // conversion. VARIANT_NOVALUEPROP keeps an object from being turned into a date through its
    // default property.
    if (in.vt != VT_DATE) {
        if (FAILED(VariantChangeType(&converted, &in, VARIANT_NOVALUEPROP, VT_DATE))) {
            return false;
        }
        // value now points into converted, which therefore has to live until the return.
        value = &converted;
    }
    return CORVCOMUtil::VARIANTDate2KXDateTime(date, value->date);
}

// The date moved between the zone and GMT (or local time) as a date VARIANT.
bool ConvertDate(const VARIANT& in, const KXTimeZone& zone, bool toGMT, VARIANT& result) {
    KXDateTime date;
    if (!DateOf(in, date)) {
        return false;
    }
    try {
        const KXDateTime moved = toGMT ? KXTimeZone::ConvertToGMT(zone, date) : KXTimeZone::ConvertToLocal(zone, date);
        orvcom::Variant made;
        if (!CORVCOMUtil::ORVData2VARIANT(made, ORVData(moved))) {
            return false;
        }
        // The old value is cleared once the new one exists, so every way of returning false leaves
        // the caller's result intact.
        VariantClear(&result);
        result = made.Detach();
        return true;
    } catch (const std::exception&) {
        // A date the move takes outside the calendar.
        return false;
    }
}

HRESULT ConvertNumberedZone(const VARIANT& in, int32_t timeZone, bool toGMT, VARIANT* result) {
    if (!result) {
        return E_POINTER;
    }
    // Numbers below 1 name no zone. This function reports an unusable zone or date with S_FALSE,
    // which raises no run-time error in a script; ConvertNamedZone answers the same cases with
    // E_FAIL, which does.
    if (timeZone < 1) {
        return S_FALSE;
    }
    const KXTimeZone& zone = KXTimeZoneObsolete::GetTimeZone(static_cast<KXTimeZoneObsolete::TimeZoneType>(timeZone));
    return ConvertDate(in, zone, toGMT, *result) ? S_OK : S_FALSE;
}

HRESULT ConvertNamedZone(const VARIANT& in, BSTR timeZone, bool toGMT, VARIANT* result) {
    if (!result) {
        return E_POINTER;
    }
    // UTC is just a valid starting value. FromWindowsTimeZoneName has to accept the name before
    // the zone is used.
    KXTimeZone zone = KXTimeZone::GetUTCTimeZone();
    if (!zone.FromWindowsTimeZoneName(ORVComText(timeZone))) {
        return E_FAIL;
    }
    return ConvertDate(in, zone, toGMT, *result) ? S_OK : E_FAIL;
}

// The text through the stream's lock, flushed once it holds what the stream sends at a time.
void PrintLine(ORVOutStream& stream, BSTR text) {
    // Held from the open test to the flush, so that lines printed under this lock by several
    // threads do not mix and the stream's state does not change in between.
    const std::lock_guard<std::recursive_mutex> hold(stream.GetCSection());
    if (!stream.IsOpen()) {
        return;
    }
    stream.SetTechnicalFlag(false);
    stream << ORVComText(text) << u"\n";
    // Short lines stay in the buffer until it has grown to the automatic flush size, so a printed
    // line need not appear at once.
    if (stream.size() >= stream.GetAutoFlushSize()) {
        stream.flush();
    }
}

// A class argument's name: an object's Name, or the value as text.
HRESULT ClassNameOf(const VARIANT& value, KXString& name) {
    // A script variable comes as a reference to a VARIANT; the value behind it is the one to
    // judge.
    const VARIANT* through = (value.vt & VT_BYREF) && (value.vt & ~VT_BYREF) == VT_VARIANT ? value.pvarVal : &value;
    // Without the by-reference bit, an object and a reference to an object take the same branch.
    // The conversion below resolves the reference.
    const VARTYPE type = static_cast<VARTYPE>(through->vt & ~VT_BYREF);
    if (type == VT_DISPATCH || type == VT_UNKNOWN) {
        orvcom::Variant object;
        const HRESULT changed = VariantChangeType(&object, through, 0, VT_UNKNOWN);
        if (FAILED(changed)) {
            return changed;
        }
        // Nothing is a valid argument and gives an empty name, for which AddDeferredAction puts in
        // the class of the running transfer.
        if (!object.punkVal) {
            name = KXString();
            return S_OK;
        }
        ComPtr<IORVClass> cls;
        HRESULT hr = object.punkVal->QueryInterface(IORVClass::iid, cls.PutVoid());
        if (FAILED(hr)) {
            return hr;
        }
        orvcom::Bstr text;
        hr = cls->get_Name(text.Put());
        if (FAILED(hr)) {
            return hr;
        }
        name = ORVComText(text.Get());
        return S_OK;
    }
    orvcom::Variant text;
    // Reached by values that are not objects. One that has no text form, such as an omitted
    // argument, is refused here.
    if (FAILED(VariantChangeType(&text, through, 0, VT_BSTR))) {
        return E_INVALIDARG;
    }
    name = ORVComText(text.bstrVal);
    return S_OK;
}

}  // namespace

// ---- ORVDeferredActionInfo ------------------------------------------------------------------------

HRESULT ORVDeferredActionInfo::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVDeferredActionInfo, orvcom::Via<IDispatch, IORVDeferredActionInfo>,
                                   ISupportErrorInfo>(this, riid, ppv);
}

void ORVDeferredActionInfo::Set(ORVUEActionStatusEnum status, const KXString& note, const KXString& condition) {
    status_ = status;
    note_ = note;
    condition_ = condition;
}

HRESULT ORVDeferredActionInfo::get_Status(ORVUEActionStatusEnum* status) {
    if (!status) {
        return E_POINTER;
    }
    *status = status_;
    return S_OK;
}

HRESULT ORVDeferredActionInfo::get_Note(BSTR* note) {
    return HandText(note_, note);
}

HRESULT ORVDeferredActionInfo::get_Condition(BSTR* condition) {
    return HandText(condition_, condition);
}

// ---- ORVApplicationInfo ---------------------------------------------------------------------------

ORVApplicationInfo::ORVApplicationInfo() : systemParameters_(new ORVPropertyCollection) {}

ORVApplicationInfo::~ORVApplicationInfo() = default;

HRESULT ORVApplicationInfo::InternalQueryInterface(REFIID riid, void** ppv) {
    return orvcom::QueryInterfaces<IORVApplicationInfo2,
                                   orvcom::Via<IORVApplicationInfo, IORVApplicationInfo2>,
                                   orvcom::Via<IDispatch, IORVApplicationInfo2>, ISupportErrorInfo>(
        this, riid, ppv);
}

void ORVApplicationInfo::Init(ORVSlaveRun* slave, const ServerCfg::Cfg* configuration,
                              const ORVUserExitOwner* owner) {
    slave_ = slave;
    owner_ = owner;
    configuration_ = configuration;
    // Without a configuration the slave and the owner are still set, and the system parameters
    // remain an empty collection.
    if (!configuration) {
        return;
    }
    for (const auto& [id, parameter] : configuration->sysParams) {
        // Stays empty when the lookup below throws, and the test after it then skips the
        // parameter.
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
    // The class objects are kept under raw ORVClass pointers, so they must go before those classes
    // do; otherwise a new class at the same address would be given the old object.
    actionClassObjects_.clear();
    sourceAdapterObject_.Reset();
    destinationAdapterObject_.Reset();
    sourceConnectionObject_.Reset();
    destinationConnectionObject_.Reset();
    // With false, the parameter and property objects outlive the call and go on serving scripts.
    // With true they go as well, and the next getter builds them again.
    if (all) {
        systemParametersObject_.Reset();
        couplePropertiesObject_.Reset();
        couplePropertiesCoupleId_ = 0;
        userParametersObject_.Reset();
        // This raw pointer refers to the object released just above. If it stayed set,
        // SetExecutionContext would write into freed memory.
        userParametersBag_ = nullptr;
    }
}

ORVAlgorithm* ORVApplicationInfo::GetAlgorithm() const {
    // An algorithm set directly on this object comes before the one the slave run reports.
    if (algorithm_) {
        return algorithm_;
    }
    return slave_ ? slave_->GetCurrentAlgorithm() : nullptr;
}

const ServerCfg::DataTfrAction* ORVApplicationInfo::CurrentTransferAction() const {
    // The cast gives null for an action of another kind, so that the getters for transfer settings
    // answer S_FALSE during it.
    return slave_ ? dynamic_cast<const ServerCfg::DataTfrAction*>(slave_->GetCurrentAction()) : nullptr;
}

ServerCfg::CompInstCouple* ORVApplicationInfo::CurrentInstanceCouple() const {
    return slave_ ? slave_->GetCurrentInstanceCouple() : nullptr;
}

void ORVApplicationInfo::SetExecutionContext(const KXString& arg, int32_t replayNo, const KXString& replayParam,
                                             const KXSmartPtr<ORVPropertyCollection>& userParameters) {
    arg_ = arg;
    replayNo_ = replayNo;
    replayParam_ = replayParam;
    userParameters_ = userParameters;
    // The bag is refilled in place, so a script that still holds the object sees the new values.
    // If no script has asked for it yet, get_UserParameters fills it later from userParameters_.
    if (userParametersBag_) {
        userParametersBag_->InternalSetValues(userParameters_);
    }
}

HRESULT ORVApplicationInfo::SetORVDBConnection(IORVConnection* repository) {
    if (!repository) {
        return E_INVALIDARG;
    }
    // Dropped before anything can fail: after an error the getter answers E_FAIL instead of
    // showing the properties of an earlier connection.
    repositoryProperties_.Reset();
    ComPtr<IORVProperties> properties;
    HRESULT hr = repository->get_Properties(properties.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IORVDynamicProperties> copy;
    hr = CoCreateInstance(CLSID_DynamicProperties, nullptr, CLSCTX_INPROC_SERVER, IORVDynamicProperties::iid,
                          copy.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    // One copy per action, so that a script reading them makes no call to the main.
    hr = copy->FromProperties(properties.Get());
    if (FAILED(hr)) {
        return hr;
    }
    // Stored when completely filled, so a half-made copy is not seen by a script.
    repositoryProperties_ = copy;
    return S_OK;
}

HRESULT ORVApplicationInfo::SetCurrentDeferredAction(ORVUEActionStatusEnum status, const KXString& condition,
                                                     const KXString& note) {
    // One object serves successive deferred actions, so a reference kept by a script shows the
    // values of the latest one until ClearCurrentDeferredAction is called.
    if (!deferredActionInfo_) {
        orvcom::Object<ORVDeferredActionInfo>* made = nullptr;
        HRESULT hr = orvcom::CreateObject(&made);
        if (FAILED(hr)) {
            return hr;
        }
        hr = made->QueryInterface(IORVDeferredActionInfo::iid, deferredActionObject_.PutVoid());
        if (FAILED(hr)) {
            // No interface holds the object yet, so nothing else would free it.
            delete made;
            return hr;
        }
        // A raw pointer for calling Set; deferredActionObject_ holds the reference that keeps it
        // valid, and the two are set and cleared together.
        deferredActionInfo_ = made;
    }
    // Set takes the note before the condition, the reverse of this method's parameters. Both are
    // KXString, so a swap would compile unnoticed.
    deferredActionInfo_->Set(status, note, condition);
    return S_OK;
}

void ORVApplicationInfo::ClearCurrentDeferredAction() {
    // A script that kept the object retains its last values, because the next deferred action gets
    // a new object.
    deferredActionObject_.Reset();
    deferredActionInfo_ = nullptr;
}

ComPtr<IDispatch> ORVApplicationInfo::GetSourceAdapterObject() {
    // Made at the first request and kept, so repeated requests yield the same object. Without an
    // owner the result is null, which Hand turns into S_FALSE.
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
        // Asking for the adapter object here creates and keeps that one too, so the connection
        // object refers to the same adapter a script gets from SourceAdapter.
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

bool ORVApplicationInfo::GetActionClassObject(ORVClass* cls, ComPtr<IDispatch>& classObject) {
    // Cleared first, so that no object of an earlier call remains when false is returned.
    classObject.Reset();
    ORVConnection* connection = cls ? cls->GetConnectionP() : nullptr;
    if (!connection) {
        return false;
    }
    // A class found here skips the search, and with it the creation of the connection objects.
    if (const auto kept = actionClassObjects_.find(cls); kept != actionClassObjects_.end()) {
        classObject = kept->second;
        return true;
    }
    // The list is built before the loop starts, so both connection objects are created even if the
    // source already matches.
    for (const ComPtr<IDispatch>& candidate : {GetSourceConnectionObject(), GetDestinationConnectionObject()}) {
        if (NativeOf(candidate.Get()) == connection) {
            classObject = GetClassObject(cls, candidate.Get());
            // True means that the class belongs to one of the action's connections; classObject
            // can still be null. A null is not kept, so the next call tries again.
            if (classObject) {
                actionClassObjects_.emplace(cls, classObject);
            }
            return true;
        }
    }
    return false;
}

// Copies the pointer before detaching it: the caller receives a reference of its own and the kept
// object retains its own. For a null object the output is left unwritten and S_FALSE is returned.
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
    // The output pointer is tested first, so a call that cannot receive the object does not create
    // it.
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
    // The object is made once over the collection that Init filled, and later calls hand out
    // further references to it.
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

// ---- Where the script runs ------------------------------------------------------------------------

HRESULT ORVApplicationInfo::get_ProfileName(BSTR* name) {
    const ServerCfg::ProfileAction* profile = slave_ ? slave_->GetCurrentProfile() : nullptr;
    // Outside a profile the script gets the words "No Profile", not an error or an empty text.
    return HandText(profile ? profile->name : KXString(u"No Profile"), name);
}

HRESULT ORVApplicationInfo::get_Verbose(VARIANT_BOOL* verbose) {
    if (!verbose) {
        return E_POINTER;
    }
    *verbose = static_cast<VARIANT_BOOL>(slave_ && OutStream.IsOpen() ? 1 : 0);
    return S_OK;
}

HRESULT ORVApplicationInfo::get_ActionName(BSTR* name) {
    const ServerCfg::Action* action = slave_ ? slave_->GetCurrentAction() : nullptr;
    // Without an action the name is an empty text with S_OK, whereas the adapter and connection
    // names answer S_FALSE.
    return HandText(action ? action->GetName() : KXString(), name);
}

HRESULT ORVApplicationInfo::get_SourceAdapterName(BSTR* name) {
    if (!name) {
        return E_POINTER;
    }
    ORVAdapter* adapter = slave_ && owner_ ? owner_->GetSourceAdapter() : nullptr;
    return adapter ? HandText(adapter->GetName(), name) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_DestinationAdapterName(BSTR* name) {
    if (!name) {
        return E_POINTER;
    }
    ORVAdapter* adapter = slave_ && owner_ ? owner_->GetDestinationAdapter() : nullptr;
    return adapter ? HandText(adapter->GetName(), name) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_SourceConnectionName(BSTR* name) {
    if (!name) {
        return E_POINTER;
    }
    // Needs the owner alone, while the adapter names also require a slave run.
    ORVConnection* connection = owner_ ? owner_->GetSourceConnection() : nullptr;
    return connection ? HandText(connection->GetName(), name) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_DestinationConnectionName(BSTR* name) {
    if (!name) {
        return E_POINTER;
    }
    ORVConnection* connection = owner_ ? owner_->GetDestinationConnection() : nullptr;
    return connection ? HandText(connection->GetName(), name) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_ReadBatchSize(int32_t* size) {
    if (!size) {
        return E_POINTER;
    }
    return slave_ ? HandNumber(slave_->GetReadBatchSize(), size) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_WriteBatchSize(int32_t* size) {
    if (!size) {
        return E_POINTER;
    }
    return slave_ ? HandNumber(slave_->GetWriteBatchSize(), size) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_MatchType(int32_t* type) {
    if (!type) {
        return E_POINTER;
    }
    const ServerCfg::DataTfrAction* transfer = CurrentTransferAction();
    return transfer ? HandNumber(transfer->matchType, type) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_DeleteType(int32_t* type) {
    if (!type) {
        return E_POINTER;
    }
    const ServerCfg::DataTfrAction* transfer = CurrentTransferAction();
    return transfer ? HandNumber(transfer->deleteType, type) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_TransferType(int32_t* type) {
    if (!type) {
        return E_POINTER;
    }
    // The mode of a running algorithm comes before the configured type. Modes 0 to 3 become 1 to
    // 4, so mode 2 is reported as 3, and a mode outside that range is a failure.
    if (const ORVAlgorithm* running = GetAlgorithm()) {
        const int32_t mode = static_cast<int32_t>(running->GetDataTransferMode());
        if (mode < 0 || mode > 3) {
            return E_FAIL;
        }
        return HandNumber(mode + 1, type);
    }
    const ServerCfg::DataTfrAction* transfer = CurrentTransferAction();
    return transfer ? HandNumber(transfer->transferType, type) : S_FALSE;
}

HRESULT ORVApplicationInfo::get_LogLevel(int32_t* level) {
    if (!level) {
        return E_POINTER;
    }
    // Outside an action (a connection hook of OpenConnection) there is no profile to ask.
    const ServerCfg::ProfileAction* profile = slave_ ? slave_->GetCurrentProfile() : nullptr;
    return profile ? HandNumber(profile->logLevelType, level) : S_FALSE;
}

HRESULT ORVApplicationInfo::GetArg(BSTR* arg) {
    return HandText(arg_, arg);
}

HRESULT ORVApplicationInfo::GetReplayNo(int32_t* replayNo) {
    return HandNumber(replayNo_, replayNo);
}

HRESULT ORVApplicationInfo::GetReplayParam(BSTR* replayParam) {
    return HandText(replayParam_, replayParam);
}

HRESULT ORVApplicationInfo::GetORVVersion(BSTR* version) {
    return HandText(u"2.3.0.0", version);
}

HRESULT ORVApplicationInfo::GetServerLanguage(BSTR* language) {
    if (!language) {
        return E_POINTER;
    }
    const std::shared_ptr<ORVMessage> messages = ORVAdapter::GetMessageFile();
    // Without a message file the language is an empty text, not an error.
    return HandText(messages ? messages->GetLanguage() : KXString(), language);
}

HRESULT ORVApplicationInfo::GetAbortExecution(VARIANT_BOOL* abort) {
    if (!abort) {
        return E_POINTER;
    }
    // Without a slave run this fails, so the script stops with an error and does not go on with a
    // flag that was not set.
    if (!slave_) {
        return E_FAIL;
    }
    *abort = slave_->IsAbortRequested() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ORVApplicationInfo::GetORVDirectory(BSTR* directory) {
    if (!directory) {
        return E_POINTER;
    }
    bool developmentTree = false;
    KXString libraryFolder;
    KXString iniPath;
    ORVLocateInstallFolder(ORVAdapter::gGetInstH(), developmentTree, libraryFolder, iniPath);
    KXString folder;
    // A configured folder comes first, with its backslashes turned into slashes; the folder of the
    // executable is the fallback when the ini file or the entry is lacking.
    if (!iniPath.IsNull()) {
        folder = ORVReadIniValue(iniPath, u"ORV", u"ORVDirectory");
        folder.Replace(u"\\", u"/");
    }
    if (folder.IsNull()) {
        folder.SetFromUTF8(orvwin::DirectoryOf(orvwin::ExecutablePath()));
    }
    // The result ends in exactly the slash a script needs to append a name: "C:\ORV" becomes
    // "C:/ORV/". The empty test must come first, as an empty text has no last character to look
    // at.
    if (folder.IsNull() || folder[folder.Length() - 1] != u'/') {
        folder += u"/";
    }
    return HandText(folder, directory);
}

// ---- Parameters and properties --------------------------------------------------------------------

HRESULT ORVApplicationInfo::get_UserParameters(IORVDynamicProperties** parameters) {
    if (!parameters) {
        return E_POINTER;
    }
    if (!userParametersObject_) {
        orvcom::Object<CORVCOMDynamicProperties>* made = nullptr;
        HRESULT hr = orvcom::CreateObject(&made);
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<IORVDynamicProperties> bag;
        hr = made->QueryInterface(IORVDynamicProperties::iid, bag.PutVoid());
        if (FAILED(hr)) {
            delete made;
            return hr;
        }
        // Without user parameters the bag starts from a new empty collection, so a script can work
        // with the object in either case.
        made->InternalSetValues(userParameters_ ? userParameters_ : KXSmartPtr<ORVPropertyCollection>(new ORVPropertyCollection));
        userParametersObject_ = bag;
        // Kept beside the interface so that SetExecutionContext can refill the same object;
        // userParametersObject_ owns it. Both are set after the last step that can fail.
        userParametersBag_ = made;
    }
    *parameters = ComPtr<IORVDynamicProperties>(userParametersObject_).Detach();
    return S_OK;
}

HRESULT ORVApplicationInfo::get_ORVDBConnectionProperties(IORVProperties** properties) {
    if (!properties) {
        return E_POINTER;
    }
    // Fails until SetORVDBConnection has made its copy for the action.
    if (!repositoryProperties_) {
        return E_FAIL;
    }
    return repositoryProperties_->QueryInterface(IORVProperties::iid, reinterpret_cast<void**>(properties));
}

HRESULT ORVApplicationInfo::get_CoupleProperties(IORVProperties** properties) {
    if (!properties) {
        return E_POINTER;
    }
    const ServerCfg::CompInstCouple* couple = CurrentInstanceCouple();
    // 0 stands for no instance couple. It is not served from the kept object, so outside a couple
    // each call builds a new collection, which is empty.
    const int32_t id = couple ? couple->id : 0;
    if (!couplePropertiesObject_ || id == 0 || id != couplePropertiesCoupleId_) {
        // A new collection each time: an object a script still holds keeps the one it shows.
        KXSmartPtr<ORVPropertyCollection> collection(new ORVPropertyCollection);
        if (couple && configuration_) {
            // The order decides: values of the type couple go in first and those of the instance
            // couple replace them by name. If the type has Mode=1 and Limit=5 and the instance has
            // Mode=2, the script sees Mode=2 and Limit=5.
            const KXSmartPtr<ORVPropertyCollection> layers[] = {
                configuration_->GetProperties(u"ORV_CompTypeCouple", couple->typeCouple ? couple->typeCouple->id : 0),
                configuration_->GetProperties(u"ORV_CompInstCouple", id)};
            for (const KXSmartPtr<ORVPropertyCollection>& layer : layers) {
                // No properties are stored for this layer, so the other one stands alone.
                if (!layer) {
                    continue;
                }
                for (const ORVProperty& property : *layer) {
                    if (ORVProperty* held = collection->Find(property.Name())) {
                        *held = property;
                    } else {
                        collection->Add(property);
                    }
                }
            }
        }
        ComPtr<IORVProperties> made;
        const HRESULT hr = CDefaultPropertyDelegate::CreatePropertyCollection(Self(), collection, made.Put());
        if (FAILED(hr)) {
            return hr;
        }
        // Object and id change together and after success, so a failure leaves the earlier pair
        // matching.
        couplePropertiesObject_ = made;
        couplePropertiesCoupleId_ = id;
    }
    *properties = ComPtr<IORVProperties>(couplePropertiesObject_).Detach();
    return S_OK;
}

// ---- Output and the run log -----------------------------------------------------------------------

HRESULT ORVApplicationInfo::Print(BSTR text) {
    // With verbose mode off the text is dropped and the script still gets S_OK. PrintError does
    // not look at the mode.
    if (ORVCurrentVerboseMode != 0) {
        PrintLine(OutStream, text);
    }
    return S_OK;
}

HRESULT ORVApplicationInfo::PrintError(BSTR text) {
    PrintLine(ErrStream, text);
    return S_OK;
}

HRESULT ORVApplicationInfo::LogTransaction(int32_t prmTrnType, int32_t prmStatus, BSTR prmNote, BSTR prmSource,
                                           BSTR prmTarget, int32_t prmCategory) {
    const ServerCfg::ProfileAction* profile = slave_ ? slave_->GetCurrentProfile() : nullptr;
    if (!profile) {
        return S_FALSE;
    }
    // Level type 1 lets statuses from 2 upwards through and level type 0 those from 3; with any
    // other level type nothing is held back. A status below the limit still returns S_OK.
    const int32_t lowest = profile->logLevelType == 1 ? 2 : profile->logLevelType == 0 ? 3 : INT32_MIN;
    if (prmStatus < lowest) {
        return S_OK;
    }
    // The category goes into the top byte above the status: status 3 with category 2 gives
    // 0x02000003. The shift is done unsigned, so a large category does not overflow a signed
    // number, and the status has to fit in the lower 24 bits to stay apart.
    const uint32_t word = static_cast<uint32_t>(prmStatus) | (static_cast<uint32_t>(prmCategory) << 24);
    slave_->LogTransaction(true, time(nullptr), prmTrnType, static_cast<int32_t>(word), ORVComText(prmNote),
                           ORVComText(prmSource), ORVComText(prmTarget));
    // The highest limit above is 3, so a status that counts as an error here has passed the filter
    // at each level and is in the log.
    if (prmStatus > 2) {
        errorLogged_ = true;
    }
    return S_OK;
}

HRESULT ORVApplicationInfo::FormatMessage(int32_t prmId, VARIANT prmParam1, VARIANT prmParam2, VARIANT prmParam3,
                                          VARIANT prmParam4, VARIANT prmParam5, VARIANT prmParam6, BSTR* result) {
    if (!result) {
        return E_POINTER;
    }
    // The scripts' message file is opened at the first message and then reused.
    if (!scriptsMessageFile_) {
        const orvcom::Bstr folder(u"");
        const orvcom::Bstr file(u"ORVScriptsMsgFile");
        ComPtr<IORVMessageFile> made;
        const HRESULT hr = CreateMessageFile(folder.Get(), file.Get(), made.Put());
        if (FAILED(hr)) {
            return hr;
        }
        // Kept after success alone. On failure made releases whatever it was given, and the next
        // call tries again.
        scriptsMessageFile_ = made;
    }
    return scriptsMessageFile_->FormatMessage(prmId, prmParam1, prmParam2, prmParam3, prmParam4, prmParam5, prmParam6,
                                              result);
}

HRESULT ORVApplicationInfo::CreateMessageFile(BSTR prmFileName, BSTR prmDir, IORVMessageFile** result) {
    if (!result) {
        return E_POINTER;
    }
    ComPtr<IORVMessageFile> made;
    HRESULT hr = CoCreateInstance(CLSID_MessageFile, nullptr, CLSCTX_INPROC_SERVER, IORVMessageFile::iid,
                                  made.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    orvcom::Bstr language;
    // The message file is opened in the server's language, the one a script gets from
    // GetServerLanguage.
    GetServerLanguage(language.Put());
    VARIANT_BOOL valid = VARIANT_FALSE;
    // The message file takes the folder first: so does this member, whatever its names say.
    hr = made->Init(prmFileName, prmDir, language.Get(), &valid);
    *result = made.Detach();
    return hr;
}

// ---- Dates and times ------------------------------------------------------------------------------

HRESULT ORVApplicationInfo::GetCurrentDateTimeUTC(VARIANT* result) {
    if (!result) {
        return E_POINTER;
    }
    orvcom::Variant made;
    if (!CORVCOMUtil::ORVData2VARIANT(made, ORVData(KXDateTime::GetCurrentDateTime()))) {
        return S_FALSE;
    }
    // Frees what the caller's VARIANT held, so it must have been initialised. On S_FALSE above,
    // the old value is still there.
    VariantClear(result);
    *result = made.Detach();
    return S_OK;
}

HRESULT ORVApplicationInfo::GetCurrentDateTimeAsString(BSTR* result) {
    if (!result) {
        return E_POINTER;
    }
    const KXDateTime now = KXDateTime::GetCurrentDateTime();
    KXString text;
    // A zero time or a failed formatting gives an empty text with S_OK, so a script has to test
    // the text and not wait for an error.
    if (now.GetTime_t() == 0 || now.AsString(text, KXTimeZone::GetLocalTimeZone()) != 0) {
        text = KXString();
    }
    return HandText(text, result);
}

HRESULT ORVApplicationInfo::GetCurrentDateTimeAsTime_tAsString(BSTR* result) {
    KXString text;
    // Seconds since 1970 as decimal text. As text the value is not bound to the 32-bit limit of
    // 2147483647, which the clock passes in 2038.
    text.SetFromUTF8(std::to_string(static_cast<int64_t>(time(nullptr))));
    return HandText(text, result);
}

HRESULT ORVApplicationInfo::GetCurrentDateTimeUTCAsString(BSTR* result) {
    if (!result) {
        return E_POINTER;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // gmtime_r fills a local structure, so threads do not share the static one that gmtime uses.
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[32] = {};
    // Fixed width with leading zeros, as in "2024/03/05 07:08:09": 19 characters, so 32 are
    // enough, and texts in this form sort in order of time.
    strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    KXString made;
    made.SetFromUTF8(text);
    return HandText(made, result);
}

HRESULT ORVApplicationInfo::ConvertDateToGMT(VARIANT dateIn, int32_t timeZone, VARIANT* result) {
    return ConvertNumberedZone(dateIn, timeZone, true, result);
}

HRESULT ORVApplicationInfo::ConvertDateToLocal(VARIANT dateIn, int32_t timeZone, VARIANT* result) {
    return ConvertNumberedZone(dateIn, timeZone, false, result);
}

HRESULT ORVApplicationInfo::ConvertWinDateToGMT(VARIANT dateIn, BSTR timeZone, VARIANT* result) {
    return ConvertNamedZone(dateIn, timeZone, true, result);
}

HRESULT ORVApplicationInfo::ConvertWinDateToLocal(VARIANT dateIn, BSTR timeZone, VARIANT* result) {
    return ConvertNamedZone(dateIn, timeZone, false, result);
}

HRESULT ORVApplicationInfo::ConvertTime_tToVariantDate(int32_t time, VARIANT* result) {
    if (!result) {
        return E_POINTER;
    }
    // Overwrites the VARIANT without freeing it, unlike GetCurrentDateTimeUTC, so the caller must
    // not pass one that still owns a string or an object.
    VariantInit(result);
    const KXDateTimeEx instant(KXDateTime(static_cast<int64_t>(time)), false);
    return instant.AsVariant(*result, KXTimeZone::GetLocalTimeZone()) ? S_OK : E_FAIL;
}

HRESULT ORVApplicationInfo::GetClocks(int32_t* clocks) {
    // Processor time used by the process, not time of day, so a sleeping script hardly moves it.
    // Meant for differences between two calls.
    return HandNumber(static_cast<int32_t>(clock()), clocks);
}

HRESULT ORVApplicationInfo::SleepSeconds(int32_t seconds) {
    // Zero and negative values return at once. A positive one blocks the calling thread for the
    // whole time, without looking at an abort request.
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    return S_OK;
}

// ---- The running transfer -------------------------------------------------------------------------

HRESULT ORVApplicationInfo::SetSourceName(BSTR name) {
    // With no transfer running the name is ignored and the script goes on; SetWriteBatchSize fails
    // in the same situation.
    if (ORVAlgorithm* running = GetAlgorithm()) {
        running->SetSourceObjectName(ORVComText(name));
    }
    return S_OK;
}

HRESULT ORVApplicationInfo::SetTargetName(BSTR name) {
    if (ORVAlgorithm* running = GetAlgorithm()) {
        running->SetTargetObjectName(ORVComText(name));
    }
    return S_OK;
}

HRESULT ORVApplicationInfo::SetWriteBatchSize(int32_t size) {
    ORVAlgorithm* running = GetAlgorithm();
    if (!running) {
        return E_FAIL;
    }
    // Tested before the conversion to unsigned, which would turn -1 into 4294967295.
    if (size <= 0) {
        return E_INVALIDARG;
    }
    return running->SetWriteBatchSize(static_cast<uint32_t>(size)) ? S_OK : E_FAIL;
}

HRESULT ORVApplicationInfo::get_ManualMatchContext(int32_t* context) {
    const ORVAlgorithm* running = GetAlgorithm();
    // 0 is the answer when no transfer runs.
    return HandNumber(running ? running->GetManualMatchContext() : 0, context);
}

HRESULT ORVApplicationInfo::get_CurrentDelta(IORVDelta** delta) {
    if (!delta) {
        return E_POINTER;
    }
    *delta = nullptr;
    const ORVAlgorithm* running = GetAlgorithm();
    // No transfer or no current delta is not an error: the script receives Nothing with S_OK.
    if (running && running->GetCurrentDelta()) {
        ComPtr<IORVDelta> made;
        const HRESULT hr = CORVCOMDelta::Factory::CreateInstance({running->GetCurrentDelta(), false}, made.Put());
        if (FAILED(hr)) {
            return hr;
        }
        *delta = made.Detach();
    }
    return S_OK;
}

HRESULT ORVApplicationInfo::get_CurrentDeltaObject(IDispatch** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    const ORVAlgorithm* running = GetAlgorithm();
    const ORVObject* current = running ? &running->GetCurrentDeltaObject() : nullptr;
    // An object without inner data or without a class cannot be wrapped, so the script receives
    // Nothing with S_OK, just as when no transfer runs.
    if (!current || !current->GetInternalObjectP() || !current->GetClassP()) {
        return S_OK;
    }
    ORVClass* cls = current->GetClassP();
    // Built anew from the class of the object in hand, without an adapter object and without the
    // kept connection objects, so it does not depend on which side the object comes from.
    const ComPtr<IDispatch> connection = NewConnectionObject(&cls->GetConnection(), nullptr, Self());
    const ComPtr<IDispatch> classObject = GetClassObject(cls, connection.Get());
    ComPtr<IDispatch> made = GetDataObject(*current, classObject.Get());
    if (!made) {
        return E_FAIL;
    }
    *object = made.Detach();
    return S_OK;
}

HRESULT ORVApplicationInfo::get_CurrentDeferredAction(IORVDeferredActionInfo** action) {
    if (!action) {
        return E_POINTER;
    }
    *action = ComPtr<IORVDeferredActionInfo>(deferredActionObject_).Detach();
    return S_OK;
}

HRESULT ORVApplicationInfo::AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote, VARIANT prmSrcClass,
                                              VARIANT prmDstClass, BSTR prmCondition, BSTR prmSrcCompInst,
                                              BSTR prmDstCompInst) {
    // Other status values are refused before anything is looked up or sent.
    if (prmStatus != UE_ACTION_ERROR && prmStatus != UE_ACTION_DEFERRED) {
        return E_INVALIDARG;
    }
    if (!slave_) {
        return E_FAIL;
    }
    const ServerCfg::DataTfrAction* transfer = CurrentTransferAction();
    // The class couple of the running transfer supplies the defaults and the direction below, so
    // outside a transfer no action can be added.
    if (!transfer || !transfer->classCouple) {
        return E_FAIL;
    }
    const ServerCfg::ClassCouple& own = *transfer->classCouple;

    const KXString sourceInstance = ORVComText(prmSrcCompInst);
    const KXString destinationInstance = ORVComText(prmDstCompInst);
    const ServerCfg::CompInstCouple* couple = nullptr;
    // As soon as one instance is named, both names take part in the search. The couple of the
    // current run is used when both are empty.
    if (!sourceInstance.IsNull() || !destinationInstance.IsNull()) {
        const auto named = [](const ServerCfg::CompInstance* instance, const KXString& name) {
            return instance && instance->name.IsEqual(name, KXString::kIgnoreCase);
        };
        for (const auto& [id, candidate] : slave_->GetConfig().compInstCouples) {
            // The order of the two names does not matter: a couple of A and B is found for source
            // A and destination B as well as the reverse, regardless of case. The first match ends
            // the search.
            if ((named(candidate->instance1, sourceInstance) && named(candidate->instance2, destinationInstance)) ||
                (named(candidate->instance1, destinationInstance) && named(candidate->instance2, sourceInstance))) {
                couple = candidate.GetPtr();
                break;
            }
        }
    } else {
        couple = CurrentInstanceCouple();
    }
    if (!couple || !couple->typeCouple) {
        return E_INVALIDARG;
    }

    KXString sourceClass;
    KXString destinationClass;
    HRESULT hr = ClassNameOf(prmSrcClass, sourceClass);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ClassNameOf(prmDstClass, destinationClass);
    if (FAILED(hr)) {
        return hr;
    }
    // A class left empty by the script falls back to that of the running transfer, each side on
    // its own.
    if (sourceClass.IsNull()) {
        sourceClass = own.sourceClass;
    }
    if (destinationClass.IsNull()) {
        destinationClass = own.destinationClass;
    }
    // Searched in the chosen couple's type with the direction of the running transfer; a pair of
    // classes not configured there is refused.
    const ServerCfg::ClassCouple* classCouple =
        couple->typeCouple->FindClassCouple(sourceClass, destinationClass, own.direction);
    if (!classCouple) {
        return E_INVALIDARG;
    }

    const ComPtr<IORVServerSlaveCallback2> callback = slave_->GetMainCallback();
    if (!callback) {
        return E_FAIL;
    }
    // The action is registered before the major change is raised below, so it persists although
    // the script then stops with an error.
    hr = callback->AddDeferredAction(prmStatus, prmNote, couple->id, classCouple->id, prmCondition, VARIANT_TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    // Comparing addresses asks whether this is the very class couple now being transferred. An
    // action for another couple, or one with a condition, lets the script go on.
    if (classCouple == &own && orvcom::BstrView(prmCondition).empty() && logMsg_) {
        // The whole couple again: the object in hand is a major change, and the procedure stops.
        return logMsg_->RaiseMajorChange(prmNote);
    }
    return S_OK;
}
