/*
 * Hosts a script control: it fills modules with code, runs their procedures, evaluates expressions
 * and gathers failures in one log message object, which scripts also see as LogMsg. The
 * constructor makes that object first and the control second, then Init configures the control and
 * takes over its "Global" module. Positions in modules_ are the handles that AddCode returns and
 * Run expects. When a call to the control fails, ReportScriptError hands the control's error
 * object to the log message, and the caller learns of it by false, -1 or an empty value.
 * CheckScriptCode words the errors of a mere check the same way, with or without a server.
 */
#include "ServerUserExit/KXScriptServer.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ComError.h"
#include "KXException.h"
#include "KXStringConverter.h"
#include "com/ORVComObject.h"

using orvcom::Bstr;
using orvcom::ComPtr;
using orvcom::Variant;
using orvvbs::IScriptModule;
using orvvbs::IScriptProcedure;

namespace {

// HostText below indexes this array by position, so a text added or moved here needs the same
// change there. Some entries are fragments that callers join: entry 20 ends in "<" and Run
// supplies the name and the ">".
constexpr std::array<const char16_t*, 24> kBuiltinTexts = {
    u"No scripting language specified for user exit interface.",
    u"Invalid user exit timeout value specified.",
    u"Null script pointer",
    u"User exit interface initialisation failed (could not set script language)",
    u"User exit interface initialisation failed",
    u"User exit interface initialisation failed (could not set user exit timeout delay)",
    u"User exit interface initialisation failed (could not access module collection)",
    u"User exit interface initialisation failed (could not get script module name)",
    u"User exit interface initialisation failed (could not access \"Global\" module)",
    u"Could not instantiate COM message log object in \"UserExitInterface::UserExitInterface\"",
    u"Could not instantiate COM \"Application\" object in \"KXScriptServer::KXScriptServer\"",
    u"Could not initialize scripting component for",
    u"language",
    u"Could not allocate/get script module",
    u"Failed to add code to module",
    u"from file",
    u"Could not open script file",
    u"for module",
    u"Invalid script module handle in KXScriptServer::GetModule",
    u"Could not find script module",
    u"Invalid user exit code module handle in <",
    u"Invalid scripting component in KXScriptServer::Init",
    u"Could not set user exit script language to: ",
    u"Could not add \"LogMsg\" to script interface in \"KXScriptServer::KXScriptServer\"",
};

enum HostText : int32_t {
    kNoLanguage = 0,
    kBadTimeout = 1,
    kNullScript = 2,
    kNoLanguageSet = 3,
    kInitFailed = 4,
    kNoTimeoutSet = 5,
    kNoModuleCollection = 6,
    kNoModuleName = 7,
    kNoGlobalModule = 8,
    kNoLogMsg = 9,
    kNoControl = 11,
    kLanguageWord = 12,
    kNoModule = 13,
    kAddCodeFailed = 14,
    kFromFile = 15,
    kFileNotOpened = 16,
    kForModule = 17,
    kBadModuleHandle = 18,
    kModuleNotFound = 19,
    kBadRunModule = 20,
    kBadControl = 21,
    kLanguageNotSet = 22,
    kLogMsgNotAdded = 23,
};

Bstr ToBstr(const KXString& text) {
    return Bstr(std::u16string_view(text.c_str(), text.Length()));
}

// A new LogMsg object held through its interface.
ComPtr<IKXScriptLogMsg> NewLogMsg(KXScriptLogMsg*& object) {
    object = nullptr;
    // The new object starts without a reference, so until QueryInterface succeeds it has to be
    // deleted by hand. Afterwards the returned interface owns it, and the raw pointer in object is
    // good only while that interface is held.
    orvcom::Object<KXScriptLogMsg>* made = nullptr;
    if (FAILED(orvcom::CreateObject<KXScriptLogMsg>(&made))) {
        return nullptr;
    }
    ComPtr<IKXScriptLogMsg> held;
    if (FAILED(made->QueryInterface(IKXScriptLogMsg::iid, held.PutVoid()))) {
        delete made;
        return nullptr;
    }
    object = made;
    return held;
}

// The control's error object as the check of a text reports its compile error.
class CompileErrorObject : public orvcom::ObjectRoot, public orvvbs::IScriptError {
public:
    explicit CompileErrorObject(const orvvbs::ScriptCheck& check) : check_(check) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<orvvbs::IScriptError>(this, riid, ppv);
    }
    HRESULT get_Number(int32_t* out) override { return Put(out, check_.number); }
    HRESULT get_Source(BSTR* out) override { return Put(out, u"VBScript compilation error"); }
    HRESULT get_Description(BSTR* out) override { return Put(out, check_.description); }
    HRESULT get_HelpFile(BSTR* out) override { return Put(out, u""); }
    HRESULT get_HelpContext(int32_t* out) override { return Put(out, 0); }
    HRESULT get_Text(BSTR* out) override { return Put(out, check_.text); }
    HRESULT get_Line(int32_t* out) override { return Put(out, check_.line); }
    HRESULT get_Column(int32_t* out) override { return Put(out, check_.column); }
    HRESULT Clear() override { return S_OK; }

private:
    static HRESULT Put(int32_t* out, int32_t value) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT Put(BSTR* out, std::u16string_view value) {
        if (!out)
            return E_POINTER;
        *out = Bstr(value).Detach();
        return S_OK;
    }
    // Held by reference, so the ScriptCheck has to outlive this object. CheckScriptCode ensures it
    // by declaring the result before the pointer that holds the error.
    const orvvbs::ScriptCheck& check_;
};

