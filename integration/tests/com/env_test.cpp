// The shared test environment (ComTestSupport.h). Named *_test.cpp so that the test program picks it
// up.
#include <stdlib.h>

#include <filesystem>

#include "ComTestModel.h"
#include "TestRegistry.h"
#include "message/ORVLibMessage.h"

namespace comtest {

namespace {

// The libraries read the registry store while they load (the time zone), so this process is moved
// to the test's store explicitly; the environment carries it to the processes it starts.
const std::string& Folder() {
    return orvtest::RunRegistryFolder("orv-com-test");
}
const std::string& glbFolder = Folder();

}  // namespace

const std::string& RunFolder() {
    return Folder();
}

ErrorText TakeErrorInfo() {
    ErrorText text;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info)
        return text;
    text.present = true;
    Bstr source, description;
    info->GetSource(source.Put());
    info->GetDescription(description.Put());
    info->GetGUID(&text.iid);
    text.source = std::u16string(source.View());
    text.description = std::u16string(description.View());
    return text;
}

std::u16string Text(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_BSTR);
    return std::u16string(orvcom::BstrView(v.vt == VT_BSTR ? v.bstrVal : nullptr));
}

std::u16string CatalogueText(int32_t number) {
    const KXString text = ORVLibMessageText(number, KXFormatArgs());
    return std::u16string(text.c_str(), text.Length());
}

Script::Script() {
    EXPECT_EQ(orvvbs::CreateScriptControl(control_.Put()), S_OK);
}

void Script::AddObject(const char16_t* name, IDispatch* object) {
    EXPECT_EQ(control_->AddObject(Bstr(name).Get(), object, VARIANT_FALSE), S_OK);
}

::testing::AssertionResult Script::Run(std::u16string_view code) {
    ComPtr<orvvbs::IScriptModuleCollection> modules;
    ComPtr<orvvbs::IScriptModule> global;
    if (control_->get_Modules(modules.Put()) != S_OK ||
        modules->get_Item(Variant::Str(u"Global"), global.Put()) != S_OK)
        return ::testing::AssertionFailure() << "no Global module";
    const HRESULT hr = global->AddCode(Bstr(code).Get());
    if (hr == S_OK)
        return ::testing::AssertionSuccess();
    ComPtr<orvvbs::IScriptError> error;
    control_->get_Error(error.Put());
    Bstr description, text;
    int32_t line = 0;
    error->get_Description(description.Put());
    error->get_Text(text.Put());
    error->get_Line(&line);
    return ::testing::AssertionFailure()
           << "line " << line << ": " << description.Utf8() << " in " << text.Utf8();
}

Variant Script::Eval(std::u16string_view expression) {
    Variant result;
    EXPECT_EQ(control_->Eval(Bstr(expression).Get(), &result), S_OK) << orvcom::ToUtf8(expression);
    return result;
}

// Made as the library's factories make objects: g++ 12 sees a false overflow in CreateInstance's
// counting when it is inlined here.
Variant KeyFields(const char16_t* key, bool foreign, std::vector<Variant> values) {
    orvcom::Object<FakeKey>* madeKey = nullptr;
    EXPECT_EQ(orvcom::CreateObject<FakeKey>(&madeKey, std::u16string(key), foreign), S_OK);
    const ComPtr<IORVKey> held(madeKey);
    orvcom::Object<FakeKeyFields>* madeFields = nullptr;
    EXPECT_EQ(orvcom::CreateObject<FakeKeyFields>(&madeFields, held.Get(), std::move(values)), S_OK);
    const ComPtr<IDispatch> fields(madeFields);
    return Variant::Dispatch(fields.Get());
}

}  // namespace comtest
