// The identifiers of the server's type library ORVSERVERLib, its classes and its interfaces, kept in
// libORV23-ServerPS so that the server's processes and their clients share one copy of them.
//
//   if (clsid == CLSID_ORVServerSlave) { ... }
//
// All share the suffix -A733-11D2-AD73-0008C7E0E2C0.
#pragma once

#include "ComBase.h"
#include "ComDispatch.h"

#define ORV_SERVER_PS_API __attribute__((visibility("default")))

// {C42196C0-...}
extern "C" ORV_SERVER_PS_API const GUID LIBID_ORVSERVERLib;
// {C42196C3-...}: the main process, which runs profiles.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerMain;
// {C42196D2-...}: a slave process, which runs one action at a time.
extern "C" ORV_SERVER_PS_API const CLSID CLSID_ORVServerSlave;

// ---- The main object's events and the slave's abort object ---------------------------------------
// Described for late binding and carried between processes by the proxies of libORV23-ServerPS; an
// OnOutput call is one-way: it returns as soon as it is sent, and the sink's calls keep their order.

// Output of the main process to its clients: prmId 0 for the main's own text, else the output id of
// a slave (its name through ThreadName); prmType 0 normal, 1 warning, 2 error.
struct ORV_SERVER_PS_API IORVServerMainEvents : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196C2-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT OnOutput(int32_t prmId, int32_t prmType, BSTR prmText) = 0;

protected:
    ~IORVServerMainEvents() = default;
};

// The same output, and the end of an asynchronous run. Sinks of IORVServerMainEvents are called
// before those of this interface.
struct ORV_SERVER_PS_API IORVServerMainEvents2 : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196C8-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT OnOutput(int32_t prmId, int32_t prmType, BSTR prmText) = 0;
    virtual HRESULT OnAsyncExecTerminated(VARIANT_BOOL prmAborted, int32_t prmErrorLevel, BSTR prmErrorText) = 0;

protected:
    ~IORVServerMainEvents2() = default;
};

// A slave's way to stop the action it runs: below 0 at its next check, 0 at once (the slave process
// ends with 1), else after that many seconds of grace.
struct ORV_SERVER_PS_API IORVAbortObject : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196D5-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT SetAbort(int32_t prmTimeoutBeforeKilling) = 0;

protected:
    ~IORVAbortObject() = default;
};

// ---- Slaves and their main --------------------------------------------------------------------
// A slave process serves one ORVServerSlave; the main hands it an ORVServerSlaveCallback. Byte
// buffers cross as a VARIANT holding VT_ARRAY | VT_UI1: Init3's image of Size bytes, and
// ExecuteAction4's two property buffers, each of capacity Dim both ways (Size in and out).

struct IORVConnection;

// The status of a deferred action.
inline constexpr GUID TYPEID_ORVUEActionStatusEnum = orvcom::Guid("{C42196E4-A733-11D2-AD73-0008C7E0E2C0}");
enum ORVUEActionStatusEnum : int32_t {
    UE_ACTION_ERROR = 0,
    UE_ACTION_DEFERRED = 1,
};

// What ExecuteAction3/4 answer in ReplayAction after a lost connection.
inline constexpr GUID TYPEID_ORVCommFailureEnum = orvcom::Guid("{C42196E6-A733-11D2-AD73-0008C7E0E2C0}");
enum ORVCommFailureEnum : int32_t {
    ORV_NOCOMMFAILURE = 0,
    ORV_COMMFAILURE_REPLAY = 1,
    ORV_COMMFAILURE_DONTREPLAY = 2,
};

// The main's side of a slave: transaction rows, output lines, abort requests and pings.
struct ORV_SERVER_PS_API IORVServerSlaveCallback : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196D1-A733-11D2-AD73-0008C7E0E2C0}");
    // One-way across processes: always S_OK.
    virtual HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, uint32_t prmDateTime, int32_t prmTrnType,
                                   int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) = 0;  // 1
    // prmType: the type in bits 0-15, the technical flag in bit 16. S_FALSE while the main's output
    // stops.
    virtual HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                           BSTR prmText) = 0;                                                          // 2
    virtual HRESULT SetAbort(int32_t prmSlaveId) = 0;                                                  // 3
    virtual HRESULT Ping() = 0;                                                                        // 4