// What AddCode records when the module does not take the code: where, from which file, and the error
// the report left.
template <class TextOf>
void RecordCodeFailure(KXScriptLogMsg& logMsg, const TextOf& textOf, const KXString& moduleName,
                       const KXString& fileName) {
    // textOf supplies the wording, either a server's own or the built-in one. The text already in
    // logMsg goes last, so the compile error must have been built before this runs.
    KXString text = textOf(kAddCodeFailed) + u" " + moduleName + u"\";";
    if (!fileName.IsNull()) {
        text += textOf(kFromFile) + u" " + fileName + u"; ";
    }
    text += logMsg.GetText();
    logMsg.SetText(text);
    logMsg.SetKind(KXScriptLogMsg::Fatal, true);
}

bool UserInterfaceAllowed() {
    // Read once, at the first call; later changes of the environment have no effect. The variable
    // forbids user interface by being set at all, whatever its value.
    static const bool allowed = std::getenv("KXUSEREXITNOUI") == nullptr;
    return allowed;
}

}  // namespace

KXString KXScriptServer::BuiltinErrorText(int32_t index) {
    // An index outside the array gives an empty text instead of reading past its end.
    return index >= 0 && index < static_cast<int32_t>(kBuiltinTexts.size()) ? KXString(kBuiltinTexts[index])
                                                                            : KXString();
}

KXString KXScriptServer::GetErrorText(int32_t index) const {
    return BuiltinErrorText(index);
}

KXScriptServer::KXScriptServer(const KXString& language, int32_t timeout) {
    if (language.IsNull()) {
        throw KXException(BuiltinErrorText(kNoLanguage));
    }
    // -1 is the lowest timeout accepted; -2 throws.
    if (timeout < -1) {
        throw KXException(BuiltinErrorText(kBadTimeout));
    }
    logMsgObject_ = NewLogMsg(logMsg_);
    if (!logMsgObject_) {
        throw KXException(BuiltinErrorText(kNoLogMsg));
    }
    // A control that cannot be created does not throw. The server then exists without one, with
    // the reason in the log message, which is why the other methods test scriptControl_ before
    // using it.
    if (orvvbs::CreateScriptControl(scriptControl_.Put()) != S_OK) {
        scriptControl_.Reset();
        // For the language VBScript this reads "Could not initialize scripting component for
        // <VBScript> language".
        logMsg_->SetFatal(BuiltinErrorText(kNoControl) + u" <" + language + u"> " +
                          BuiltinErrorText(kLanguageWord));
        return;
    }
    // If Init throws, the destructor does not run, because construction never finished. The
    // members release what they hold themselves.
    Init(language, timeout);
}

