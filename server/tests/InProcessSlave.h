// A slave object of the test process itself, bound by Init3 to the fixture's main and callback, so
// that a test can look into its configuration, open its connections and run script code while one
// of its actions runs; and a script host that asks the Application object what a script would.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <utility>

#include "SlaveFixture.h"
#include "ServerSlave/ORVServerSlave.h"
#include "UserExitTestSupport.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "hooks/ORVUserExit.h"

namespace servertest {

class InProcessSlaveTest : public SlaveTest {
public:
    void SetUp() override;
    // The slave object goes last: it closes every connection of the process.
    void TearDown() override;

    // Opens the couple's two connections in the slave and names them in `owner`.
    void OpenCouple(TestOwner& owner);
    ServerCfg::ProfileAction& Profile();
    ServerCfg::DataTfrAction& Transfer();
    // The fixture's transfer, through the slave object's ExecuteAction4.
    HRESULT Execute() { return SlaveTest::Execute(slave); }

    orvcom::Object<ORVServerSlave>* slave = nullptr;
};

// Runs the body each time a transfer is about to end a transaction on the connection.
class OnEachTransaction : public ORVConnectionUE {
public:
    explicit OnEachTransaction(std::function<void()> body) : body_(std::move(body)) {}
    void OnBeforeEndTransaction(ORVStatus&, ORVTransaction*, bool) override {
        ++calls;
        body_();
    }
    int calls = 0;

private:
    std::function<void()> body_;
};

// Ask(expression) answers "=<type name>:<value as text>", or "E<hex>" with the error it raised.
inline constexpr const char16_t* kAskingCode =
    u"Function Ask(expression)\n"
    u"  On Error Resume Next\n"
    u"  Dim v\n"
    u"  v = Eval(expression)\n"
    u"  If Err.Number <> 0 Then\n"
    u"    Ask = \"E\" & Hex(Err.Number)\n"
    u"  Else\n"
    u"    Ask = \"=\" & TypeName(v) & \":\" & CStr(v)\n"
    u"  End If\n"
    u"End Function\n"
    u"Sub DeferTheWholeCouple()\n"
    u"  Application.AddDeferredAction 1, \"whole\", \"\", \"\", \"\"\n"
    u"End Sub\n";

inline constexpr const char* kFailed = "E80004005";
inline constexpr const char* kInvalid = "E80070057";

// A script host of the test (of the slave, when one is given) with the module "Asking".
class AskingHost {
public:
    AskingHost(ORVUserExitOwner& owner, ORVServerSlave* slave)
        : host(new ORVServerUserExit(&owner, slave, u"VBScript", -1)) {
        const ORVStatus loaded = host->LoadScript(module, kAskingCode, u"Asking");
        EXPECT_TRUE(loaded.IsOk()) << TextOf(loaded);
    }

    std::string Ask(const std::u16string& expression) {
        orvcom::Variant argument = orvcom::Variant::Str(expression);
        orvcom::Variant result;
        if (!host->Run(u"Ask", module, {&argument}, result) || result.vt != VT_BSTR) {
            return "no answer: " + host->GetLogMsg().GetText().AsUTF8();
        }
        return orvcom::ToUtf8(orvcom::BstrView(result.bstrVal));
    }

    struct Case {
        std::u16string expression;
        std::string answer;
    };
    void ExpectAnswers(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(Ask(c.expression), c.answer) << orvcom::ToUtf8(c.expression);
        }
    }

    ORVApplicationInfo& Application() const { return host->GetApplication(); }

    KXSmartPtr<ORVServerUserExit> host;
    int32_t module = -1;
};

}  // namespace servertest