protected:
    ~IORVServerSlaveCallback() = default;
};

struct ORV_SERVER_PS_API IORVServerSlaveCallback2 : IORVServerSlaveCallback {
    static constexpr IID iid = orvcom::Guid("{C42196D4-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote, int32_t prmCompInstCplId,
                                      int32_t prmClassCplId, BSTR prmCondition, VARIANT_BOOL prmCreateTrans) = 0;  // 5
    // The repository connection of the main, as the library's connection object.
    virtual HRESULT GetORVDBConnection(IORVConnection** prmRetVal) = 0;  // 6
    virtual HRESULT StartANewLogJobAction(int32_t prmSlaveId) = 0;       // 7

protected:
    ~IORVServerSlaveCallback2() = default;
};

// A main that takes a slave's output lines in groups: one call for many lines, in place of one
// Output call per line. A slave asks for it and, from a main without it, sends Output calls.
struct ORV_SERVER_PS_API IORVServerSlaveCallback3 : IORVServerSlaveCallback2 {
    static constexpr IID iid = orvcom::Guid("{C42196D9-A733-11D2-AD73-0008C7E0E2C0}");
    // prmLines: a VT_ARRAY | VT_UI1 of lines in order, each Output's arguments: the job id, the
    // job-action id, the tab id, the type (as Output's prmType) and the text's length in UTF-16
    // units (little-endian 32-bit numbers each), then the text. S_FALSE while the main's output
    // stops; E_INVALIDARG for an array that does not hold whole lines (nothing of it is queued).
    virtual HRESULT OutputLines(VARIANT prmLines) = 0;  // 8

protected:
    ~IORVServerSlaveCallback3() = default;
};

// The slave object; each interface extends the one before. The older entries exist for older
// mains and end in the newest with buffers of their own.
struct ORV_SERVER_PS_API IORVServerSlave : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196D0-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT Init(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer,
                         BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) = 0;  // 1
    virtual HRESULT OpenConnection(int32_t CompInstId) = 0;                                             // 2
    virtual HRESULT CloseConnection(int32_t CompInstId) = 0;                                            // 3
    virtual HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId,
                                  int32_t InstId) = 0;                                                  // 4
    virtual HRESULT SetAbort() = 0;                                                                     // 5

protected:
    ~IORVServerSlave() = default;
};

struct ORV_SERVER_PS_API IORVServerSlave2 : IORVServerSlave {
    static constexpr IID iid = orvcom::Guid("{C42196D3-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT ExecuteAction2(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId,
                                   BSTR Arg, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                                   VARIANT* BufferDeltaProps) = 0;  // 6
    virtual HRESULT Init2(int32_t Id, IORVServerSlaveCallback* CallBack, int32_t Size, VARIANT ConfigBuffer,
                          BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug,
                          IORVAbortObject** pRetVal) = 0;  // 7

protected:
    ~IORVServerSlave2() = default;
};

struct ORV_SERVER_PS_API IORVServerSlave3 : IORVServerSlave2 {
    static constexpr IID iid = orvcom::Guid("{C42196D6-A733-11D2-AD73-0008C7E0E2C0}");
    // ServerSlaveName: the display name, then after a NUL the console-to-file folder. Language: the
    // language code, then after a NUL the switch text.
    virtual HRESULT Init3(int32_t Id, BSTR ServerSlaveName, IORVServerSlaveCallback* CallBack, int32_t Size,
                          VARIANT ConfigBuffer, BSTR Language, int32_t Verbose, VARIANT_BOOL Console,
                          VARIANT_BOOL ConsoleToFile, VARIANT_BOOL Debug, IORVAbortObject** pRetVal) = 0;  // 8

protected:
    ~IORVServerSlave3() = default;
};