// Runs from the constructor only, so it speaks with the built-in texts.
int32_t KXScriptServer::Init(const KXString& language, int32_t timeout) {
    // Two texts result: the log message receives the control's own error with its details, while
    // the exception carries the fixed text for the step that failed.
    const auto fail = [&](int32_t text) {
        ReportScriptError(KXString(), KXString());
        throw KXException(BuiltinErrorText(text));
    };
    if (language.IsNull()) {
        throw KXException(BuiltinErrorText(kNoLanguage));
    }
    if (timeout < -1) {
        throw KXException(BuiltinErrorText(kBadTimeout));
    }
    if (!scriptControl_) {
        logMsg_->SetFatal(BuiltinErrorText(kBadControl));
        throw KXException(BuiltinErrorText(kNullScript));
    }
    if (FAILED(scriptControl_->put_Language(ToBstr(language).Get()))) {
        ReportScriptError(KXString(), KXString());
        // SetFatal replaces the text that the report just built, so the log message ends up naming
        // the language that was refused.
        logMsg_->SetFatal(BuiltinErrorText(kLanguageNotSet) + language);
        throw KXException(BuiltinErrorText(kNoLanguageSet));
    }
    // VARIANT_FALSE keeps the members out of the script's global names: a script writes
    // LogMsg.RaiseError, not RaiseError alone.
    if (FAILED(scriptControl_->AddObject(Bstr(u"LogMsg").Get(), logMsg_, VARIANT_FALSE))) {
        fail(kLogMsgNotAdded);
    }
    if (FAILED(scriptControl_->put_AllowUI(UserInterfaceAllowed() ? VARIANT_TRUE : VARIANT_FALSE)) ||
        FAILED(scriptControl_->put_UseSafeSubset(VARIANT_FALSE))) {
        fail(kInitFailed);
    }
    if (FAILED(scriptControl_->put_Timeout(timeout))) {
        fail(kNoTimeoutSet);
    }
    int32_t count = 0;
    if (FAILED(scriptControl_->get_Modules(moduleCollection_.Put())) ||
        FAILED(moduleCollection_->get_Count(&count))) {
        fail(kNoModuleCollection);
    }
    // The collection counts from 1. The search ends at the first module named exactly "Global",
    // which becomes handle 0; modules met before it are passed over and get no handle.
    for (int32_t item = 1; item <= count; ++item) {
        ComPtr<IScriptModule> module;
        if (FAILED(moduleCollection_->get_Item(Variant::I4(item), module.Put()))) {
            fail(kNoModuleCollection);
        }
        Bstr name;
        if (FAILED(module->get_Name(name.Put()))) {
            fail(kNoModuleName);
        }
        if (name.View() == std::u16string_view(u"Global")) {
            modules_.push_back(module);
            break;
        }
    }
    if (modules_.empty()) {
        logMsg_->SetFatal(BuiltinErrorText(kNoGlobalModule));
        throw KXException(BuiltinErrorText(kNoGlobalModule));
    }
    return ModuleCount();
}

KXScriptServer::~KXScriptServer() {
    // This is the control's own reset, made while the modules and the LogMsg object still exist.
    // The Reset calls below merely drop references, and the raw logMsg_ is cleared before the
    // interface that keeps its object alive.
    if (scriptControl_) {
        scriptControl_->Reset();
    }
    moduleCollection_.Reset();
    modules_.clear();
    scriptControl_.Reset();
    logMsg_ = nullptr;
    logMsgObject_.Reset();
}

