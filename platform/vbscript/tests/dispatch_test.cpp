// Late binding: how calls arrive at an object, and how its failures arrive in the script.
#include <gtest/gtest.h>

#include "HostObject.h"

namespace vbstest {
namespace {

// Two described interfaces that give the same names other DISPIDs, and one without Size.
struct IShapeA : IDispatch {
    static constexpr IID iid = orvcom::Guid("{3F6B1C20-8E4A-4D2B-9A71-5C0E2D4B6A01}");
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Size(int32_t* out) = 0;
};
struct IShapeB : IShapeA {
    static constexpr IID iid = orvcom::Guid("{3F6B1C20-8E4A-4D2B-9A71-5C0E2D4B6A02}");
};
struct IShapeC : IShapeA {
    static constexpr IID iid = orvcom::Guid("{3F6B1C20-8E4A-4D2B-9A71-5C0E2D4B6A03}");
};

}  // namespace
}  // namespace vbstest

template <>
struct orvcom::DispatchTraits<vbstest::IShapeA> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"IShapeA", vbstest::IShapeA::iid, nullptr,
                                         {PropGet<&vbstest::IShapeA::get_Name>(1, u"Name"),
                                          PropGet<&vbstest::IShapeA::get_Size>(2, u"Size")});
        return d;
    }
};
template <>
struct orvcom::DispatchTraits<vbstest::IShapeB> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"IShapeB", vbstest::IShapeB::iid, nullptr,
                                         {PropGet<&vbstest::IShapeA::get_Size>(1, u"Size"),
                                          PropGet<&vbstest::IShapeA::get_Name>(2, u"Name")});
        return d;
    }
};
template <>
struct orvcom::DispatchTraits<vbstest::IShapeC> {
    static const DispatchInterface& Description() {
        static const DispatchInterface d(u"IShapeC", vbstest::IShapeC::iid, nullptr,
                                         {PropGet<&vbstest::IShapeA::get_Name>(2, u"Name")});
        return d;
    }
};

namespace vbstest {
namespace {

template <class Itf>
class Shape : public orvcom::ObjectRoot, public orvcom::DispatchImpl<Itf> {
public:
    Shape(std::u16string_view name, int32_t size) : name_(name), size_(size) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<Itf, orvcom::Via<IDispatch, Itf>>(this, riid, ppv);
    }
    HRESULT get_Name(BSTR* out) override {
        *out = name_.Copy();
        return S_OK;
    }
    HRESULT get_Size(int32_t* out) override {
        *out = size_;
        return S_OK;
    }

private:
    Bstr name_;
    int32_t size_;
};

template <class Itf>
ComPtr<IDispatch> MakeShape(std::u16string_view name, int32_t size) {
    ComPtr<IDispatch> d;
    EXPECT_EQ(orvcom::CreateInstance<Shape<Itf>>(IID_IDispatch, d.PutVoid(), name, size), S_OK);
    return d;
}

// Answers every name with a DISPID it never gave before, as an object whose members change might,
// and every call with the DISPID it was made with.
class Renaming : public orvcom::ObjectRoot, public orvcom::WithoutTypeInfo<IDispatch> {
public:
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IDispatch>(this, riid, ppv);
    }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, uint32_t, LCID, DISPID* ids) override {
        ids[0] = 100 + ++lookups;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT* result, EXCEPINFO*, uint32_t*) override {
        if (result) {
            result->vt = VT_I4;
            result->lVal = id;
        }
        return S_OK;
    }
    int32_t lookups = 0;
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = MakeHost(&raw_);
        ASSERT_EQ(c_->AddObject(Bstr(u"o").Get(), host_.Get(), VARIANT_FALSE), S_OK);
    }
    void TearDown() override {
        raw_->child.Clear();  // the object may hold itself
        c_->Reset();
    }
    HRESULT Code(std::u16string_view code) {
        raw_->calls.clear();
        return AddCode(c_.Get(), code);
    }
    const Call& Last() const { return raw_->calls.back(); }

    ComPtr<IScriptControl> c_ = NewControl();
    orvcom::Object<HostObject>* raw_ = nullptr;
    ComPtr<HostObject> host_;
};

