// A library that serves one class through DllGetClassObject, loaded by the class-registry tests.
#include "Com.h"

struct IAnswer : IDispatch {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C01}");
    virtual HRESULT get_Answer(int32_t* out) = 0;
};

// Tells the dispatch implementation how to call IAnswer by number: member 1 is Answer, read
// through get_Answer. Callers that only know IDispatch depend on that number.
template <>
struct orvcom::DispatchTraits<IAnswer> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"IAnswer", IAnswer::iid, nullptr,
                                         {PropGet<&IAnswer::get_Answer>(1, u"Answer")});
        return d;
    }
};

namespace {

// Shared by the objects, which name it through ComModule, and by DllCanUnloadNow, which asks it
// whether the library may go.
orvcom::Module gModule;

class Answer : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IAnswer> {
public:
    static orvcom::Module& ComModule() { return gModule; }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        // IDispatch is answered through IAnswer, its derived interface.
        return orvcom::QueryInterfaces<IAnswer, orvcom::Via<IDispatch, IAnswer>>(this, riid, ppv);
    }
    HRESULT get_Answer(int32_t* out) override {
        *out = 42;
        return S_OK;
    }
};

// The tests register and create the class under this id, so both sides must change together.
constexpr CLSID kAnswerClass = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7C02}");

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The result was nulled first, so a caller refused here does not keep an old pointer.
    if (rclsid != kAnswerClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    return orvcom::GetClassFactory<Answer>(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() {
    return gModule.CanUnloadNow();
}