bool KXScriptServer::AddObject(const KXString& name, IDispatch* object) {
    // Without a control there is no error object to read, so the call returns false and leaves the
    // log message as it was.
    if (!scriptControl_ || FAILED(scriptControl_->AddObject(ToBstr(name).Get(), object, VARIANT_FALSE))) {
        ReportScriptError(KXString(), KXString());
        return false;
    }
    return true;
}

int32_t KXScriptServer::AddCode(const KXString& code, const KXString& moduleName, const KXString& fileName) {
    // Code for a known module name is added to that module; an unknown name creates one. A module
    // created here stays in modules_ even when its code is then refused, so the next attempt finds
    // it again.
    ComPtr<IScriptModule> module = FindModule(moduleName);
    if (!module) {
        module = AddModule(moduleName);
    }
    if (!module) {
        logMsg_->SetFatal(GetErrorText(kNoModule));
        return -1;
    }
    const int32_t index = IndexOfModule(module.Get());
    if (SUCCEEDED(module->AddCode(ToBstr(code).Get()))) {
        return index;
    }
    // This order matters: RecordCodeFailure puts the module and file in front of the text that the
    // report leaves.
    ReportScriptError(KXString(), KXString());
    RecordCodeFailure(
        *logMsg_, [this](int32_t text) { return GetErrorText(text); }, moduleName, fileName);
    return -1;
}

