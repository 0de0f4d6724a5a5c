// libCalendrix.so ("Calendrix-1.0", "Date conversion utilities", 1.00): the in-process server of the
// class Calendrix, which scripts create with CreateObject("Calendrix.Calendrix").
//
//   Set c = CreateObject("Calendrix.Calendrix")
//   d = c.CToJava(951782400)                 ' #2/29/2000#, a Date; Null for a negative count
//   n = c.JavaToC(DateSerial(1969, 1, 1))    ' -31536000
//
// - The date object is a Date (VT_DATE) whose fields are the UTC fields, in whole seconds; a date
//   with a fraction of a second counts from the nearest second.
// - JavaToC takes whatever converts to a date (a Date, a text such as "2/29/2000 10:00:00 AM", a
//   number of days); Empty, Null and anything else fail with a type mismatch (error 13).
// - The class keeps no state: calls from any thread are served at once (threading model "Both").
// - DllRegisterServer writes the class into the user keys' Software\Classes of the registry store:
//   "Calendrix.Calendrix" with its CLSID, and CLSID\{80376E66-...} with InprocServer32 (this
//   library's file, ThreadingModel "Both"), ProgID, TypeLib, Version "1.0" and its implemented
//   category; the class key is written anew. DllUnregisterServer removes both keys. Either answers
//   E_UNEXPECTED with the reason as error information when the store cannot be written.
#include "Calendrix.h"
#include "ComClassRegistry.h"
#include "ComDispatch.h"
#include "ComRegistration.h"
#include "WinModulePath.h"

#define CALENDRIX_EXPORT extern "C" __attribute__((visibility("default")))

struct Calendrix_Dispatch : IDispatch {
    static constexpr IID iid = orvcom::Guid("{FD4ABDD3-B3A7-11D3-820B-00805F53CEBA}");
    virtual HRESULT CToJava(int32_t seconds, VARIANT* date) = 0;  // 0x65
    virtual HRESULT JavaToC(VARIANT date, int32_t* seconds) = 0;  // 0x6C

protected:
    ~Calendrix_Dispatch() = default;
};

template <>
struct orvcom::DispatchTraits<Calendrix_Dispatch> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(
            u"Calendrix_Dispatch", Calendrix_Dispatch::iid, nullptr,
            {
                Method<&Calendrix_Dispatch::CToJava>(0x65, u"CToJava", {Arg(u"seconds")}),
                Method<&Calendrix_Dispatch::JavaToC>(0x6C, u"JavaToC", {Arg(u"date")}),
            });
        return d;
    }
};

namespace {

constexpr CLSID CLSID_Calendrix = orvcom::Guid("{80376E66-308D-11D3-BCCB-0008C7C0F846}");
constexpr GUID LIBID_Calendrix = orvcom::Guid("{80376E65-308D-11D3-BCCB-0008C7C0F846}");
// The category that the class's registration names as implemented.
constexpr GUID kImplementedCategory = orvcom::Guid("{BE0975F0-BBDD-11CF-97DF-00AA001F73C1}");
constexpr const char16_t* kProgId = u"Calendrix.Calendrix";
constexpr const char16_t* kDescription = u"Date conversion utilities";

orvcom::Module glbModule;

class Calendrix_Object : public orvcom::ObjectRoot, public orvcom::DispatchImpl<Calendrix_Dispatch> {
public:
    static orvcom::Module& ComModule() { return glbModule; }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<Calendrix_Dispatch, orvcom::Via<IDispatch, Calendrix_Dispatch>>(
            this, riid, ppv);
    }

    HRESULT CToJava(int32_t seconds, VARIANT* date) override {
        if (!date) {
            return E_POINTER;
        }
        VariantInit(date);
        const std::optional<CalendrixFields> fields = Calendrix::CToJava(seconds);
        if (!fields) {
            date->vt = VT_NULL;
            return S_OK;
        }
        SYSTEMTIME utc{};
        utc.wYear = static_cast<uint16_t>(fields->year);
        utc.wMonth = static_cast<uint16_t>(fields->month + 1);
        utc.wDay = static_cast<uint16_t>(fields->day);
        utc.wHour = static_cast<uint16_t>(fields->hour);
        utc.wMinute = static_cast<uint16_t>(fields->minute);
        utc.wSecond = static_cast<uint16_t>(fields->second);
        DATE value = 0;
        if (!SystemTimeToVariantTime(&utc, &value)) {
            return E_UNEXPECTED;  // every count from 0 on is a date of 1970 to 2038
        }
        date->vt = VT_DATE;
        date->date = value;
        return S_OK;
    }

