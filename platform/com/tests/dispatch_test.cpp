/*
 * Drives described objects through IDispatch the way a script engine does and checks what comes
 * back. Call turns script-order arguments into a DISPPARAMS, invokes a member by DISPID and keeps
 * the result, exception data and argument index for the checks. The Dispatch tests follow a call
 * from name lookup through coercion, optional, named and by-reference arguments to errors and
 * enumeration; the Objects tests look at identity, reference counts, class factories and the
 * module's lock count. Tests share gLiveItems and TestItem's module, so an item leaked by one
 * upsets the counts in those after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestObjects.h"

using orvcom::Variant;

namespace {

// Calls as a script engine does: arguments given in script order are passed reversed.
struct Call {
    Call(IDispatch* t, std::vector<Variant> a, std::vector<DISPID> n)
        : target(t), args(std::move(a)), named(std::move(n)) {}
    // excep holds strings that the destructor frees; a copied Call would free them a second time.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    IDispatch* target;
    std::vector<Variant> args;  // script order
    std::vector<DISPID> named;  // names of the first arguments in rgvarg
    Variant result;
    EXCEPINFO excep{};
    // This start value marks an index that Invoke has not written. It is not reset between calls,
    // so a test that checks it uses a fresh Call.
    uint32_t argErr = 0xFFFFFFFFu;

    HRESULT Invoke(DISPID id, uint16_t flags, bool withExcep = true) {
        // rgvarg runs backwards: for script arguments a, b, twice, rgvarg[0] is twice and
        // rgvarg[2] is a. named is passed as it stands, so named[0] names rgvarg[0], the last
        // script argument.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS dp{reversed.data(), named.data(), static_cast<uint32_t>(reversed.size()),
                      static_cast<uint32_t>(named.size())};
        // A Call may be invoked repeatedly, so strings from an earlier failure are freed before
        // excep is filled again.
        orvcom::ClearExcepInfo(&excep);
        result.Clear();  // Invoke writes the result without freeing what was there
        const HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &dp, &result,
                                          withExcep ? &excep : nullptr, &argErr);
        return hr;  // rgvarg holds shallow copies: the arguments stay the caller's
    }
    ~Call() { orvcom::ClearExcepInfo(&excep); }
};

// A script engine reading obj.Name cannot tell a property from a method without arguments, so it
// sends both flags.
constexpr uint16_t kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// 0 is also DISPID_VALUE, so a failed lookup shows in the EXPECT_EQ rather than in the value
// returned.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    DISPID id = 0;
    const OLECHAR* names[] = {name};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
    return id;
}

TEST(Dispatch, NamesResolveWithoutRegardToCase) {
    auto item = MakeItem();
    EXPECT_EQ(IdOf(item.Get(), u"COUNT"), 1);
    EXPECT_EQ(IdOf(item.Get(), u"name"), DISPID_VALUE);
    EXPECT_EQ(IdOf(item.Get(), u"_NewEnum"), DISPID_NEWENUM);
    EXPECT_EQ(IdOf(item.Get(), u"extra"), 7);  // from the derived interface

    // The first name is the member and those after it are its parameters, answered by position: a
    // is 0, b is 1, twice is 2. One unknown name fails the call, yet the others are still filled
    // in.
    DISPID ids[3] = {};
    const OLECHAR* withParams[] = {u"add", u"TWICE", u"nosuch"};
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, withParams, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    const OLECHAR* unknown[] = {u"Frobnicate"};
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_INVALIDARG);
    EXPECT_EQ(item->GetIDsOfNames(IID_NULL, unknown, 1, 0, nullptr), E_POINTER);

    uint32_t count = 9;
    // No type information is offered: count goes from 9 to 0, and GetTypeInfo is refused.
    EXPECT_EQ(item->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(item->GetTypeInfo(0, 0, &info), E_NOTIMPL);
}

TEST(Dispatch, DescribedNamesAreFixedAndEachOneFound) {
    // A described object answers names from its description, which never changes: a caller may keep
    // the DISPIDs it got, for that description (told apart by its serial, not its address).
    auto item = MakeItem();
    const orvcom::DispatchInterface& own = orvcom::DispatchTraits<ITestItem2>::Description();
    EXPECT_EQ(item->FixedNames(), &own);
    EXPECT_NE(own.Serial(), orvcom::DispatchTraits<ITestItem>::Description().Serial());

    // Many names, alike in prefix and length, beyond ASCII, with DISPIDs near and far.
    static const std::vector<std::u16string> names = [] {
        std::vector<std::u16string> n = {u"A", u"AB", u"BA", u"Größe", u"x_1", u"Far", u"Below"};
        for (int i = 0; i < 60; ++i)
            n.push_back(u"member" + orvcom::FromUtf8(std::to_string(i)));
        return n;
    }();
    // Two members sit far from the rest: "Far" at index 5 gets 0x60020000 and "Below" at index 6
    // gets -7. Others get index + 1, so "member0" at index 7 is 8, "member59" is 67, and 0, 6 and
    // 7 stay unused.
    const auto idOf = [](size_t i) -> DISPID {
        return i == 5 ? 0x60020000 : i == 6 ? -7 : static_cast<DISPID>(i + 1);
    };
    std::vector<orvcom::MemberDesc> members;
    for (size_t i = 0; i < names.size(); ++i)
        members.push_back(orvcom::PropGet<&ITestItem::get_Count>(idOf(i), names[i]));
    const orvcom::DispatchInterface d(u"IMany", ITestItem::iid, nullptr, std::move(members));
    EXPECT_NE(d.Serial(), own.Serial());
    for (size_t i = 0; i < names.size(); ++i) {
        std::u16string upper = names[i], lower = names[i];
        // The two forms are made by hand, without a locale: ASCII letters lie 32 apart and ö pairs
        // with Ö, while ß stays as it is, so "Größe" becomes "GRÖßE".
        for (char16_t& c : upper)
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c == u'ö' ? u'Ö' : c;
        for (char16_t& c : lower)
            c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c == u'Ö' ? u'ö' : c;
        for (const std::u16string& name : {names[i], upper, lower}) {
            const OLECHAR* list[] = {name.c_str()};
            DISPID id = 0;
            EXPECT_EQ(d.GetIDsOfNames(list, 1, &id), S_OK) << orvcom::ToUtf8(name);
            EXPECT_EQ(id, idOf(i)) << orvcom::ToUtf8(name);
        }
    }
    // Near misses: "ABC" extends "AB", "membe" is a prefix of sixty names, "member60" is one past
    // the last, and "Grösse" shows that ß does not match ss.
    for (const char16_t* unknown : {u"", u"ABC", u"Grösse", u"member60", u"membe"}) {
        const OLECHAR* list[] = {unknown};
        DISPID id = 0;
        EXPECT_EQ(d.GetIDsOfNames(list, 1, &id), DISP_E_UNKNOWNNAME) << orvcom::ToUtf8(unknown);
    }
    // Far and negative DISPIDs are served as near ones; a property get serves a method call too.
    for (const DISPID id : {DISPID{1}, DISPID{0x60020000}, DISPID{-7}}) {
        EXPECT_NE(d.Find(id, DISPATCH_METHOD), nullptr) << id;
        EXPECT_EQ(d.Find(id, DISPATCH_PROPERTYPUT), nullptr) << id;
    }
    // Neighbours of used DISPIDs must not match: 0x60020001 is one past "Far", and 0 was given to
    // no member.
    EXPECT_EQ(d.Find(0x60020001, DISPATCH_PROPERTYGET), nullptr);
    EXPECT_EQ(d.Find(0, DISPATCH_PROPERTYGET), nullptr);
    Variant count;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The members point at ITestItem's getter, so the object is passed as that interface.
    EXPECT_EQ(d.Invoke(static_cast<ITestItem*>(item.Get()), 0x60020000, IID_NULL, 0, kGet, &none, &count, nullptr,
                       nullptr),
              S_OK);
    EXPECT_EQ(count.vt, VT_I4);
}

TEST(Dispatch, ReadsAndPutsAsAScriptEngine) {
    auto item = MakeItem(u"first");
    Call read{item.Get(), {}, {}};
    ASSERT_EQ(read.Invoke(DISPID_VALUE, kGet), S_OK);
    EXPECT_EQ(orvcom::BstrView(read.result.bstrVal), u"first");

    // x = "renamed": the value in rgvarg[0], named DISPID_PROPERTYPUT.
    Call put{item.Get(), {Variant::Str(u"renamed")}, {DISPID_PROPERTYPUT}};
    ASSERT_EQ(put.Invoke(DISPID_VALUE, DISPATCH_PROPERTYPUT), S_OK);
    ASSERT_EQ(read.Invoke(DISPID_VALUE, kGet), S_OK);
    EXPECT_EQ(orvcom::BstrView(read.result.bstrVal), u"renamed");

    // A variable passed by reference holding a small integer becomes the declared string.
    Variant variable = Variant::I2(5);
    // put_Name declares a BSTR, so the VT_I2 behind the reference is converted to "5" for the
    // call; the variable itself keeps its type.
    Call putVar{item.Get(), {Variant::ByRef(&variable)}, {DISPID_PROPERTYPUT}};
    ASSERT_EQ(putVar.Invoke(DISPID_VALUE, DISPATCH_PROPERTYPUT), S_OK);
    ASSERT_EQ(read.Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(orvcom::BstrView(read.result.bstrVal), u"5");
    EXPECT_EQ(variable.vt, VT_I2);

    // The method flag alone reaches a property get; reads of a derived member work too.
    Call count{item.Get(), {}, {}};
    ASSERT_EQ(count.Invoke(1, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(count.result.vt, VT_I4);
    ASSERT_EQ(count.Invoke(7, kGet), S_OK);
    EXPECT_EQ(count.result.dblVal, 2.5);

    // What has no member of that kind is not found.
    EXPECT_EQ(put.Invoke(DISPID_VALUE, DISPATCH_PROPERTYPUTREF), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(put.Invoke(1, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(read.Invoke(99, kGet), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(read.Invoke(1, 0), DISP_E_MEMBERNOTFOUND);
    const IID other = ITestItem::iid;
    // The interface argument has to be IID_NULL, and it is checked before the null pointers passed
    // here are used.
    EXPECT_EQ(item->Invoke(1, other, 0, kGet, nullptr, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

TEST(Dispatch, ArgumentsOptionalNamedAndCoerced) {
    auto item = MakeItem();
    struct Case {
        std::vector<Variant> args;
        std::vector<DISPID> named;
        HRESULT hr;
        int32_t result;
        uint32_t argErr;
    };
    const uint32_t none = 0xFFFFFFFFu;
    // These variables have to outlive cases, whose ByRef entries point at them.
    Variant i4 = Variant::I4(70000), i2 = Variant::I2(5), r8 = Variant::R8(2.5), text = Variant::Str(u"7"),
            yes = Variant::Bool(true), big = Variant::R8(3e9);
    // Each row calls Add with a, b and twice in script order. 5 by reference with twice set gives
    // 10; "20", 2.5 and 1 give (20 + 2) * 2 = 44, since 2.5 rounds to the even 2; 3e9 lies above
    // 2147483647 and overflows. For the arguments "x" and 2, the bad one is first in script order
    // and so rgvarg[1], which makes the expected index 1.
    const Case cases[] = {
        // Variables by reference: read in place when of the declared type, else converted as by value.
        {{Variant::ByRef(&i4)}, {}, S_OK, 70000, none},
        {{Variant::ByRef(&i2), Variant::Missing(), Variant::ByRef(&yes)}, {}, S_OK, 10, none},
        {{Variant::ByRef(&r8)}, {}, S_OK, 2, none},
        {{Variant::ByRef(&text)}, {}, S_OK, 7, none},
        {{Variant::ByRef(&big)}, {}, DISP_E_OVERFLOW, 0, 0},
        // Small integers arrive as VT_I2; the omitted optionals take Missing and False.
        {{Variant::I2(1)}, {}, S_OK, 1, none},
        {{Variant::I2(1), Variant::I2(2)}, {}, S_OK, 3, none},
        {{Variant::I2(1), Variant::Missing(), Variant::Bool(true)}, {}, S_OK, 2, none},
        {{Variant::Str(u"20"), Variant::R8(2.5), Variant::I4(1)}, {}, S_OK, 44, none},
        // Named: twice:=True, a:=3 (named arguments come first in rgvarg).
        {{Variant::I4(3), Variant::Bool(true)}, {2, 0}, S_OK, 6, none},
        // Coercion failures name the argument's index in rgvarg.
        {{Variant::Str(u"x"), Variant::I2(2)}, {}, DISP_E_TYPEMISMATCH, 0, 1},
        {{Variant::R8(3e9)}, {}, DISP_E_OVERFLOW, 0, 0},
        {{Variant::I2(1), Variant::I2(2), Variant::Str(u"maybe")}, {}, DISP_E_TYPEMISMATCH, 0, 0},
        // Counts.
        {{}, {}, DISP_E_BADPARAMCOUNT, 0, none},
        {{Variant::I2(1), Variant::I2(2), Variant::I2(3), Variant::I2(4)}, {}, DISP_E_BADPARAMCOUNT, 0, none},
        {{Variant::Missing()}, {}, DISP_E_PARAMNOTOPTIONAL, 0, 0},
        {{Variant::I2(1)}, {9}, DISP_E_PARAMNOTFOUND, 0, 0},
    };
    for (const Case& c : cases) {
        Call call{item.Get(), c.args, c.named};
        EXPECT_EQ(call.Invoke(2, kGet), c.hr) << c.args.size();
        EXPECT_EQ(call.argErr, c.argErr) << c.args.size();
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(call.result.vt, VT_I4);
            EXPECT_EQ(call.result.lVal, c.result);
        } else {
            // Call cleared the result beforehand, so VT_EMPTY means that the failed call wrote
            // nothing.
            EXPECT_EQ(call.result.vt, VT_EMPTY);
        }
    }

    // An omitted optional VARIANT arrives as VT_ERROR / DISP_E_PARAMNOTFOUND; variables by reference.
    Call describe{item.Get(), {Variant::Missing()}, {}};
    ASSERT_EQ(describe.Invoke(6, kGet), S_OK);
    // 10 is VT_ERROR. In the check further down, 16396 is VT_BYREF plus VT_VARIANT, and 2 is the
    // VT_I2 the reference leads to.
    EXPECT_EQ(orvcom::BstrView(describe.result.bstrVal), u"vt=10");
    Variant variable = Variant::I2(1);
    Call byRef{item.Get(), {Variant::ByRef(&variable)}, {}};
    ASSERT_EQ(byRef.Invoke(6, kGet), S_OK);
    EXPECT_EQ(orvcom::BstrView(byRef.result.bstrVal), u"vt=16396 ref=2");
}

TEST(Dispatch, OutArgumentsByReferenceAreWrittenBack) {
    auto item = MakeItem();
    Variant a = Variant::Str(u"17");
    int32_t b = 4;
    Variant bRef;
    // bRef points straight at an int32_t, so Swap writes into b itself. Clearing a VT_BYREF
    // variant does not free what it points at.
    bRef.vt = VT_BYREF | VT_I4;
    bRef.plVal = &b;
    Call swap{item.Get(), {Variant::ByRef(&a), bRef}, {}};
    ASSERT_EQ(swap.Invoke(4, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(swap.result.vt, VT_EMPTY);  // no retval
    EXPECT_EQ(a.vt, VT_I4);
    EXPECT_EQ(a.lVal, 4);
    EXPECT_EQ(b, 17);

    Call byValue{item.Get(), {Variant::ByRef(&a), Variant::I4(1)}, {}};
    // The int32_t* parameter needs a reference to write through, and a plain VT_I4 is refused.
    // Being last in script order, it is rgvarg[0].
    EXPECT_EQ(byValue.Invoke(4, DISPATCH_METHOD), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(byValue.argErr, 0u);
}

TEST(Dispatch, FailuresReachExcepInfoAndSuccessCodesPass) {
    auto item = MakeItem();
    Call fail{item.Get(), {Variant::I2(0)}, {}};
    // With an EXCEPINFO to fill, Invoke returns DISP_E_EXCEPTION and the member's own code moves
    // to scode.
    ASSERT_EQ(fail.Invoke(3, DISPATCH_METHOD), DISP_E_EXCEPTION);
    EXPECT_EQ(fail.excep.scode, orvcom::OrvErrorHr(3024));
    EXPECT_EQ(orvcom::BstrView(fail.excep.bstrSource), u"Test object");
    EXPECT_EQ(orvcom::BstrView(fail.excep.bstrDescription), u"went wrong");
    // The error information went into the EXCEPINFO.
    orvcom::ComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE);

    // Without an EXCEPINFO the member's code comes back directly and the error object is left in
    // place. Reading it with GetErrorInfo also takes it away.
    EXPECT_EQ(fail.Invoke(3, DISPATCH_METHOD, false), orvcom::OrvErrorHr(3024));
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_OK);  // still there for the caller to read

    Call falseResult{item.Get(), {Variant::I2(1)}, {}};
    EXPECT_EQ(falseResult.Invoke(3, DISPATCH_METHOD), S_FALSE);
    Call statusText{item.Get(), {Variant::I4(3051)}, {}};
    // Success codes are not turned into DISP_E_EXCEPTION; the number 3051 reaches the caller
    // inside the code.
    EXPECT_EQ(statusText.Invoke(3, DISPATCH_METHOD), orvcom::OrvSuccessHr(3051));
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_OK);  // a success may carry a text too

    // Information left from earlier is cleared before a member runs.
    SetErrorInfo(0, left.Get());
    Call count{item.Get(), {}, {}};
    ASSERT_EQ(count.Invoke(1, kGet), S_OK);
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE);

    // Fail(-1) throws std::runtime_error. The dispatcher has to stop it and report E_FAIL, since
    // an exception must not cross a COM call.
    Call thrown{item.Get(), {Variant::I2(-1)}, {}};
    EXPECT_EQ(thrown.Invoke(3, DISPATCH_METHOD), DISP_E_EXCEPTION);
    EXPECT_EQ(thrown.excep.scode, E_FAIL);
}

TEST(Dispatch, ForEachThroughNewEnum) {
    auto item = MakeItem();
    for (int32_t v : {10, 20, 30}) {
        Call add{item.Get(), {Variant::I4(v)}, {}};
        ASSERT_EQ(add.Invoke(2, kGet), S_OK);
    }
    Call newEnum{item.Get(), {}, {}};
    // DISPID_NEWENUM is what a script's For Each asks for. The result is a plain IUnknown, which
    // then has to be queried for IEnumVARIANT.
    ASSERT_EQ(newEnum.Invoke(DISPID_NEWENUM, kGet), S_OK);
    ASSERT_EQ(newEnum.result.vt, VT_UNKNOWN);
    orvcom::ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(newEnum.result.punkVal->QueryInterface(IEnumVARIANT::iid, e.PutVoid()), S_OK);

    // A later change does not reach the snapshot.
    Call add{item.Get(), {Variant::I4(40)}, {}};
    ASSERT_EQ(add.Invoke(2, kGet), S_OK);

    std::vector<int32_t> seen;
    Variant v;
    uint32_t fetched = 0;
    while (e->Next(1, &v, &fetched) == S_OK) {
        EXPECT_EQ(fetched, 1u);
        seen.push_back(v.lVal);
        v.Clear();
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 20, 30}));

    ASSERT_EQ(e->Reset(), S_OK);
    // After Reset and Skip(1) the next value is 20, and the clone is taken at that position.
    // Asking for 10 then gives the 2 that are left, with S_FALSE for the shortfall.
    ASSERT_EQ(e->Skip(1), S_OK);
    orvcom::ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    VARIANT many[10];
    EXPECT_EQ(e->Next(10, many, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(many[0].lVal, 20);
    EXPECT_EQ(many[1].lVal, 30);
    for (VARIANT& m : many)
        VariantClear(&m);
    EXPECT_EQ(clone->Next(1, &v, nullptr), S_OK);  // the clone kept the position
    EXPECT_EQ(v.lVal, 20);
    // The clone now stands before 30, so skipping 5 runs off the end. It stays there, and the next
    // fetch gives 0.
    EXPECT_EQ(clone->Skip(5), S_FALSE);
    EXPECT_EQ(clone->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
}

TEST(Objects, IdentityReferencesAndModuleLock) {
    orvcom::Module& module = TestItem::ComModule();
    // The test compares against this start value, since the module is shared with other tests.
    const int32_t locksBefore = module.LockCount();
    {
        auto item = MakeItem();
        EXPECT_EQ(module.LockCount(), locksBefore + 1);
        EXPECT_EQ(module.CanUnloadNow(), S_FALSE);

        orvcom::ComPtr<IDispatch> d1, d2;
        orvcom::ComPtr<IUnknown> u1, u2;
        orvcom::ComPtr<ITestItem> base;
        // One path goes from ITestItem2 to IDispatch, the other through ITestItem first. COM
        // identity demands one pointer for IUnknown alone; that IDispatch agrees too comes from
        // the Via entries in TestItem.
        ASSERT_EQ(item.As(d1), S_OK);
        ASSERT_EQ(item.As(base), S_OK);
        ASSERT_EQ(base.As(d2), S_OK);
        EXPECT_EQ(d1.Get(), d2.Get());
        ASSERT_EQ(d1.As(u1), S_OK);
        orvcom::ComPtr<ISupportErrorInfo> support;
        ASSERT_EQ(item.As(support), S_OK);
        ASSERT_EQ(support.As(u2), S_OK);
        EXPECT_EQ(u1.Get(), u2.Get());
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(ITestItem::iid), S_OK);
        orvcom::ComPtr<IEnumVARIANT> nope;
        EXPECT_EQ(item.As(nope), E_NOINTERFACE);
        EXPECT_FALSE(nope);
        EXPECT_EQ(item->QueryInterface(IUnknown::iid, nullptr), E_POINTER);

        // An object reference through Set (PUTREF) and back.
        auto child = MakeItem(u"child");
        // A putref carries its value as a put does: in rgvarg[0], named DISPID_PROPERTYPUT.
        Call set{item.Get(), {Variant::Dispatch(child.Get())}, {DISPID_PROPERTYPUT}};
        ASSERT_EQ(set.Invoke(5, DISPATCH_PROPERTYPUTREF), S_OK);
        Call get{item.Get(), {}, {}};
        ASSERT_EQ(get.Invoke(5, kGet), S_OK);
        // ITestItem derives from IDispatch, so get_Child's result is VT_DISPATCH, where get_Items
        // gives VT_UNKNOWN.
        ASSERT_EQ(get.result.vt, VT_DISPATCH);
        EXPECT_TRUE(orvcom::SameObject(get.result.pdispVal, child.Get()));
        Call wrongType{item.Get(), {Variant::Str(u"no object")}, {DISPID_PROPERTYPUT}};
        EXPECT_EQ(wrongType.Invoke(5, DISPATCH_PROPERTYPUTREF), DISP_E_TYPEMISMATCH);
        orvcom::ComPtr<ICreateErrorInfo> notAnItem;
        CreateErrorInfo(notAnItem.Put());
        // An object that does not offer ITestItem is refused with the same code as a string.
        Call refused{item.Get(), {Variant::Unknown(notAnItem.Get())}, {DISPID_PROPERTYPUT}};
        EXPECT_EQ(refused.Invoke(5, DISPATCH_PROPERTYPUTREF), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(refused.argErr, 0u);
    }
    EXPECT_EQ(module.LockCount(), locksBefore);
    EXPECT_EQ(gLiveItems, 0);
}

TEST(Objects, ClassFactoryRefusesAggregationAndLocksTheModule) {
    orvcom::Module& module = TestItem::ComModule();
    orvcom::ComPtr<IClassFactory> factory;
    ASSERT_EQ(orvcom::GetClassFactory<TestItem>(IClassFactory::iid, factory.PutVoid()), S_OK);
    // The factory locks the module too, so the baseline is taken once it exists. The three locks
    // added below are outer, d and LockServer(true); the two failed creations leave none.
    const int32_t held = module.LockCount();
    EXPECT_GE(held, 1);
    auto outer = MakeItem();
    orvcom::ComPtr<IDispatch> d;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IDispatch::iid, d.PutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IEnumVARIANT::iid, d.PutVoid()), E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IDispatch::iid, d.PutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(module.LockCount(), held + 3);
    factory->LockServer(false);
    d.Reset();
    outer.Reset();
    factory.Reset();
    // S_OK needs a lock count of zero, so an item leaked by an earlier test would fail this check
    // as well.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// A child that its parent keeps in a member holds the parent only while someone else holds the
// child too, through the counting hooks.
class HeldChild : public TestItem {
public:
    // parent_ is not counted here, because a parent and child that hold each other would never be
    // freed. Set it while the child has one reference: set later, the drop to 1 would release a
    // parent reference that was not taken.
    void SetParent(IDispatch* parent) { parent_ = parent; }
    // Going from 1 to 2 means that someone beside the parent holds the child, so one reference to
    // the parent is taken, however many more follow.
    uint32_t InternalAddRef() override {
        const uint32_t n = TestItem::InternalAddRef();
        if (n == 2 && parent_)
            parent_->AddRef();
        return n;
    }
    uint32_t InternalRelease() override {
        const uint32_t n = TestItem::InternalRelease();
        // The drop back to 1 returns that reference. It may end the parent and this child with it,
        // so n is a local and no member is read afterwards.
        if (n == 1 && parent_)
            parent_->Release();
        return n;
    }

private:
    IDispatch* parent_ = nullptr;
};

TEST(Objects, CountingHooksLetAChildHoldItsParent) {
    orvcom::Object<TestItem>* parent = nullptr;
    ASSERT_EQ(orvcom::CreateObject<TestItem>(&parent, u"parent"), S_OK);
    orvcom::ComPtr<ITestItem2> holdParent(parent);
    orvcom::Object<HeldChild>* child = nullptr;
    ASSERT_EQ(orvcom::CreateObject<HeldChild>(&child), S_OK);
    orvcom::ComPtr<ITestItem> member(child);  // the parent's own reference
    child->SetParent(holdParent.Get());
    {
        orvcom::ComPtr<IDispatch> client;
        // client raises the child to 2 references, which takes the parent from 1 to 2; the end of
        // the block undoes both.
        ASSERT_EQ(member.As(client), S_OK);
        EXPECT_EQ(parent->RefCount(), 2);
    }
    EXPECT_EQ(parent->RefCount(), 1);
    EXPECT_EQ(gLiveItems, 2);
    // The child goes from 1 to 0, so neither hook touches the parent.
    member.Reset();
    EXPECT_EQ(gLiveItems, 1);
    EXPECT_EQ(parent->RefCount(), 1);
}

class FailingItem : public TestItem {
public:
    // By the time this fails, the constructor has raised gLiveItems, so a count of 0 afterwards
    // shows that the object was destroyed.
    HRESULT FinalConstruct() override { return E_ACCESSDENIED; }
};

TEST(Objects, FailedFinalConstructDestroysTheObject) {
    orvcom::ComPtr<ITestItem2> item;
    EXPECT_EQ(orvcom::CreateInstance<FailingItem>(item.Put()), E_ACCESSDENIED);
    EXPECT_FALSE(item);
    EXPECT_EQ(gLiveItems, 0);
}

}  // namespace

// A member that takes nothing and gives nothing back still runs, and refuses arguments.
struct IClearable : IDispatch {
    static constexpr IID iid = orvcom::Guid("{6A1D0F10-0C1E-4B8E-9C61-2F0D3C5A7B03}");
    virtual HRESULT Clear() = 0;
};

// A specialization of an orvcom template has to stand in a namespace that encloses orvcom, so the
// unnamed namespace is closed before it and opened again after.
template <>
struct orvcom::DispatchTraits<IClearable> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"IClearable", IClearable::iid, nullptr,
                                         {Method<&IClearable::Clear>(1, u"Clear")});
        return d;
    }
};

namespace {

class Clearable : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IClearable> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IClearable, orvcom::Via<IDispatch, IClearable>>(this, riid, ppv);
    }
    HRESULT Clear() override {
        ++cleared;
        return S_OK;
    }
    int cleared = 0;
};

TEST(Dispatch, MemberWithoutParameters) {
    orvcom::Object<Clearable>* object = nullptr;
    ASSERT_EQ(orvcom::CreateObject<Clearable>(&object), S_OK);
    orvcom::ComPtr<IDispatch> d;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, d.PutVoid()), S_OK);
    Call clear{d.Get(), {}, {}};
    EXPECT_EQ(clear.Invoke(1, DISPATCH_METHOD), S_OK);
    // Clear has no out pointer, so there is no result to look at, and cleared is the sign that the
    // member ran.
    EXPECT_EQ(clear.result.vt, VT_EMPTY);
    EXPECT_EQ(object->cleared, 1);
    Call extra{d.Get(), {Variant::I2(1)}, {}};
    // The argument count is checked before the member runs, so cleared stays at 1.
    EXPECT_EQ(extra.Invoke(1, DISPATCH_METHOD), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(object->cleared, 1);
}

}  // namespace
