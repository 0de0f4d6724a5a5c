// The class Calendrix as scripts and other clients meet it: registered with orv-regsvr in a registry
// store of the test run, created by ProgID and class id through the class registry, from several
// threads at once, and the console entry.
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ComClassRegistry.h"
#include "ScriptControl.h"
#include "TestRegistry.h"
#include "WinRegistry.h"

namespace {

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;

constexpr CLSID kCalendrix = orvcom::Guid("{80376E66-308D-11D3-BCCB-0008C7C0F846}");

// The store of the run; the children inherit it.
const std::string& RunFolder() {
    return orvtest::RunRegistryFolder("orv-calendrix-test");
}
// Initialising this at namespace scope runs RunFolder before main, and so before SetUp starts the
// first orv-regsvr child.
const std::string& glbRunFolder = RunFolder();

// The class registered for the whole run, as an installation has it.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        const auto result = orvtest::RunChild(ORV_REGSVR, {ORV_CALENDRIX});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
};
// GoogleTest owns the environment and deletes it. SetUp runs once, ahead of the first test, so the
// tests find the class already registered.
const auto* const glbEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The value of a VBScript expression as text (CStr), or "error <number>".
std::string Eval(const std::u16string& expression) {
    // Each call gets a script control of its own, so an error left by one expression cannot show
    // up in the next.
    ComPtr<orvvbs::IScriptControl> control;
    if (orvvbs::CreateScriptControl(control.Put()) != S_OK) {
        return "no script control";
    }
    Variant result;
    // CStr makes a successful result a string, which is why bstrVal can be read below without
    // looking at the type. A run-time error in the expression makes Eval fail, and its number is
    // then fetched from the control: JavaToC(Null) comes out as "error 13".
    if (control->Eval(Bstr(u"CStr(" + expression + u")").Get(), &result) != S_OK) {
        ComPtr<orvvbs::IScriptError> error;
        int32_t number = 0;
        if (control->get_Error(error.Put()) == S_OK) {
            error->get_Number(&number);
        }
        return "error " + std::to_string(number);
    }
    return orvcom::ToUtf8(orvcom::BstrView(result.bstrVal));
}

}  // namespace