struct ORV_SERVER_PS_API IORVServerSlave4 : IORVServerSlave3 {
    static constexpr IID iid = orvcom::Guid("{C42196D7-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT ExecuteAction3(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId,
                                   BSTR Arg, int32_t ReplayNo, ORVCommFailureEnum* ReplayAction, BSTR* ReplayParam,
                                   int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                                   VARIANT* BufferDeltaProps) = 0;  // 9

protected:
    ~IORVServerSlave4() = default;
};

struct ORV_SERVER_PS_API IORVServerSlave5 : IORVServerSlave4 {
    static constexpr IID iid = orvcom::Guid("{C42196D8-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT ExecuteAction4(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId,
                                   BSTR Arg, int32_t ReplayNo, ORVCommFailureEnum* ReplayAction, BSTR* ReplayParam,
                                   int32_t* ReplaySkipFirstN, int32_t DimBufferDeltaProps, int32_t* SizeDeltaProps,
                                   VARIANT* BufferDeltaProps, int32_t DimBufferUserProps, int32_t* SizeUserProps,
                                   VARIANT* BufferUserProps) = 0;  // 10

protected:
    ~IORVServerSlave5() = default;
};

// ---- The main object: what a client (the manager, a test client) drives ---------------------------
// A client creates ORVServerMain (one process per object) and asks for IORVServerMain6; each
// interface extends the one before. Argument lines are "/NAME:value" words. Output comes back as
// the events above; Execute2 returns only after every line of its run reached the client's sinks.
// GetMetaInformation's MetaInfo is a VARIANT of nested one-dimensional arrays (ORVServerMetaInfo.h
// converts it to and from the C++ structures).
struct ORV_SERVER_PS_API IORVServerMain : IUnknown {
    static constexpr IID iid = orvcom::Guid("{C42196C1-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT Init(BSTR InitStr) = 0;                                                  // 1
    virtual HRESULT Execute(BSTR Profile) = 0;                                               // 2
    virtual HRESULT GetMetaInformation(int32_t CompInstanceId, VARIANT* MetaInfo) = 0;       // 3
    virtual HRESULT GetMetaInformationByName(BSTR CompInstanceName, VARIANT* MetaInfo) = 0;  // 4
    virtual HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) = 0;                 // 5
    virtual HRESULT AbortExecution() = 0;                                                    // 6
    virtual HRESULT ValidateScript(BSTR prmCode, BSTR* prmError, BSTR prmFileName) = 0;      // 7
    virtual HRESULT GetVersionInfo(BSTR* prmVersionInfo) = 0;                                // 8
    virtual HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) = 0;                               // 9
    virtual HRESULT GetJobId(int32_t* prmJobId) = 0;                                         // 10
    virtual HRESULT GetInternalVersion(int32_t* prmVersionId) = 0;                           // 11

protected:
    ~IORVServerMain() = default;
};