    HRESULT JavaToC(VARIANT date, int32_t* seconds) override {
        if (!seconds) {
            return E_POINTER;
        }
        *seconds = -1;
        orvcom::Variant value;
        SYSTEMTIME utc{};
        if (FAILED(VariantCopyInd(&value, &date)) || value.vt == VT_EMPTY || value.vt == VT_NULL ||
            FAILED(value.ChangeType(VT_DATE)) || !VariantTimeToSystemTime(value.date, &utc)) {
            return DISP_E_TYPEMISMATCH;
        }
        CalendrixFields fields;
        fields.year = utc.wYear;
        fields.month = utc.wMonth - 1;
        fields.day = utc.wDay;
        fields.hour = utc.wHour;
        fields.minute = utc.wMinute;
        fields.second = utc.wSecond;
        *seconds = Calendrix::JavaToC(fields);
        return S_OK;
    }
};

std::u16string LibraryFile() {
    return orvcom::FromUtf8(orvwin::ModulePathOf(reinterpret_cast<const void*>(&glbModule)));
}

// A failed registration: E_UNEXPECTED, with the store's reason as the error information.
HRESULT Unexpected(const std::string& problem) {
    orvcom::ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put()))) {
        create->SetSource(u"Calendrix");
        create->SetDescription(orvcom::FromUtf8(problem).c_str());
        orvcom::ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(info))) {
            SetErrorInfo(0, info.Get());
        }
    }
    return E_UNEXPECTED;
}

std::u16string ClassKey() {
    return u"CLSID\\" + orvcom::GuidToString(CLSID_Calendrix);
}

}  // namespace

CALENDRIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (clsid != CLSID_Calendrix) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return orvcom::GetClassFactory<Calendrix_Object>(riid, ppv);
}

CALENDRIX_EXPORT HRESULT DllCanUnloadNow() {
    return glbModule.CanUnloadNow();
}

CALENDRIX_EXPORT HRESULT DllRegisterServer() {
    const std::u16string library = LibraryFile();
    if (library.empty()) {
        return Unexpected("the library's own file cannot be found");
    }
    const std::u16string clsid = orvcom::GuidToString(CLSID_Calendrix);
    const std::u16string key = ClassKey();
    const orvcom::ClassesValue values[] = {
        {kProgId, nullptr, kDescription},
        {std::u16string(kProgId) + u"\\CLSID", nullptr, clsid},
        {key, nullptr, kDescription},
        {key + u"\\InprocServer32", nullptr, library},
        {key + u"\\InprocServer32", u"ThreadingModel", u"Both"},
        {key + u"\\ProgID", nullptr, kProgId},
        {key + u"\\TypeLib", nullptr, orvcom::GuidToString(LIBID_Calendrix)},
        {key + u"\\Version", nullptr, u"1.0"},
        {key + u"\\Implemented Categories\\" + orvcom::GuidToString(kImplementedCategory), nullptr,
         std::nullopt},
    };
    std::string problem;
    // The class key is written anew, so nothing of an earlier registration survives in it.
    if (FAILED(orvcom::RemoveClassesKey(key, &problem)) ||
        FAILED(orvcom::WriteClassesValues(values, &problem))) {
        return Unexpected(problem);
    }
    return S_OK;
}

CALENDRIX_EXPORT HRESULT DllUnregisterServer() {
    std::string problem;
    if (FAILED(orvcom::RemoveClassesKey(ClassKey(), &problem)) ||
        FAILED(orvcom::RemoveClassesKey(kProgId, &problem))) {
        return Unexpected(problem);
    }
    return S_OK;
}
