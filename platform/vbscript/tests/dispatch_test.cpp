// Late binding: how calls arrive at an object, and how its failures arrive in the script.
#include <gtest/gtest.h>

#include "HostObject.h"

namespace vbstest {
namespace {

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

    // S_FALSE is success, with no value.
    ASSERT_EQ(Code(u"q = o.Quiet()"), S_OK);
    EXPECT_EQ(Eval(c_.Get(), u"q").vt, VT_EMPTY);

    // Unknown members and wrong counts.
    ASSERT_TRUE(FAILED(Code(u"x = o.Missing")));
    EXPECT_EQ(LastError(c_.Get()).number, 438);
    EXPECT_EQ(LastError(c_.Get()).description, u"Object doesn't support this property or method: 'Missing'");
    ASSERT_TRUE(FAILED(Code(u"x = o.Echo()")));
    EXPECT_EQ(LastError(c_.Get()).number, 450);
    ASSERT_TRUE(FAILED(Code(u"Set n = Nothing\nx = n.Add(1)")));
    EXPECT_EQ(LastError(c_.Get()).number, 91);
}

}  // namespace
}  // namespace vbstest
