#include "ComObject.h"

namespace {

class ErrorRecord : public orvcom::ObjectRoot, public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IErrorInfo, ICreateErrorInfo>(this, riid, ppv);
    }

    HRESULT GetGUID(GUID* pGUID) override {
        if (!pGUID)
            return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return CopyOut(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return CopyOut(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return CopyOut(helpFile_, out); }
    HRESULT GetHelpContext(uint32_t* out) override {
        if (!out)
            return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT SetSource(const OLECHAR* text) override { return Assign(source_, text); }
    HRESULT SetDescription(const OLECHAR* text) override { return Assign(description_, text); }
    HRESULT SetHelpFile(const OLECHAR* text) override { return Assign(helpFile_, text); }
    HRESULT SetHelpContext(uint32_t context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    static HRESULT CopyOut(const orvcom::Bstr& text, BSTR* out) {
        if (!out)
            return E_INVALIDARG;
        *out = text.Copy();
        return text.Get() && !*out ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT Assign(orvcom::Bstr& field, const OLECHAR* text) {
        try {
            field = orvcom::Bstr(text);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    GUID guid_{};
    orvcom::Bstr source_;
    orvcom::Bstr description_;
    orvcom::Bstr helpFile_;
    uint32_t helpContext_ = 0;
};

// The thread's error information. A plain pointer, so that every dispatched call, which clears it,
// reaches it without an initialisation check, and in the static TLS block (the library is loaded
// with the program: core and every component link it), so without __tls_get_addr; the holder
// below releases it when the thread ends.
[[gnu::tls_model("initial-exec")]] thread_local IErrorInfo* current = nullptr;

struct ReleaseAtThreadEnd {
    bool armed = false;
    ~ReleaseAtThreadEnd() {
        if (IErrorInfo* p = std::exchange(current, nullptr))
            p->Release();
    }
};
thread_local ReleaseAtThreadEnd releaseAtThreadEnd;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    return orvcom::CreateInstance<ErrorRecord>(pperrinfo);
}

HRESULT SetErrorInfo(uint32_t, IErrorInfo* perrinfo) {
    if (perrinfo) {
        perrinfo->AddRef();
        releaseAtThreadEnd.armed = true;  // registers the release at the thread's end
    }
    if (IErrorInfo* old = std::exchange(current, perrinfo))
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(uint32_t, IErrorInfo** pperrinfo) {
    if (!pperrinfo) {
        return E_INVALIDARG;
    }
    *pperrinfo = std::exchange(current, nullptr);
    return *pperrinfo ? S_OK : S_FALSE;
}