TEST(CalendrixClass, RegistrationWritesTheClassAndRemovesIt) {
    // The server registers the path of its own loaded file, so the expected path is made absolute
    // with its links resolved.
    const std::string library = std::filesystem::canonical(ORV_CALENDRIX);
    const std::string key = "\\CLSID\\{80376E66-308D-11D3-BCCB-0008C7C0F846}";
    const std::set<std::string> expected = {
        "\\",
        "\\CLSID",
        "\\Calendrix.Calendrix",
        "\\Calendrix.Calendrix |  = Date conversion utilities",
        "\\Calendrix.Calendrix\\CLSID",
        "\\Calendrix.Calendrix\\CLSID |  = {80376E66-308D-11D3-BCCB-0008C7C0F846}",
        key,
        key + " |  = Date conversion utilities",
        key + "\\Implemented Categories",
        key + "\\Implemented Categories\\{BE0975F0-BBDD-11CF-97DF-00AA001F73C1}",
        key + "\\InprocServer32",
        key + "\\InprocServer32 |  = " + library,
        key + "\\InprocServer32 | ThreadingModel = Both",
        key + "\\ProgID",
        key + "\\ProgID |  = Calendrix.Calendrix",
        key + "\\TypeLib",
        key + "\\TypeLib |  = {80376E65-308D-11D3-BCCB-0008C7C0F846}",
        key + "\\Version",
        key + "\\Version |  = 1.0",
    };
    // The set holds one entry for a key and one for a value, in the form "key | name = data". A
    // default value has an empty name, hence the two blanks after the bar.
    EXPECT_EQ(orvtest::ClassesTree(), expected);

    // A stale value of an earlier registration does not survive: the class key is written anew.
    orvtest::SetRegistryText(u"Software\\Classes\\CLSID\\{80376E66-308D-11D3-BCCB-0008C7C0F846}\\JavaClass",
                             nullptr, "Calendrix");
    auto result = orvtest::RunChild(ORV_REGSVR, {ORV_CALENDRIX});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(orvtest::ClassesTree(), expected);

    result = orvtest::RunChild(ORV_REGSVR, {"-u", ORV_CALENDRIX});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Unregistering removes the ProgID key and the class's own key, but not their parent, so an
    // empty CLSID key stays behind.
    EXPECT_EQ(orvtest::ClassesTree(), (std::set<std::string>{"\\", "\\CLSID"}));
    // 429 is VBScript's error for an object that cannot be created.
    EXPECT_EQ(Eval(u"IsObject(CreateObject(\"Calendrix.Calendrix\"))"), "error 429");
    // The class is registered again because the other tests share this store and create the class
    // from it.
    result = orvtest::RunChild(ORV_REGSVR, {ORV_CALENDRIX});
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

TEST(CalendrixClass, ScriptsConvertBothWays) {
    struct Case {
        const char16_t* expression;  // after "CreateObject("Calendrix.Calendrix")."
        const char* value;
    };
    // CStr leaves out the time of a date at midnight, so CToJava(0) reads "1/1/1970". The number
    // 36585 counts days from 1899-12-30; 1970-01-01 is day 25569, and the 11016 days between them
    // times 86400 give 951782400.
    const Case cases[] = {
        {u"CToJava(951782400)", "2/29/2000"},
        {u"CToJava(0)", "1/1/1970"},
        {u"CToJava(2147483647)", "1/19/2038 3:14:07 AM"},
        {u"CToJava(\"68256000\")", "3/1/1972"},
        {u"CToJava(2147483648)", "error 6"},  // beyond a Long
        {u"JavaToC(DateSerial(1969, 1, 1))", "-31536000"},
        {u"JavaToC(#1/19/2038 3:14:07 AM#)", "2147483647"},
        {u"JavaToC(#1/19/2038 3:14:08 AM#)", "-1"},
        {u"JavaToC(#12/31/1968 11:59:59 PM#)", "-1"},
        {u"JavaToC(\"2/29/2000 10:00:00 AM\")", "951818400"},
        {u"JavaToC(#2/29/2000# + 0.4 / 86400)", "951782400"},  // to the nearest second
        {u"JavaToC(36585)", "951782400"},                      // a number of days is a date
        {u"JavaToC(Empty)", "error 13"},
        {u"JavaToC(Null)", "error 13"},
        {u"JavaToC(\"no date\")", "error 13"},
    };
    for (const Case& test : cases) {
        const std::u16string expression =
            u"CreateObject(\"Calendrix.Calendrix\")." + std::u16string(test.expression);
        EXPECT_EQ(Eval(expression), test.value) << orvcom::ToUtf8(expression);
    }
    // CStr fails on Null, so the missing date of a negative count is checked with IsNull inside
    // the script.
    EXPECT_EQ(Eval(u"IsNull(CreateObject(\"Calendrix.Calendrix\").CToJava(-1))"), "True");
    EXPECT_EQ(Eval(u"VarType(CreateObject(\"Calendrix.Calendrix\").CToJava(0))"), "7");  // vbDate
}

// Conversions from eight threads at once, each with objects of its own, give what one thread gives.
TEST(CalendrixClass, EightThreadsAgree) {
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < 20000; ++i) {
        // The product needs 64 bits: it passes INT32_MAX from i = 21 on, where 2254857822 wraps to
        // 107374175. The remainder is never negative, so each count has a date, and the steps
        // spread the counts over the whole range.
        counts.push_back(static_cast<int32_t>((static_cast<int64_t>(i) * 107374182) % INT32_MAX));
    }
    // Shares only the counts, which it reads; the object and the output belong to the call. When
    // the object cannot be created the output stays empty, which the size check or the comparison
    // with the single-threaded run reports.
    auto convert = [&](std::vector<std::string>& out) {
        ComPtr<IDispatch> calendrix;
        if (FAILED(CoCreateInstance(kCalendrix, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                    calendrix.PutVoid()))) {
            return;
        }
        for (const int32_t count : counts) {
            Variant argument = Variant::I4(count);
            Variant date;
            DISPPARAMS one{&argument, nullptr, 1, 0};
            // 0x65 is CToJava and 0x6C is JavaToC, called by dispatch id as a late-bound client
            // would. The date returned here is passed on unchanged as the argument of the second
            // call.
            calendrix->Invoke(0x65, IID_NULL, 0, DISPATCH_METHOD, &one, &date, nullptr, nullptr);
            Variant back;
            DISPPARAMS dateArgument{&date, nullptr, 1, 0};
            calendrix->Invoke(0x6C, IID_NULL, 0, DISPATCH_METHOD, &dateArgument, &back, nullptr, nullptr);
            // std::to_string keeps six decimals of a day, about 0.09 seconds, so dates one second
            // apart still give different texts. Count 0 gives "25569.000000=0".
            out.push_back(std::to_string(date.date) + "=" + std::to_string(back.lVal));
        }
    };
    std::vector<std::string> alone;
    convert(alone);
    ASSERT_EQ(alone.size(), counts.size());
    // Sized before the threads start, so the references handed to them stay valid and each thread
    // fills a vector of its own.
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back(convert, std::ref(result));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, alone);
    }
}

TEST(CalendrixClass, TheConsoleEntryPrintsTheTimeItsCountAndTheTimeAgain) {
    // The child reads the clock between these two calls, so its count must lie from before to
    // after, both included.
    const time_t before = time(nullptr);
    const auto result = orvtest::RunChild(ORV_DATE_CONVERTER, {});
    const time_t after = time(nullptr);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    for (size_t start = 0; start < result.out.size();) {
        const size_t end = result.out.find('\n', start);
        lines.push_back(result.out.substr(start, end - start));
        // Stepping past the newline ends the loop at the final one, so it adds no empty fourth
        // line.
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << result.out;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Now is ", 0), 0u) << line;
    }
    EXPECT_EQ(lines[0], lines[2]);
    // "Now is " is seven characters long; the count follows it.
    const time_t seconds = std::stol(lines[1].substr(7));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The GMT text of that count: the day without a leading zero.
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    strftime(text, sizeof text, "%b %Y %H:%M:%S GMT", &utc);
    // The day is put in front separately because strftime's %d would pad it with a zero.
    EXPECT_EQ(lines[0], "Now is " + std::to_string(utc.tm_mday) + " " + text);
    EXPECT_EQ(orvtest::RunChild(ORV_DATE_CONVERTER, {"--help"}).exitCode, 0);
    EXPECT_EQ(orvtest::RunChild(ORV_DATE_CONVERTER, {"now"}).exitCode, 2);
}
