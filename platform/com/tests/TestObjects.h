// A small described interface and its object, used to drive the dispatcher as a script engine does.
#pragma once

#include <atomic>
#include <stdexcept>
#include <vector>

#include "Com.h"

// Method order means nothing to scripts: the description below ties each method to a DISPID and a
// name. A trailing out pointer becomes the call's result, except in Swap, where kNoRetval keeps
// the int32_t* an ordinary argument.
struct ITestItem : IDispatch {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7B01}");
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Add(int32_t a, VARIANT b, VARIANT_BOOL twice, int32_t* out) = 0;
    virtual HRESULT Fail(int32_t mode) = 0;
    virtual HRESULT get_Items(IUnknown** out) = 0;
    virtual HRESULT Swap(VARIANT* a, int32_t* b) = 0;
    virtual HRESULT get_Child(ITestItem** out) = 0;
    virtual HRESULT putref_Child(ITestItem* child) = 0;
    virtual HRESULT Describe(VARIANT v, BSTR* out) = 0;
};

struct ITestItem2 : ITestItem {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7B02}");
    virtual HRESULT get_Extra(double* out) = 0;
};

// Name's get and put share DISPID_VALUE, and Child's get and putref share 5, so a lookup needs the
// DISPATCH_ flags as well as the DISPID to pick a member. Opt marks what a caller may omit: b then
// arrives as a missing VARIANT, twice as False.
template <>
struct orvcom::DispatchTraits<ITestItem> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(
            u"ITestItem", ITestItem::iid, nullptr,
            {
                PropGet<&ITestItem::get_Name>(DISPID_VALUE, u"Name"),
                PropPut<&ITestItem::put_Name>(DISPID_VALUE, u"Name"),
                PropGet<&ITestItem::get_Count>(1, u"Count"),
                Method<&ITestItem::Add>(2, u"Add", {Arg(u"a"), Opt(u"b"), Opt(u"twice", false)}),
                Method<&ITestItem::Fail>(3, u"Fail", {Arg(u"mode")}),
                PropGet<&ITestItem::get_Items>(DISPID_NEWENUM, u"_NewEnum"),
                Method<&ITestItem::Swap>(4, u"Swap", {}, kNoRetval),
                PropGet<&ITestItem::get_Child>(5, u"Child"),
                PropPutRef<&ITestItem::putref_Child>(5, u"Child"),
                Method<&ITestItem::Describe>(6, u"Describe", {Opt(u"v")}),
            });
        return d;
    }
};

// Lists Extra alone; the pointer to ITestItem's description makes Name, Count and the rest
// reachable here too, so 7 is chosen clear of the base's 1 to 6.
template <>
struct orvcom::DispatchTraits<ITestItem2> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"ITestItem2", ITestItem2::iid,
                                         &DispatchTraits<ITestItem>::Description(),
                                         {PropGet<&ITestItem2::get_Extra>(7, u"Extra")});
        return d;
    }
};

// Being inline, this is one counter for the whole program; tests read it to see that items are
// really destroyed.
inline std::atomic<int> gLiveItems{0};

