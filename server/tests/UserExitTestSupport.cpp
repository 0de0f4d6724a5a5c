/*
 * Stands in for a script object that calls back into the library, and writes status entries as
 * text. Entries gives what a test observed, while Lib and Refused build the expected text in the
 * same form, so the formats must change together.
 */
#include "UserExitTestSupport.h"

#include "ORVServer/ORVServerMessage.h"
#include "engine/ORVAdapter.h"
#include "message/ORVMessage.h"

namespace servertest {

orvcom::ComPtr<IDispatch> CallbackObject::Make(std::function<void()> callback) {
    orvcom::Object<CallbackObject>* made = nullptr;
    EXPECT_EQ(orvcom::CreateObject<CallbackObject>(&made, std::move(callback)), S_OK);
    return orvcom::ComPtr<IDispatch>(made);
}

HRESULT CallbackObject::GetTypeInfoCount(uint32_t* n) {
    *n = 0;
    return S_OK;
}

// Every name gets the id 1, which is enough because Invoke ignores the id.
HRESULT CallbackObject::GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t count, LCID, DISPID* ids) {
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = 1;
    }
    return S_OK;
}

HRESULT CallbackObject::Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                               uint32_t*) {
    // Counted before the callback runs, so a nested call or an exception finds it already counted.
    ++calls;
    callback_();
    if (result) {
        VariantInit(result);
    }
    return S_OK;
}

std::vector<std::string> Entries(const ORVStatus& status) {
    std::vector<std::string> entries;
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        const ORVStatus entry = status.Get(static_cast<int32_t>(i));
        if (entry.GetVal() == ORVStatusNumber::TechnicalMarker) {
            continue;
        }
        // The severity is the index, so the letters must keep the order of its values from 0 to 3.
        static const char kSeverities[] = {'O', 'W', 'E', 'F'};
        entries.push_back(std::string(1, kSeverities[entry.GetSeverity()]) + ":" +
                          std::to_string(entry.GetVal()) + ":" + entry.GetMsg().AsUTF8());
    }
    return entries;
}

std::string ServerMessage(int32_t number) {
    return ORVServerText(number).AsUTF8();
}

std::string Lib(int32_t number) {
    // Only 3110 is written as a warning: Lib(3110) starts with "W:3110:", any other number with
    // "E:".
    const char* severity = number == 3110 ? "W:" : "E:";
    return severity + std::to_string(number) + ":" +
           ORVAdapter::GetMessageFile()->FetchMessage(number).AsUTF8();
}

std::string Refused(const std::string& previous, const std::string& module, const std::string& procedure) {
    // The earlier message comes first, then message 5103 on a new line with the module and
    // procedure.
    return "F:-1:" + previous + "\n" + ServerMessage(5103) + " " + module + " : " + procedure;
}

}  // namespace servertest