TEST_F(Dispatch, CallsArriveAsTheDispatchConventionsSay) {
    // A read of a member: METHOD | PROPERTYGET; a small literal is VT_I2, a larger one VT_I4, a
    // non-integer VT_R8; a variable goes by reference.
    ASSERT_EQ(Code(u"v = 5\nx = o.Add(1, v)"), S_OK);
    EXPECT_EQ(Last().id, HostObject::kAdd);
    EXPECT_EQ(Last().flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(Last().argTypes, (std::vector<VARTYPE>{VT_I2, VT_BYREF | VT_VARIANT}));
    EXPECT_EQ(Last().refTypes[1], VT_I2);
    EXPECT_EQ(Show(Eval(c_.Get(), u"x")), "6");
    ASSERT_EQ(Code(u"x = o.Echo(70000)"), S_OK);
    EXPECT_EQ(Last().argTypes, std::vector<VARTYPE>{VT_I4});
    ASSERT_EQ(Code(u"x = o.Echo(1.5)"), S_OK);
    EXPECT_EQ(Last().argTypes, std::vector<VARTYPE>{VT_R8});
    ASSERT_EQ(Code(u"x = o.Echo((v))"), S_OK);  // parenthesised: by value
    EXPECT_EQ(Last().argTypes, std::vector<VARTYPE>{VT_I2});

    // A statement call: METHOD; an omitted optional argument arrives as missing.
    ASSERT_EQ(Code(u"o.Add 1, "), S_OK);
    EXPECT_EQ(Last().flags, DISPATCH_METHOD);
    EXPECT_EQ(Last().argTypes, (std::vector<VARTYPE>{VT_I2, VT_ERROR}));
    ASSERT_EQ(Code(u"x = o.Add(2, )"), S_OK);
    EXPECT_EQ(Last().argTypes, (std::vector<VARTYPE>{VT_I2, VT_ERROR}));

    // An assignment: PROPERTYPUT with the value named DISPID_PROPERTYPUT; Set: PROPERTYPUTREF.
    ASSERT_EQ(Code(u"o.Child = 3"), S_OK);
    EXPECT_EQ(Last().flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(Last().named, std::vector<DISPID>{DISPID_PROPERTYPUT});
    ASSERT_EQ(Code(u"Set o.Child = o"), S_OK);
    EXPECT_EQ(Last().flags, DISPATCH_PROPERTYPUTREF);
    EXPECT_EQ(Last().named, std::vector<DISPID>{DISPID_PROPERTYPUT});

    // The callee writes through a by-reference argument.
    ASSERT_EQ(Code(u"w = 1\no.SetArg w"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"w")), "42");
}

TEST_F(Dispatch, DefaultMemberReadAndWritten) {
    ASSERT_EQ(Code(u"o(\"K\") = 1\nr = o(\"K\") + 1"), S_OK);
    ASSERT_GE(raw_->calls.size(), 2u);
    EXPECT_EQ(raw_->calls[0].id, DISPID_VALUE);
    EXPECT_EQ(raw_->calls[0].flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(raw_->calls[0].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
    EXPECT_EQ(raw_->calls[1].flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(Show(Eval(c_.Get(), u"r")), "2");
    EXPECT_EQ(raw_->values[u"K"].vt, VT_I2);
    // Without Set, an object's value is its default member; with Set, the object.
    ASSERT_EQ(Code(u"Set o.Child = o\nSet p = o.Child\nb = p Is o"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"b")), "True");
    ASSERT_EQ(Code(u"With o\n .Child = 9\n q = .Child + .Add(1)\nEnd With"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"q")), "10");
}

TEST_F(Dispatch, AnObjectStaysAliveWhileItsCallsArgumentsDropIt) {
    orvcom::Object<HostObject>* child = nullptr;
    auto held = MakeHost(&child);
    raw_->child = Variant::Dispatch(held.Get());
    held.Reset();
    ASSERT_EQ(Code(u"Set p = o.Child\n"
                   u"Function Drop()\n Set o.Child = Nothing\n Set p = Nothing\n Drop = 1\nEnd Function\n"
                   u"x = p.Add(Drop(), 2)"),
              S_OK)
        << orvcom::ToUtf8(LastError(c_.Get()).description);
    EXPECT_EQ(Show(Eval(c_.Get(), u"x")), "3");
    EXPECT_EQ(Show(Eval(c_.Get(), u"p")), "Nothing");
}

TEST_F(Dispatch, ForEachThroughTheEnumerator) {
    ASSERT_EQ(Code(u"For Each i In o.Items\n s = s & i\nNext"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"s")), "123");
    ASSERT_EQ(Code(u"For Each i In o\n t = t & i\n If i = 2 Then Exit For\nNext"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"t")), "12");
}