struct ORV_SERVER_PS_API IORVServerMain2 : IORVServerMain {
    static constexpr IID iid = orvcom::Guid("{C42196C4-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT Execute2(BSTR Profile, VARIANT_BOOL* Aborted, int32_t* ErrorLevel) = 0;  // 12

protected:
    ~IORVServerMain2() = default;
};

struct ORV_SERVER_PS_API IORVServerMain3 : IORVServerMain2 {
    static constexpr IID iid = orvcom::Guid("{C42196C5-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT Init2(BSTR InitStr) = 0;  // 13

protected:
    ~IORVServerMain3() = default;
};

struct ORV_SERVER_PS_API IORVServerMain4 : IORVServerMain3 {
    static constexpr IID iid = orvcom::Guid("{C42196C6-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT IsAProfileRunningOnThisDB(VARIANT_BOOL* prmRetVal) = 0;  // 14

protected:
    ~IORVServerMain4() = default;
};

struct ORV_SERVER_PS_API IORVServerMain5 : IORVServerMain4 {
    static constexpr IID iid = orvcom::Guid("{C42196C7-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT AsyncExecute(BSTR Profile) = 0;  // 15

protected:
    ~IORVServerMain5() = default;
};

struct ORV_SERVER_PS_API IORVServerMain6 : IORVServerMain5 {
    static constexpr IID iid = orvcom::Guid("{C42196C9-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT ValidateScriptEx(BSTR prmCode, BSTR prmFileName, BSTR* prmError) = 0;  // 16

protected:
    ~IORVServerMain6() = default;
};

inline constexpr const char16_t* kORVServerMainProgId = u"ORVServer.ORVServerMain.1";
inline constexpr const char16_t* kORVServerMainIndependentProgId = u"ORVServer.ORVServerMain";
inline constexpr const char16_t* kORVServerMainDescription = u"ORVServerMain Class";
inline constexpr const char16_t* kORVServerSlaveProgId = u"ORVServer.ORVServerSlave.1";
inline constexpr const char16_t* kORVServerSlaveIndependentProgId = u"ORVServer.ORVServerSlave";
inline constexpr const char16_t* kORVServerSlaveDescription = u"ORVServerSlave Class";

// ---- User exits: the LogMsg and Application objects that every script sees ------------------------
// Both are made by the script host itself, never through the class registry (LogMsg's class id is
// recorded here only). Dispatch descriptions (names, DISPIDs as noted at each member, optional
// arguments) are defined in libORV23-Server; the retval of a member is its last parameter.

struct IORVDelta;
struct IORVDynamicProperties;
struct IORVMessageFile;
struct IORVProperties;

inline constexpr CLSID CLSID_KXScriptLogMsg = orvcom::Guid("{C7B50AE2-176D-11D3-9235-00902707B108}");

// "LogMsg": what a script reports. Warnings let it go on; Error, Fatal and MajorChange answer a
// failure, so that the script stops at that statement unless it runs On Error Resume Next.
struct IKXScriptLogMsg : IDispatch {
    static constexpr IID iid = orvcom::Guid("{14FFD385-9037-11D2-BC7A-0008C7607093}");
    virtual HRESULT RaiseError(BSTR prmDescription, VARIANT prmAddDeferredError) = 0;      // 1
    virtual HRESULT RaiseFatal(BSTR prmDescription) = 0;                                   // 2
    virtual HRESULT RaiseWarning(BSTR prmDescription) = 0;                                 // 3
    virtual HRESULT RaiseMajorChange(BSTR prmDescription) = 0;                             // 4
    virtual HRESULT RaiseTechError(BSTR prmDescription, VARIANT prmAddDeferredError) = 0;  // 5
    virtual HRESULT RaiseTechFatal(BSTR prmDescription) = 0;                               // 6
    virtual HRESULT RaiseTechWarning(BSTR prmDescription) = 0;                             // 7

protected:
    ~IKXScriptLogMsg() = default;
};

// The deferred action being replayed, as Application.CurrentDeferredAction shows it.
struct IORVDeferredActionInfo : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196E5-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_Status(ORVUEActionStatusEnum* status) = 0;  // 1
    virtual HRESULT get_Note(BSTR* note) = 0;                       // 2
    virtual HRESULT get_Condition(BSTR* condition) = 0;             // 3

protected:
    ~IORVDeferredActionInfo() = default;
};

// "Application": where a script runs, and the server's services to it.
struct IORVApplicationInfo : IDispatch {
    static constexpr IID iid = orvcom::Guid("{C42196DD-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT get_ProfileName(BSTR* name) = 0;                     // 0x1
    virtual HRESULT get_Verbose(VARIANT_BOOL* verbose) = 0;              // 0x2
    virtual HRESULT get_ActionName(BSTR* name) = 0;                      // 0xa
    virtual HRESULT get_SourceAdapter(IDispatch** adapter) = 0;          // 0xb
    virtual HRESULT get_SourceConnection(IDispatch** connection) = 0;    // 0xc
    virtual HRESULT get_DestinationAdapter(IDispatch** adapter) = 0;     // 0xd
    virtual HRESULT get_DestinationConnection(IDispatch** connection) = 0;  // 0xe
    virtual HRESULT get_SourceAdapterName(BSTR* name) = 0;               // 0xf
    virtual HRESULT get_SourceConnectionName(BSTR* name) = 0;            // 0x10
    virtual HRESULT get_DestinationAdapterName(BSTR* name) = 0;          // 0x11
    virtual HRESULT get_DestinationConnectionName(BSTR* name) = 0;       // 0x12
    virtual HRESULT get_ReadBatchSize(int32_t* size) = 0;                // 0x13
    virtual HRESULT get_WriteBatchSize(int32_t* size) = 0;               // 0x14
    virtual HRESULT get_SystemParameters(IORVProperties** parameters) = 0;          // 0x15
    virtual HRESULT get_UserParameters(IORVDynamicProperties** parameters) = 0;     // 0x16
    virtual HRESULT Print(BSTR text) = 0;                                // 0x1e
    virtual HRESULT PrintError(BSTR text) = 0;                           // 0x1f
    virtual HRESULT GetCurrentDateTimeUTC(VARIANT* result) = 0;          // 0x28
    virtual HRESULT GetCurrentDateTimeAsString(BSTR* result) = 0;        // 0x29
    virtual HRESULT ConvertDateToGMT(VARIANT dateIn, int32_t timeZone, VARIANT* result) = 0;    // 0x2a
    virtual HRESULT ConvertDateToLocal(VARIANT dateIn, int32_t timeZone, VARIANT* result) = 0;  // 0x2b
    virtual HRESULT GetCurrentDateTimeAsTime_tAsString(BSTR* result) = 0;  // 0x2c
    virtual HRESULT GetCurrentDateTimeUTCAsString(BSTR* result) = 0;       // 0x2d
    virtual HRESULT LogTransaction(int32_t prmTrnType, int32_t prmStatus, BSTR prmNote, BSTR prmSource,
                                   BSTR prmTarget, int32_t prmCategory) = 0;  // 0x32
    virtual HRESULT SetSourceName(BSTR name) = 0;                        // 0x33
    virtual HRESULT SetTargetName(BSTR name) = 0;                        // 0x34
    virtual HRESULT get_MatchType(int32_t* type) = 0;                    // 0x3c
    virtual HRESULT get_DeleteType(int32_t* type) = 0;                   // 0x3d
    virtual HRESULT get_TransferType(int32_t* type) = 0;                 // 0x3e
    virtual HRESULT get_LogLevel(int32_t* level) = 0;                    // 0x3f
    virtual HRESULT GetClocks(int32_t* clocks) = 0;                      // 0x46
    virtual HRESULT SleepSeconds(int32_t seconds) = 0;                   // 0x50

protected:
    ~IORVApplicationInfo() = default;
};

struct IORVApplicationInfo2 : IORVApplicationInfo {
    static constexpr IID iid = orvcom::Guid("{C42196E3-A733-11D2-AD73-0008C7E0E2C0}");
    virtual HRESULT GetArg(BSTR* arg) = 0;  // 0x64
    virtual HRESULT FormatMessage(int32_t prmId, VARIANT prmParam1, VARIANT prmParam2, VARIANT prmParam3,
                                  VARIANT prmParam4, VARIANT prmParam5, VARIANT prmParam6,
                                  BSTR* result) = 0;                                   // 0x65
    virtual HRESULT get_CurrentDelta(IORVDelta** delta) = 0;                           // 0x66
    virtual HRESULT AddDeferredAction(ORVUEActionStatusEnum prmStatus, BSTR prmNote, VARIANT prmSrcClass,
                                      VARIANT prmDstClass, BSTR prmCondition, BSTR prmSrcCompInst,
                                      BSTR prmDstCompInst) = 0;                        // 0x67
    virtual HRESULT get_CurrentDeferredAction(IORVDeferredActionInfo** action) = 0;    // 0x68
    virtual HRESULT get_ORVDBConnectionProperties(IORVProperties** properties) = 0;    // 0x69
    virtual HRESULT SetWriteBatchSize(int32_t size) = 0;                               // 0x6a
    virtual HRESULT GetAbortExecution(VARIANT_BOOL* abort) = 0;                        // 0x6b
    virtual HRESULT get_CurrentDeltaObject(IDispatch** object) = 0;                    // 0x6c
    virtual HRESULT get_ManualMatchContext(int32_t* context) = 0;                      // 0x6d
    virtual HRESULT GetServerLanguage(BSTR* language) = 0;                             // 0x78
    virtual HRESULT CreateMessageFile(BSTR prmFileName, BSTR prmDir, IORVMessageFile** result) = 0;  // 0x79
    virtual HRESULT GetORVDirectory(BSTR* directory) = 0;                              // 0x7a
    virtual HRESULT GetReplayNo(int32_t* replayNo) = 0;                                // 0x7d
    virtual HRESULT GetReplayParam(BSTR* replayParam) = 0;                             // 0x7e
    virtual HRESULT GetORVVersion(BSTR* version) = 0;                                  // 0x7f
    virtual HRESULT ConvertTime_tToVariantDate(int32_t time, VARIANT* result) = 0;     // 0x80
    virtual HRESULT ConvertWinDateToGMT(VARIANT dateIn, BSTR timeZone, VARIANT* result) = 0;    // 0x81
    virtual HRESULT ConvertWinDateToLocal(VARIANT dateIn, BSTR timeZone, VARIANT* result) = 0;  // 0x82
    virtual HRESULT get_CoupleProperties(IORVProperties** properties) = 0;             // 0x83

protected:
    ~IORVApplicationInfo2() = default;
};

namespace orvcom {
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMainEvents> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMainEvents2> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVAbortObject> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlaveCallback> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlaveCallback2> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlaveCallback3> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlave> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlave2> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlave3> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlave4> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerSlave5> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain2> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain3> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain4> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain5> {
    static const DispatchInterface& Description();
};
template <>
struct ORV_SERVER_PS_API DispatchTraits<IORVServerMain6> {
    static const DispatchInterface& Description();
};
template <>
struct __attribute__((visibility("default"))) DispatchTraits<IKXScriptLogMsg> {
    static const DispatchInterface& Description();
};
template <>
struct __attribute__((visibility("default"))) DispatchTraits<IORVDeferredActionInfo> {
    static const DispatchInterface& Description();
};
template <>
struct __attribute__((visibility("default"))) DispatchTraits<IORVApplicationInfo> {
    static const DispatchInterface& Description();
};
template <>
struct __attribute__((visibility("default"))) DispatchTraits<IORVApplicationInfo2> {
    static const DispatchInterface& Description();
};
}  // namespace orvcom

inline constexpr IID IID_IORVServerMain = IORVServerMain::iid;
inline constexpr IID IID_IORVServerMain2 = IORVServerMain2::iid;
inline constexpr IID IID_IORVServerMain3 = IORVServerMain3::iid;
inline constexpr IID IID_IORVServerMain4 = IORVServerMain4::iid;
inline constexpr IID IID_IORVServerMain5 = IORVServerMain5::iid;
inline constexpr IID IID_IORVServerMain6 = IORVServerMain6::iid;
inline constexpr IID IID_IKXScriptLogMsg = IKXScriptLogMsg::iid;
inline constexpr IID IID_IORVDeferredActionInfo = IORVDeferredActionInfo::iid;
inline constexpr IID IID_IORVApplicationInfo = IORVApplicationInfo::iid;
inline constexpr IID IID_IORVApplicationInfo2 = IORVApplicationInfo2::iid;
inline constexpr IID IID_IORVServerSlaveCallback = IORVServerSlaveCallback::iid;
inline constexpr IID IID_IORVServerSlaveCallback2 = IORVServerSlaveCallback2::iid;
inline constexpr IID IID_IORVServerSlave = IORVServerSlave::iid;
inline constexpr IID IID_IORVServerSlave2 = IORVServerSlave2::iid;
inline constexpr IID IID_IORVServerSlave3 = IORVServerSlave3::iid;
inline constexpr IID IID_IORVServerSlave4 = IORVServerSlave4::iid;
inline constexpr IID IID_IORVServerSlave5 = IORVServerSlave5::iid;
inline constexpr IID IID_IORVAbortObject = IORVAbortObject::iid;
