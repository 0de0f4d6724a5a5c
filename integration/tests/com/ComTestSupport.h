// What the COM interface's tests share: a registry store in a temporary folder of the run (made
// before anything reads the store), the thread's error information, and a script control.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Com.h"
#include "ScriptControl.h"
#include "com/ORVComInterfaces.h"

namespace comtest {

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;

// The temporary folder of this test run; ORV_ETC and XDG_CONFIG_HOME lie below it.
const std::string& RunFolder();

// The thread's error information, taken (empty texts when there is none).
struct ErrorText {
    bool present = false;
    std::u16string source;
    std::u16string description;
    GUID iid{};
};
ErrorText TakeErrorInfo();

// The text a VARIANT holds (a failure when it holds none).
std::u16string Text(const VARIANT& v);

// The text of a message of the library's catalogue.
std::u16string CatalogueText(int32_t number);

// A script control with `code` added to its global module; objects are added before the code.
class Script {
public:
    Script();
    void AddObject(const char16_t* name, IDispatch* object);
    // Adds the code; false (with the error in the test's failure) when it does not run.
    ::testing::AssertionResult Run(std::u16string_view code);
    Variant Eval(std::u16string_view expression);

private:
    ComPtr<orvvbs::IScriptControl> control_;
};

}  // namespace comtest