TEST_F(Dispatch, FailuresBecomeRuntimeErrors) {
    // A host's E_FAIL without error information stops the procedure.
    ASSERT_TRUE(FAILED(Code(u"a = 1\no.Fail\na = 2")));
    ErrorView e = LastError(c_.Get());
    EXPECT_EQ(e.number, E_FAIL);
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.source, u"VBScript runtime error");
    EXPECT_EQ(e.description, u"Unspecified error");
    EXPECT_EQ(Show(Eval(c_.Get(), u"a")), "1");

    // A library error with EXCEPINFO keeps its number, source and description.
    ASSERT_TRUE(FAILED(Code(u"o.LibFail")));
    e = LastError(c_.Get());
    EXPECT_EQ(e.number, static_cast<int32_t>(0xA0400BD0u));
    EXPECT_EQ(e.source, u"ORV library");
    EXPECT_EQ(e.description, u"The object is locked");

    // Under On Error Resume Next the script goes on and reads Err.
    ASSERT_EQ(Code(u"On Error Resume Next\no.LibFail\nn = Err.Number: s = Err.Source: d = Err.Description\n"
                   u"o.Fail\nf = Err.Number\no.Nothing\nm = Err.Number"),
              S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"n")), std::to_string(static_cast<int32_t>(0xA0400BD0u)));
    EXPECT_EQ(Show(Eval(c_.Get(), u"s & \"/\" & d")), "ORV library/The object is locked");
    EXPECT_EQ(Show(Eval(c_.Get(), u"f")), std::to_string(E_FAIL));
    EXPECT_EQ(Show(Eval(c_.Get(), u"m")), "438");

    // S_FALSE is success, with no value, whatever the object left in the result.
    ASSERT_EQ(Code(u"q = o.Quiet()\nr = o.Quiet & \"\""), S_OK);
    EXPECT_EQ(Eval(c_.Get(), u"q").vt, VT_EMPTY);
    EXPECT_EQ(Show(Eval(c_.Get(), u"r")), "");

    // A result given by reference becomes a value of the script's own.
    ASSERT_EQ(Code(u"k = o.Shared\nt = VarType(o.Shared) & \" \" & (o.Shared + 1)"), S_OK);
    EXPECT_EQ(Show(Eval(c_.Get(), u"t")), "3 6");
    host_->shared = 9;
    const Variant k = Eval(c_.Get(), u"k");
    EXPECT_EQ(k.vt, VT_I4);
    EXPECT_EQ(Show(k), "5");

    // Unknown members and wrong counts.
    ASSERT_TRUE(FAILED(Code(u"x = o.Missing")));
    EXPECT_EQ(LastError(c_.Get()).number, 438);
    EXPECT_EQ(LastError(c_.Get()).description, u"Object doesn't support this property or method: 'Missing'");
    ASSERT_TRUE(FAILED(Code(u"x = o.Echo()")));
    EXPECT_EQ(LastError(c_.Get()).number, 450);
    ASSERT_TRUE(FAILED(Code(u"Set n = Nothing\nx = n.Add(1)")));
    EXPECT_EQ(LastError(c_.Get()).number, 91);
}

TEST_F(Dispatch, MemberIdsAreKeptOnlyForObjectsOfFixedNames) {
    // One call site meets described objects whose names have other DISPIDs, one without the
    // member, and an object that answers names of its own, new ones each time it is asked.
    orvcom::Object<Renaming>* renaming = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&renaming), S_OK);
    ComPtr<IDispatch> dynamic(static_cast<IDispatch*>(renaming));
    const std::pair<const char16_t*, ComPtr<IDispatch>> objects[] = {
        {u"a", MakeShape<IShapeA>(u"a", 1)}, {u"b", MakeShape<IShapeB>(u"b", 2)},
        {u"c", MakeShape<IShapeC>(u"c", 3)}, {u"d", dynamic}};
    for (const auto& [name, object] : objects)
        ASSERT_EQ(c_->AddObject(Bstr(name).Get(), object.Get(), VARIANT_FALSE), S_OK);
    ASSERT_EQ(Code(u"Function Show(x)\n On Error Resume Next\n Show = x.Name & \"/\" & x.Size & \" \"\n"
                   u" If Err.Number <> 0 Then Show = x.Name & \"/\" & Err.Number & \" \"\nEnd Function\n"
                   u"Dim v(6)\nSet v(0) = a: Set v(1) = b: Set v(2) = d: Set v(3) = a: Set v(4) = c\n"
                   u"Set v(5) = d: Set v(6) = b\n"
                   u"For Each x In v\n s = s & Show(x)\nNext"),
              S_OK)
        << orvcom::ToUtf8(LastError(c_.Get()).description);
    EXPECT_EQ(Show(Eval(c_.Get(), u"s")), "a/1 b/2 101/102 a/1 c/438 103/104 b/2 ");
    EXPECT_EQ(renaming->lookups, 4);  // asked at every call
}

}  // namespace
}  // namespace vbstest
