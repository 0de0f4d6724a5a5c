// The message file object as scripts use it.
#include "ComTestSupport.h"

namespace {

using namespace comtest;

// The script runs to its end first and leaves its results in global variables, which Eval() then
// reads one by one. Init() takes three arguments here, the catalogue name second and the language
// third.
TEST(ComMessageFile, FormatsMessagesOfACatalogue) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set m = CreateObject(\"ORV.MessageFile\")\n"
                   u"opened = m.Init(\"\", \"ORVLibMsgFile\", \"ENU\")\n"
                   u"language = m.GetLanguage()\n"
                   u"withName = m.FormatMessage(3005, \"CUSTOMER\")\n"
                   u"withNothing = m.FormatMessage(3005)\n"
                   u"withNumber = m.FormatMessage(3115, 42)\n"
                   u"valid = m.IsValid()\n"));
    EXPECT_EQ(script.Eval(u"opened").boolVal, VARIANT_TRUE);
    EXPECT_EQ(script.Eval(u"valid").boolVal, VARIANT_TRUE);
    EXPECT_EQ(Text(script.Eval(u"language")), u"ENU");
    EXPECT_EQ(Text(script.Eval(u"withName")),
              u"The class CUSTOMER referenced by a foreign key was not found in the target connection.");
    // A missing argument is replaced by nothing instead of raising an error. The two spaces in the
    // expected text are the ones on either side of the empty place.
    EXPECT_EQ(Text(script.Eval(u"withNothing")),
              u"The class  referenced by a foreign key was not found in the target connection.");
    // A number is accepted as an argument and turned into text, so 42 gives "Deleted: 42".
    EXPECT_EQ(Text(script.Eval(u"withNumber")), u"Deleted: 42");
}

TEST(ComMessageFile, WithoutInitItReadsTheCatalogueOfNoName) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set m = CreateObject(\"ORV.MessageFile\")\n"
                   u"switched = m.SetLanguage(\"DEU\")\n"
                   u"validBefore = m.IsValid()\n"
                   u"noLanguage = IsNull(m.GetLanguage()) Or m.GetLanguage() = \"\"\n"
                   u"text = m.FormatMessage(3005, \"X\")\n"));
    EXPECT_EQ(script.Eval(u"switched").boolVal, VARIANT_FALSE);
    EXPECT_EQ(script.Eval(u"validBefore").boolVal, VARIANT_FALSE);
    // Accepts either Null or an empty string. If the language were Null, the comparison would give
    // Null, and True Or Null is still True in VBScript.
    EXPECT_EQ(script.Eval(u"noLanguage").boolVal, VARIANT_TRUE);
    // FormatMessage() has no way to fail visibly, so the text itself names the catalogue that
    // could not be found.
    EXPECT_EQ(Text(script.Eval(u"text")), u"[Unable to locate '<not specified>.XXX.LAN']");
}

// Init() can be called again and again on one object. A failed call does not fall back to the
// catalogue opened before it, and a later good call makes the object usable again.
TEST(ComMessageFile, ASecondInitReplacesTheFirst) {
    Script script;
    ASSERT_TRUE(
        script.Run(u"Set m = CreateObject(\"ORV.MessageFile\")\n"
                   u"opened = m.Init(\"\", \"ORVLibMsgFile\")\n"
                   u"replaced = m.Init(\"\", \"NoSuchCatalogue\", \"ENU\")\n"
                   u"validAfter = m.IsValid()\n"
                   u"text = m.FormatMessage(3005, \"X\")\n"
                   u"again = m.Init(\"\", \"ORVLibMsgFile\", \"ENU\")\n"
                   u"switched = m.SetLanguage(\"ENU\")\n"));
    EXPECT_EQ(script.Eval(u"opened").boolVal, VARIANT_TRUE);  // the language is "ENU" when left out
    EXPECT_EQ(script.Eval(u"replaced").boolVal, VARIANT_FALSE);
    EXPECT_EQ(script.Eval(u"validAfter").boolVal, VARIANT_FALSE);
    // The name in the text is that of the second call, which shows that the first catalogue was
    // really let go.
    EXPECT_EQ(Text(script.Eval(u"text")), u"[Unable to locate 'NoSuchCatalogue.XXX.LAN']");
    EXPECT_EQ(script.Eval(u"again").boolVal, VARIANT_TRUE);
    // The same call returns False on an object without a catalogue, so its result depends on the
    // last Init() having succeeded.
    EXPECT_EQ(script.Eval(u"switched").boolVal, VARIANT_TRUE);
}

TEST(ComMessageFile, ReportsNoErrorInformation) {
    ComPtr<IORVMessageFile> messages;
    ASSERT_EQ(CoCreateInstance(CLSID_MessageFile, nullptr, CLSCTX_INPROC_SERVER, IORVMessageFile::iid,
                               messages.PutVoid()),
              S_OK);
    (void)TakeErrorInfo();
    // Starts as true, so the false read below must have been written by Init().
    VARIANT_BOOL valid = VARIANT_TRUE;
    // A folder that does not exist is an ordinary answer: the call returns S_OK and reports the
    // failure through the out value. Only a missing out pointer gives a failing HRESULT, and
    // neither case leaves error information behind.
    EXPECT_EQ(messages->Init(Bstr(u"/no/such/folder").Get(), Bstr(u"ORVLibMsgFile").Get(), nullptr, &valid),
              S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    EXPECT_EQ(messages->Init(nullptr, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_FALSE(TakeErrorInfo().present);
}

}  // namespace
