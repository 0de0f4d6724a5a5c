/*
 * Checks how a caught exception, passed as a kind and an untyped pointer, becomes an ORVStatus
 * with a value, a severity and named context entries. Handle runs the handler on an empty status
 * with a fixed file and line, and Entry reads one context entry back as text. The COM tests cover
 * errors with and without a captured stack or error info. Two pieces of static state are shared,
 * the flag that turns stack capture on and the recorded communication failure, so the tests reset
 * both around their use.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ComObject.h"
#include "KXException.h"
#include "OleAuto.h"
#include "status/ORVExceptions.h"

namespace {

// Suits entries that are expected to exist; a missing one comes back with type Undefined, so
// absence is checked through GetType instead.
std::string Entry(const ORVStatus& status, const char16_t* name) {
    return status.GetContext(name).AsString().AsUTF8();
}

// The pointer carries no type, so it must refer to an object of the kind that type names. File and
// line are fixed so that a test can recognize them in the result.
ORVStatus Handle(ORV::ExceptionType type, const void* exception) {
    ORVStatus out;
    ORVExceptionHandler("handler.cpp", 42, type, exception, out);
    return out;
}

}  // namespace

TEST(ExceptionHandler, EachKindBecomesItsStatus) {
    // Raised with its own file, which must survive: the result names raise.cpp, not the
    // handler.cpp passed by Handle.
    const ORVStatus thrown = ORVErrorAt("raise.cpp", 7, 3030);
    const ORVStatus fromStatus = Handle(ORV::StatusException, &thrown);
    EXPECT_EQ(fromStatus.GetVal(), 3030);
    EXPECT_EQ(fromStatus.GetFile().AsUTF8(), "raise.cpp");

    // This status adds nothing to the output, which keeps a null internal pointer.
    ORVStatus hookOnly = ORVErrorFromMessage(3088);
    EXPECT_EQ(Handle(ORV::StatusException, &hookOnly).GetInternal(), nullptr);

    const KXException core(u"core failure", true);
    const ORVStatus fromCore = Handle(ORV::CoreException, &core);
    EXPECT_TRUE(fromCore.IsFatal());
    EXPECT_EQ(fromCore.GetVal(), 3091);
    EXPECT_EQ(fromCore.GetLine(), 42u);
    EXPECT_EQ(Entry(fromCore, u"Detail"), "core failure");
    EXPECT_EQ(fromCore.GetContext(u"Stack").GetType(), ORV::String);

    // The characters outside ASCII check that what() is read as UTF-8, which also requires this
    // source to be compiled as UTF-8.
    const std::runtime_error standard("Größe überschritten");
    const ORVStatus fromStd = Handle(ORV::StdException, &standard);
    EXPECT_EQ(fromStd.GetVal(), 3091);
    EXPECT_EQ(Entry(fromStd, u"Detail"), "Größe überschritten");

    const orvcom::ComError plain(E_INVALIDARG);
    const ORVStatus fromCom = Handle(ORV::ComError, &plain);
    EXPECT_TRUE(fromCom.IsFatal());
    EXPECT_EQ(fromCom.GetVal(), 3016);
    // The same 32 bits written twice, unsigned in hex and signed in decimal: 0x80070057 is
    // 2147942487, and minus 4294967296 that is -2147024809.
    EXPECT_EQ(Entry(fromCom, u"Value"), "0x80070057 (-2147024809)");
    EXPECT_EQ(Entry(fromCom, u"Message"), "The parameter is incorrect");
    // "(Unknown)" marks an error of a kind that carries no stack; one that could carry it but had
    // capture turned off reads "(COM_STACK disabled)" below.
    EXPECT_EQ(Entry(fromCom, u"Stack"), "(Unknown)");
    // An error without a description gets no such entry at all, not an empty one.
    EXPECT_EQ(fromCom.GetContext(u"Description").GetType(), ORV::Undefined);

    // This code has no system message, so the expected text spells out the number. The cast is
    // needed because the hex literal is too large for a signed 32-bit value.
    const orvcom::ComError described(static_cast<HRESULT>(0x80041234), u"Row locked", u"Database");
    const ORVCOMExceptionWithStack withStack(described);
    const ORVStatus fromStack = Handle(ORV::ComErrorWithStack, &withStack);
    EXPECT_EQ(fromStack.GetVal(), 3016);
    EXPECT_EQ(Entry(fromStack, u"Description"), "Row locked");
    EXPECT_EQ(Entry(fromStack, u"Source"), "Database");
    EXPECT_EQ(Entry(fromStack, u"Message"), "Unknown error 0x80041234");
    EXPECT_EQ(Entry(fromStack, u"Stack"), "(COM_STACK disabled)");

    // Kinds without a handling of their own all end as the fatal 3007 without context, and the
    // pointer given with them is a plain int.
    for (int type : {2, 4, 5, 9}) {
        const int dummy = 0;
        const ORVStatus other = Handle(static_cast<ORV::ExceptionType>(type), &dummy);
        EXPECT_EQ(other.GetVal(), 3007) << type;
        EXPECT_TRUE(other.IsFatal());
        EXPECT_FALSE(other.HasContext());
    }
    // A null exception pointer gives the same 3007, even for a kind that is otherwise handled.
    EXPECT_EQ(Handle(ORV::CoreException, nullptr).GetVal(), 3007);

    // Everything is added to what the caller collected.
    ORVStatus out = ORVStatus(ORV::Warning, 1);
    // The warning with value 1 stays in out, yet GetVal answers 3091 from the fatal status added
    // after it.
    ORVExceptionHandler("f", 1, ORV::CoreException, &core, out);
    EXPECT_EQ(out.GetNbStatus(), 3u);
    EXPECT_EQ(out.GetVal(), 3091);
}

TEST(ExceptionHandler, ComErrorsWithStacksWhenAsked) {
    // The stack is captured during construction, so the flag matters just for the next line and is
    // turned off right after, before other tests can see it.
    ORVCOMExceptionWithStack::dumpStack_ = true;
    const ORVCOMExceptionWithStack withStack{orvcom::ComError(E_FAIL)};
    ORVCOMExceptionWithStack::dumpStack_ = false;
    EXPECT_NE(withStack.Stack().AsUTF8(), "(COM_STACK disabled)");
    EXPECT_FALSE(withStack.Stack().IsNull());
    // The wrapped error stays reachable with its code and message unchanged.
    EXPECT_EQ(withStack.Err().Error(), E_FAIL);
    EXPECT_EQ(withStack.Err().ErrorMessage(), u"Unspecified error");
}

TEST(ExceptionHandler, ComErrorReadsTheErrorInfo) {
    ICreateErrorInfo* create = nullptr;
    // ASSERT instead of EXPECT, since the following lines dereference the pointer and can't go on
    // without it.
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(u"No such table");
    create->SetSource(u"Adapter object");
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    const orvcom::ComError error(E_FAIL, info);
    // Both references are given back before the texts are read, so the error must keep hold of
    // what it needs by itself.
    info->Release();
    create->Release();
    EXPECT_TRUE(error.HasErrorInfo());
    EXPECT_EQ(error.Description(), u"No such table");
    EXPECT_EQ(error.Source(), u"Adapter object");
}

TEST(CommFailure, TheFirstFailureStaysUntilTheClear) {
    // The record is shared beyond this test, and a failure left in it would keep the first one
    // below from being stored.
    ORVCommFailureException::ClearGlbCommFailureException();
    // Its address serves as a distinct adapter pointer, good for comparison; nothing may
    // dereference it as an ORVAdapter.
    int adapterStandIn = 0;
    const ORVCommFailureException first(nullptr, nullptr, ORVStatus(ORV::Error, 1));
    // Constructing the exception is what records it. The second finds a record in place and leaves
    // it, but still carries its own status.
    const ORVCommFailureException second(reinterpret_cast<ORVAdapter*>(&adapterStandIn), nullptr,
                                         ORVStatus(ORV::Error, 2));
    EXPECT_EQ(second.GetStatus().GetVal(), 2);
    EXPECT_EQ(ORVCommFailureException::GetGlbCommFailureException().GetStatus().GetVal(), 1);
    ORVCommFailureException::ClearGlbCommFailureException();
    const ORVCommFailureException cleared = ORVCommFailureException::GetGlbCommFailureException();
    EXPECT_TRUE(cleared.GetStatus().IsOk());
    EXPECT_EQ(cleared.GetAdapterP(), nullptr);
    // After the clear the next construction is recorded again, this time with its adapter.
    const ORVCommFailureException third(reinterpret_cast<ORVAdapter*>(&adapterStandIn), nullptr,
                                        ORVStatus(ORV::Fatal, 3));
    EXPECT_EQ(ORVCommFailureException::GetGlbCommFailureException().GetStatus().GetVal(), 3);
    EXPECT_EQ(ORVCommFailureException::GetGlbCommFailureException().GetAdapterP(),
              reinterpret_cast<ORVAdapter*>(&adapterStandIn));
    // Leaves no record behind, as it would hold the address of a local that ends with this test.
    ORVCommFailureException::ClearGlbCommFailureException();
}
