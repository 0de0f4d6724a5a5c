// The dispatch descriptions of the objects user-exit scripts see: LogMsg, Application and the
// deferred action being replayed. Names and DISPIDs are what scripts were written against.
#include "ORVServerLib.h"
#include "com/ORVComInterfaces.h"

namespace orvcom {

// Each entry ties a DISPID and a script-visible name to the member given as the template argument,
// so renumbering or renaming one breaks the scripts written against it. The seven ids run from 1
// to 7 without a gap. Only RaiseError and RaiseTechError take a second argument, marked with Opt
// so that a script may leave it out; the other five take the description alone.
const DispatchInterface& DispatchTraits<IKXScriptLogMsg>::Description() {
    // A function-local static is built on the first call, once even when several threads arrive
    // together, and serves every later call. The nullptr stands where IORVApplicationInfo2 passes
    // its base's description: this interface extends no other described one.
    static const DispatchInterface d(
        u"IKXScriptLogMsg", IKXScriptLogMsg::iid, nullptr,
        {
            Method<&IKXScriptLogMsg::RaiseError>(1, u"RaiseError",
                                                 {Arg(u"prmDescription"), Opt(u"prmAddDeferredError")}),
            Method<&IKXScriptLogMsg::RaiseFatal>(2, u"RaiseFatal", {Arg(u"prmDescription")}),
            Method<&IKXScriptLogMsg::RaiseWarning>(3, u"RaiseWarning", {Arg(u"prmDescription")}),
            Method<&IKXScriptLogMsg::RaiseMajorChange>(4, u"RaiseMajorChange", {Arg(u"prmDescription")}),
            Method<&IKXScriptLogMsg::RaiseTechError>(5, u"RaiseTechError",
                                                     {Arg(u"prmDescription"), Opt(u"prmAddDeferredError")}),
            Method<&IKXScriptLogMsg::RaiseTechFatal>(6, u"RaiseTechFatal", {Arg(u"prmDescription")}),
            Method<&IKXScriptLogMsg::RaiseTechWarning>(7, u"RaiseTechWarning", {Arg(u"prmDescription")}),
        });
    // The reference is to the static, so it stays valid after the return.
    return d;
}

// Status, Note and Condition are listed with PropGet alone: this table offers a script no way to
// assign to the deferred action being replayed.
const DispatchInterface& DispatchTraits<IORVDeferredActionInfo>::Description() {
    // Built on first use and without a base, like the LogMsg description. The ids 1 to 3 repeat
    // numbers used there, which is no clash, because a DISPID has meaning only within its own
    // interface.
    static const DispatchInterface d(u"IORVDeferredActionInfo", IORVDeferredActionInfo::iid, nullptr,
                                     {
                                         PropGet<&IORVDeferredActionInfo::get_Status>(1, u"Status"),
                                         PropGet<&IORVDeferredActionInfo::get_Note>(2, u"Note"),
                                         PropGet<&IORVDeferredActionInfo::get_Condition>(3, u"Condition"),
                                     });
    return d;
}

// The ids are written in hex but grouped by decimal tens: 0xa is 10, 0x1e is 30, 0x28 is 40, 0x32
// is 50, 0x3c is 60, 0x46 is 70 and 0x50 is 80. The gaps leave room inside a group. A new entry
// must also stay clear of the ids of IORVApplicationInfo2, which extends this table and begins at
// 0x64, which is 100.
const DispatchInterface& DispatchTraits<IORVApplicationInfo>::Description() {
    using A = IORVApplicationInfo;
    // LogTransaction needs its first five arguments; prmCategory may be left out and then counts
    // as 0. ReadBatchSize and WriteBatchSize are described as readable only; the write size is
    // changed through the SetWriteBatchSize method of the extending interface.
    static const DispatchInterface d(
        u"IORVApplicationInfo", A::iid, nullptr,
        {
            PropGet<&A::get_ProfileName>(0x1, u"ProfileName"),
            PropGet<&A::get_Verbose>(0x2, u"Verbose"),
            PropGet<&A::get_ActionName>(0xa, u"ActionName"),
            PropGet<&A::get_SourceAdapter>(0xb, u"SourceAdapter"),
            PropGet<&A::get_SourceConnection>(0xc, u"SourceConnection"),
            PropGet<&A::get_DestinationAdapter>(0xd, u"DestinationAdapter"),
            PropGet<&A::get_DestinationConnection>(0xe, u"DestinationConnection"),
            PropGet<&A::get_SourceAdapterName>(0xf, u"SourceAdapterName"),
            PropGet<&A::get_SourceConnectionName>(0x10, u"SourceConnectionName"),
            PropGet<&A::get_DestinationAdapterName>(0x11, u"DestinationAdapterName"),
            PropGet<&A::get_DestinationConnectionName>(0x12, u"DestinationConnectionName"),
            PropGet<&A::get_ReadBatchSize>(0x13, u"ReadBatchSize"),
            PropGet<&A::get_WriteBatchSize>(0x14, u"WriteBatchSize"),
            PropGet<&A::get_SystemParameters>(0x15, u"SystemParameters"),
            PropGet<&A::get_UserParameters>(0x16, u"UserParameters"),
            Method<&A::Print>(0x1e, u"Print", {Arg(u"prmText")}),
            Method<&A::PrintError>(0x1f, u"PrintError", {Arg(u"prmText")}),
            Method<&A::GetCurrentDateTimeUTC>(0x28, u"GetCurrentDateTimeUTC"),
            Method<&A::GetCurrentDateTimeAsString>(0x29, u"GetCurrentDateTimeAsString"),
            Method<&A::ConvertDateToGMT>(0x2a, u"ConvertDateToGMT", {Arg(u"prmDateIn"), Arg(u"prmTimeZone")}),
            Method<&A::ConvertDateToLocal>(0x2b, u"ConvertDateToLocal",
                                           {Arg(u"prmDateIn"), Arg(u"prmTimeZone")}),
            Method<&A::GetCurrentDateTimeAsTime_tAsString>(0x2c, u"GetCurrentDateTimeAsTime_tAsString"),
            Method<&A::GetCurrentDateTimeUTCAsString>(0x2d, u"GetCurrentDateTimeUTCAsString"),
            Method<&A::LogTransaction>(0x32, u"LogTransaction",
                                       {Arg(u"prmTrnType"), Arg(u"prmStatus"), Arg(u"prmNote"),
                                        Arg(u"prmSource"), Arg(u"prmTarget"), Opt(u"prmCategory", 0)}),
            Method<&A::SetSourceName>(0x33, u"SetSourceName", {Arg(u"prmName")}),
            Method<&A::SetTargetName>(0x34, u"SetTargetName", {Arg(u"prmName")}),
            PropGet<&A::get_MatchType>(0x3c, u"MatchType"),
            PropGet<&A::get_DeleteType>(0x3d, u"DeleteType"),
            PropGet<&A::get_TransferType>(0x3e, u"TransferType"),
            PropGet<&A::get_LogLevel>(0x3f, u"LogLevel"),
            Method<&A::GetClocks>(0x46, u"GetClocks"),
            Method<&A::SleepSeconds>(0x50, u"SleepSeconds", {Arg(u"prmSeconds")}),
        });
    return d;
}

// Adds to the members of IORVApplicationInfo instead of repeating them, so a script reaches both
// sets through one object. The ids here run from 0x64 to 0x83 and the base ends at 0x50, so no
// number occurs twice along the chain; an entry added to either table has to keep it that way.
const DispatchInterface& DispatchTraits<IORVApplicationInfo2>::Description() {
    using A = IORVApplicationInfo2;
    // Asking for the base's description here completes that static before this one, and statics
    // are destroyed in reverse order, so the pointer to the base holds for the whole life of this
    // description. FormatMessage takes an id and up to six optional parameters without a stated
    // default. AddDeferredAction needs five arguments and may get seven; DeferTheWholeCouple in
    // the tests passes just the five.
    static const DispatchInterface d(
        u"IORVApplicationInfo2", A::iid, &DispatchTraits<IORVApplicationInfo>::Description(),
        {
            Method<&A::GetArg>(0x64, u"GetArg"),
            Method<&A::FormatMessage>(0x65, u"FormatMessage",
                                      {Arg(u"prmId"), Opt(u"prmParam1"), Opt(u"prmParam2"), Opt(u"prmParam3"),
                                       Opt(u"prmParam4"), Opt(u"prmParam5"), Opt(u"prmParam6")}),
            PropGet<&A::get_CurrentDelta>(0x66, u"CurrentDelta"),
            Method<&A::AddDeferredAction>(
                0x67, u"AddDeferredAction",
                {Arg(u"prmStatus"), Arg(u"prmNote"), Arg(u"prmSrcClass"), Arg(u"prmDstClass"),
                 Arg(u"prmCondition"), Opt(u"prmSrcCompInst", u""), Opt(u"prmDstCompInst", u"")}),
            PropGet<&A::get_CurrentDeferredAction>(0x68, u"CurrentDeferredAction"),
            PropGet<&A::get_ORVDBConnectionProperties>(0x69, u"ORVDBConnectionProperties"),
            Method<&A::SetWriteBatchSize>(0x6a, u"SetWriteBatchSize", {Arg(u"prmSize")}),
            Method<&A::GetAbortExecution>(0x6b, u"GetAbortExecution"),
            PropGet<&A::get_CurrentDeltaObject>(0x6c, u"CurrentDeltaObject"),
            PropGet<&A::get_ManualMatchContext>(0x6d, u"ManualMatchContext"),
            Method<&A::GetServerLanguage>(0x78, u"GetServerLanguage"),
            Method<&A::CreateMessageFile>(0x79, u"CreateMessageFile",
                                          {Arg(u"prmFileName"), Opt(u"prmDir", u"")}),
            Method<&A::GetORVDirectory>(0x7a, u"GetORVDirectory"),
            Method<&A::GetReplayNo>(0x7d, u"GetReplayNo"),
            Method<&A::GetReplayParam>(0x7e, u"GetReplayParam"),
            Method<&A::GetORVVersion>(0x7f, u"GetORVVersion"),
            Method<&A::ConvertTime_tToVariantDate>(0x80, u"ConvertTime_tToVariantDate", {Arg(u"prmTime_t")}),
            Method<&A::ConvertWinDateToGMT>(0x81, u"ConvertWinDateToGMT",
                                            {Arg(u"prmDateIn"), Arg(u"prmTimeZone")}),
            Method<&A::ConvertWinDateToLocal>(0x82, u"ConvertWinDateToLocal",
                                              {Arg(u"prmDateIn"), Arg(u"prmTimeZone")}),
            PropGet<&A::get_CoupleProperties>(0x83, u"CoupleProperties"),
        });
    return d;
}

}  // namespace orvcom