class TestItem : public orvcom::ObjectRoot,
                 public orvcom::DispatchImpl<ITestItem2>,
                 public ISupportErrorInfo {
public:
    static orvcom::Module& ComModule() {
        static orvcom::Module module;
        return module;
    }

    explicit TestItem(std::u16string_view name = u"item") : name_(name) { ++gLiveItems; }
    ~TestItem() override { --gLiveItems; }

    // ITestItem and IDispatch are both reached by way of ITestItem2, so a query for IDispatch
    // gives the same pointer whichever of these interfaces it starts from.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<ITestItem2, orvcom::Via<ITestItem, ITestItem2>,
                                       orvcom::Via<IDispatch, ITestItem2>, ISupportErrorInfo>(this, riid,
                                                                                              ppv);
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == ITestItem::iid ? S_OK : S_FALSE;
    }

    HRESULT get_Name(BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = name_.Copy();
        return S_OK;
    }
    HRESULT put_Name(BSTR name) override {
        name_ = orvcom::Bstr(orvcom::BstrView(name));
        return S_OK;
    }
    HRESULT get_Count(int32_t* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<int32_t>(items_.size());
        return S_OK;
    }
    // The sum is stored only once b has converted, so a failed call leaves items_ and *out as they
    // were. With a = 20, b = 2.5 and twice set, b rounds to 2 and the result is 22 * 2 = 44.
    HRESULT Add(int32_t a, VARIANT b, VARIANT_BOOL twice, int32_t* out) override {
        if (!out)
            return E_POINTER;
        int32_t sum = a;
        if (!(b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND)) {
            orvcom::Variant n;
            const HRESULT hr = VariantChangeType(&n, &b, 0, VT_I4);
            if (FAILED(hr))
                return hr;
            sum += n.lVal;
        }
        *out = twice ? sum * 2 : sum;
        items_.push_back(*out);
        return S_OK;
    }
    // The error object is set before mode is looked at, so success codes leave a text behind too:
    // mode 0 returns error 3024, mode 1 S_FALSE, and 3051 a success code made from that number. A
    // negative mode throws before any of this.
    HRESULT Fail(int32_t mode) override {
        if (mode < 0)
            throw std::runtime_error("escaped");
        orvcom::ComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(create.Put());
        create->SetGUID(ITestItem::iid);
        create->SetSource(u"Test object");
        create->SetDescription(u"went wrong");
        orvcom::ComPtr<IErrorInfo> info;
        create.As(info);
        SetErrorInfo(0, info.Get());
        switch (mode) {
            case 0:
                return orvcom::OrvErrorHr(3024);
            case 1:
                return S_FALSE;
            default:
                return orvcom::OrvSuccessHr(static_cast<uint32_t>(mode));
        }
    }
    HRESULT get_Items(IUnknown** out) override {
        if (!out)
            return E_POINTER;
        std::vector<orvcom::Variant> values;
        for (int32_t v : items_)
            values.push_back(orvcom::Variant::I4(v));
        // raw holds plain copies, which is enough because integers own nothing. The enumerator
        // gets the numbers present now, so a later Add does not show in it.
        std::vector<VARIANT> raw(values.begin(), values.end());
        return orvcom::CreateEnumVariant(raw, IUnknown::iid, reinterpret_cast<void**>(out));
    }
    // old must be taken before a is cleared, and b is written last because its value goes into a
    // first. From a = "17" and b = 4 come a = 4 as VT_I4 and b = 17; text that is no number gives
    // b = -1.
    HRESULT Swap(VARIANT* a, int32_t* b) override {
        orvcom::Variant old(*a);
        VariantClear(a);
        a->vt = VT_I4;
        a->lVal = *b;
        orvcom::Variant n;
        *b = SUCCEEDED(VariantChangeType(&n, &old, 0, VT_I4)) ? n.lVal : -1;
        return S_OK;
    }
    HRESULT get_Child(ITestItem** out) override {
        if (!out)
            return E_POINTER;
        *out = child_.Get();
        // A pointer handed out carries a reference for the caller; with no child set, the caller
        // gets null and S_OK.
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    HRESULT putref_Child(ITestItem* child) override {
        child_ = child;
        return S_OK;
    }
    HRESULT Describe(VARIANT v, BSTR* out) override {
        std::u16string text = u"vt=" + orvcom::FromUtf8(std::to_string(v.vt));
        // VT_BYREF | VT_VARIANT is 16384 + 12, so a variable holding a VT_I2 is described as
        // "vt=16396 ref=2".
        if ((v.vt & VT_BYREF) && (v.vt & VT_TYPEMASK) == VT_VARIANT) {
            text += u" ref=" + orvcom::FromUtf8(std::to_string(v.pvarVal->vt));
        }
        *out = orvcom::Bstr(text).Detach();
        return S_OK;
    }
    HRESULT get_Extra(double* out) override {
        *out = 2.5;
        return S_OK;
    }

private:
    orvcom::Bstr name_;
    std::vector<int32_t> items_;
    orvcom::ComPtr<ITestItem> child_;
};

// Uses EXPECT_EQ because gtest's ASSERT macros need a function that returns void.
inline orvcom::ComPtr<ITestItem2> MakeItem(std::u16string_view name = u"item") {
    orvcom::ComPtr<ITestItem2> item;
    EXPECT_EQ(orvcom::CreateInstance<TestItem>(item.Put(), name), S_OK);
    return item;
}