int32_t KXScriptServer::AddCodeFromFile(const KXString& fileName, const KXString& moduleName) {
    std::ifstream file(fileName.AsMbString(), std::ios::binary);
    if (!file) {
        ReportScriptError(moduleName, KXString());
        logMsg_->SetFatal(GetErrorText(kFileNotOpened) + u" <" + fileName + u"> " + GetErrorText(kForModule));
        return -1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    KXString content;
    KXLatinStringConverter().ConvertToUnicode(content, bytes.c_str());
    // The file name travels along just for the failure text; the module is chosen by moduleName
    // alone.
    return AddCode(content, moduleName, fileName);
}

KXString KXScriptServer::ModuleName(IScriptModule* module) {
    Bstr name;
    // An empty name makes BuildErrorText leave out the module part, so a failure here does not
    // disturb the report under way.
    if (!module || FAILED(module->get_Name(name.Put()))) {
        return KXString();
    }
    return ORVComText(name.Get());
}

ComPtr<IScriptModule> KXScriptServer::FindModule(const KXString& name) {
    const std::u16string_view wanted(name.c_str(), name.Length());
    for (const ComPtr<IScriptModule>& module : modules_) {
        Bstr moduleName;
        if (FAILED(module->get_Name(moduleName.Put()))) {
            // A module whose name cannot be read is reported but does not end the search. A match
            // found later is still returned, with that error left in the log message.
            ReportScriptError(name, KXString());
            continue;
        }
        if (moduleName.View() == wanted) {
            return module;
        }
    }
    return nullptr;
}

int32_t KXScriptServer::GetModuleIndex(const KXString& name) {
    const std::u16string_view wanted(name.c_str(), name.Length());
    for (size_t i = 0; i < modules_.size(); ++i) {
        Bstr moduleName;
        // Unlike FindModule, this passes over unreadable names without a report. Both compare
        // names exactly, including case.
        if (SUCCEEDED(modules_[i]->get_Name(moduleName.Put())) && moduleName.View() == wanted) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

ComPtr<IScriptModule> KXScriptServer::AddModule(const KXString& name) {
    if (!moduleCollection_) {
        return nullptr;
    }
    Variant missing = Variant::Missing();
    ComPtr<IScriptModule> module;
    if (FAILED(moduleCollection_->Add(ToBstr(name).Get(), &missing, module.Put()))) {
        ReportScriptError(name, KXString());
        return nullptr;
    }
    // Appending keeps the handles already given out valid, since they are positions in this
    // vector.
    modules_.push_back(module);
    return module;
}

int32_t KXScriptServer::IndexOfModule(IScriptModule* module) {
    if (!module) {
        return -1;
    }
    for (size_t i = 0; i < modules_.size(); ++i) {
        // Compares the identity of the objects, not the pointers, as one COM object may be reached
        // through different interface pointers.
        if (orvcom::SameObject(modules_[i].Get(), module)) {
            return static_cast<int32_t>(i);
        }
    }
    logMsg_->SetFatal(GetErrorText(kModuleNotFound));
    return -1;
}

ComPtr<IScriptModule> KXScriptServer::GetModule(int32_t index) {
    if (index >= 0 && index < ModuleCount()) {
        return modules_[static_cast<size_t>(index)];
    }
    logMsg_->SetFatal(GetErrorText(kBadModuleHandle));
    return nullptr;
}

ComPtr<IScriptProcedure> KXScriptServer::FindProcedure(IScriptModule* module, const KXString& name) {
    // Null stands for three cases: no module, no procedure of that name, and a failed read of the
    // collection. Of these, the failed read is the one that goes to ReportScriptError.
    if (!module) {
        return nullptr;
    }
    const auto failed = [&] {
        ReportScriptError(ModuleName(module), name);
        return nullptr;
    };
    ComPtr<orvvbs::IScriptProcedureCollection> procedures;
    int32_t count = 0;
    if (FAILED(module->get_Procedures(procedures.Put())) || FAILED(procedures->get_Count(&count))) {
        return failed();
    }
    for (int32_t item = 1; item <= count; ++item) {
        ComPtr<IScriptProcedure> procedure;
        Bstr procedureName;
        if (FAILED(procedures->get_Item(Variant::I4(item), procedure.Put())) ||
            FAILED(procedure->get_Name(procedureName.Put()))) {
            return failed();
        }
        if (ORVComText(procedureName.Get()).Compare(name, 1) == 0) {
            return procedure;
        }
    }
    return nullptr;
}

bool KXScriptServer::Run(const KXString& procName, int32_t moduleIndex, const std::vector<VARIANT*>& args,
                         VARIANT& result) {
    ComPtr<IScriptModule> module = GetModule(moduleIndex);
    if (!module) {
        // GetModule has already set a text for the bad handle. This one replaces it and adds the
        // procedure, as in "Invalid user exit code module handle in <OnStart>".
        logMsg_->SetFatal(GetErrorText(kBadRunModule) + procName + u">");
        return false;
    }
    // The arguments are copies; a by-reference VARIANT stays a reference to the caller's.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(args.size()));
    HRESULT hr = array ? S_OK : E_OUTOFMEMORY;
    for (int32_t i = 0; SUCCEEDED(hr) && i < static_cast<int32_t>(args.size()); ++i) {
        hr = SafeArrayPutElement(array, &i, args[static_cast<size_t>(i)]);
    }
    if (FAILED(hr)) {
        if (array) {
            SafeArrayDestroy(array);
        }
        // The control took no part in this failure, so the text comes from the result code and not
        // from its error object.
        logMsg_->SetFatal(KXString(orvcom::ComError(hr).ErrorMessage()));
        return false;
    }
    Variant local;
    // A count rather than a flag: when a script leads back into Run, it goes 1, 2, 1, 0, and the
    // end of the inner call does not hide the outer one.
    ++running_;
    hr = module->Run(ToBstr(procName).Get(), &array, &local);
    --running_;
    // Freed before the result is tested, so that success and failure both release the arguments.
    SafeArrayDestroy(array);
    if (FAILED(hr)) {
        ReportScriptError(ModuleName(module.Get()), procName);
        return false;
    }
    // The caller's value is cleared after success alone and stays untouched on failure.
    // VariantClear reads the old type, so result must come in as an initialised VARIANT.
    VariantClear(&result);
    result = local.Detach();
    return true;
}

bool KXScriptServer::Eval(const KXString& expression, VARIANT& result) {
    Variant local;
    if (!scriptControl_ || FAILED(scriptControl_->Eval(ToBstr(expression).Get(), &local))) {
        // An expression has no module or procedure, so fixed words and the expression itself take
        // their places in the error text.
        ReportScriptError(u"Eval function", expression);
        return false;
    }
    VariantClear(&result);
    result = local.Detach();
    return true;
}

void KXScriptServer::ReportScriptError(const KXString& moduleName, const KXString& procName) {
    ComPtr<orvvbs::IScriptError> error;
    // Nothing is written when there is no control or no error object. Callers that must leave a
    // text set one themselves afterwards.
    if (!scriptControl_ || FAILED(scriptControl_->get_Error(error.Put())) || !error) {
        return;
    }
    logMsg_->BuildErrorText(error.Get(), moduleName, procName);
}

KXString KXScriptServer::GetLanguage() {
    Bstr language;
    if (!scriptControl_ || FAILED(scriptControl_->get_Language(language.Put()))) {
        ReportScriptError(KXString(), KXString());
        return KXString();
    }
    return ORVComText(language.Get());
}

bool KXScriptServer::SetTimeout(int32_t timeout) {
    if (!scriptControl_ || FAILED(scriptControl_->put_Timeout(timeout))) {
        ReportScriptError(KXString(), KXString());
        return false;
    }
    return true;
}

int32_t KXScriptServer::GetTimeout() {
    // -1 is also a timeout the constructor accepts, so the value alone does not reveal a failure.
    int32_t timeout = -1;
    if (!scriptControl_ || FAILED(scriptControl_->get_Timeout(&timeout))) {
        ReportScriptError(KXString(), KXString());
        return -1;
    }
    return timeout;
}

bool KXScriptServer::SetAllowUI(bool allow) {
    if (!scriptControl_ || FAILED(scriptControl_->put_AllowUI(allow ? VARIANT_TRUE : VARIANT_FALSE))) {
        ReportScriptError(KXString(), KXString());
        return false;
    }
    return true;
}

bool CheckScriptCode(const KXString& code, const KXString& fileName, KXString* errorText,
                     KXScriptServer* host, orvvbs::ScriptCheck* check) {
    orvvbs::ScriptCheck own;
    // The findings go straight into the caller's check if there is one, also when the code passes.
    orvvbs::ScriptCheck& result = check ? *check : own;
    if (orvvbs::CheckScriptCode(std::u16string_view(code.c_str(), code.Length()), result)) {
        return true;
    }
    // With a host, the error stays in the host's log message after the return. Without one, a
    // temporary object builds the text and goes away at the end.
    KXScriptLogMsg* logMsg = host ? &host->GetLogMsg() : nullptr;
    ComPtr<IKXScriptLogMsg> ownLogMsg;
    if (!logMsg) {
        ownLogMsg = NewLogMsg(logMsg);
        if (!ownLogMsg) {
            throw std::bad_alloc();
        }
    }
    orvcom::Object<CompileErrorObject>* error = nullptr;
    if (FAILED(orvcom::CreateObject<CompileErrorObject>(&error, result))) {
        throw std::bad_alloc();
    }
    ComPtr<orvvbs::IScriptError> held(error);
    // The kind already held counts here: a host's message still at Error, Fatal or MajorChange
    // keeps its text and gains just the line, without the description of the new error.
    logMsg->BuildErrorText(held.Get(), KXString(), KXString());
    RecordCodeFailure(
        *logMsg,
        [host](int32_t text) {
            return host ? host->GetErrorText(text) : KXScriptServer::BuiltinErrorText(text);
        },
        KXString(u"Global"), fileName);
    // Written on failure alone; after a successful check the caller's text is what it was before.
    if (errorText) {
        *errorText = logMsg->GetText();
    }
    return false;
}
