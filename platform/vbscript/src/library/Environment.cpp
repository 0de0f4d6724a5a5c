// What a script learns of and asks from its surroundings: the engine's name and version, the
// locale, MsgBox and InputBox, colours, and CreateObject. Nothing here reaches files, programs or
// the network: CreateObject offers the engine's own classes and what COM-lite's class registry
// holds for this machine.
#include <unistd.h>

#include "ComClassRegistry.h"
#include "LibraryObjects.h"
#include "LibrarySupport.h"
#include "WinText.h"

namespace orvvbs::lib {

namespace {

constexpr int32_t kEnUs = 1033;

void ScriptEngine(BuiltinCall& call) {
    SetString(*call.Result, u"VBScript");
}
void ScriptEngineMajorVersion(BuiltinCall& call) {
    SetI4(*call.Result, 5);
}
void ScriptEngineMinorVersion(BuiltinCall& call) {
    SetI4(*call.Result, 8);
}
void ScriptEngineBuildVersion(BuiltinCall& call) {
    SetI4(*call.Result, 1);
}

void GetLocale(BuiltinCall& call) {
    SetI4(*call.Result, kEnUs);
}

// Texts and numbers are en-US whatever a script asks, so another locale is refused rather than
// silently kept.
void SetLocale(BuiltinCall& call) {
    if (!call.Omitted(0)) {
        const VARIANT& v = Deref(call.Arg(0));
        const bool enUs = v.vt == VT_BSTR ? orvwin::detail::EqualNoCase(orvcom::BstrView(v.bstrVal), u"en-us")
                                          : (LongArg(v) == kEnUs || LongArg(v) == 0);
        if (!enUs)
            Raise(kInvalidCall);
    }
    SetI4(*call.Result, kEnUs);
}

// A server has no one to answer: without AllowUI a dialog is refused, with it the prompt goes to
// standard error as one line and the dialog answers at once.
void ShowPrompt(BuiltinCall& call, const char* kind) {
    if (!call.Host.AllowUI())
        Raise(kPermissionDenied);
    std::u16string prompt = StringArg(call.Arg(0));
    for (char16_t& c : prompt) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    const std::string line = std::string(kind) + ": " + orvcom::ToUtf8(prompt) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void MsgBox(BuiltinCall& call) {
    ShowPrompt(call, "MsgBox");
    SetI2(*call.Result, 1);  // vbOK
}

void InputBox(BuiltinCall& call) {
    ShowPrompt(call, "InputBox");
    SetString(*call.Result, call.Omitted(2) ? std::u16string() : StringArg(call.Arg(2)));
}

void RGB(BuiltinCall& call) {
    int32_t colour = 0;
    for (int32_t i = 2; i >= 0; --i) {
        const int32_t part = LongArg(call.Arg(i));
        if (part < 0)
            Raise(kInvalidCall);
        colour = colour * 256 + std::min(part, 255);
    }
    SetI4(*call.Result, colour);
}

// Classes that would give scripts the file system or programs: not offered, even if registered.
bool Refused(std::u16string_view progId) {
    return orvwin::detail::EqualNoCase(progId, u"Scripting.FileSystemObject") ||
           orvwin::detail::EqualNoCase(progId, u"WScript.Shell");
}

void CreateObject(BuiltinCall& call) {
    const std::u16string progId = StringArg(call.Arg(0));
    const bool remote = !call.Omitted(1) && !StringArg(call.Arg(1)).empty();
    if (call.Host.UseSafeSubset() || remote || Refused(progId))
        Raise(kCannotCreateObject);
    IDispatch* object = nullptr;
    HRESULT hr;
    if (orvwin::detail::EqualNoCase(progId, u"Scripting.Dictionary")) {
        hr = CreateDictionary(&object);
    } else if (orvwin::detail::EqualNoCase(progId, u"VBScript.RegExp")) {
        hr = CreateRegExp(&object);
    } else {
        orvcom::ClassRegistry& registry = orvcom::ClassRegistry::Instance();
        CLSID clsid{};
        hr = registry.ClsidFromProgId(progId, &clsid);
        if (SUCCEEDED(hr))
            hr = registry.CreateInstance(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, u"",
                                         IID_IDispatch, reinterpret_cast<void**>(&object));
    }
    if (hr == E_OUTOFMEMORY)
        Raise(kOutOfMemory);
    if (hr == E_NOINTERFACE)
        Raise(kNoAutomation);
    if (FAILED(hr) || !object)
        Raise(kCannotCreateObject);
    VariantClear(call.Result);
    call.Result->vt = VT_DISPATCH;
    call.Result->pdispVal = object;
}

// Monikers and pictures are not served.
void GetObject(BuiltinCall&) {
    Raise(kCannotCreateObject);
}
void LoadPicture(BuiltinCall&) {
    Raise(kCannotCreateObject);
}

const BuiltinEntry kEnvironment[] = {
    {u"ScriptEngine", ScriptEngine, 0, 0},
    {u"ScriptEngineMajorVersion", ScriptEngineMajorVersion, 0, 0},
    {u"ScriptEngineMinorVersion", ScriptEngineMinorVersion, 0, 0},
    {u"ScriptEngineBuildVersion", ScriptEngineBuildVersion, 0, 0},
    {u"GetLocale", GetLocale, 0, 0},
    {u"SetLocale", SetLocale, 0, 1},
    {u"MsgBox", MsgBox, 1, 5},
    {u"InputBox", InputBox, 1, 7},
    {u"RGB", RGB, 3, 3},
    {u"CreateObject", CreateObject, 1, 2},
    {u"GetObject", GetObject, 0, 2},
    {u"LoadPicture", LoadPicture, 1, 1},
};

}  // namespace

std::span<const BuiltinEntry> EnvironmentFunctions() {
    return kEnvironment;
}

}  // namespace orvvbs::lib
