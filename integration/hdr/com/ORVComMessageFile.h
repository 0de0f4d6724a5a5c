// MessageFile: a message catalogue of the system for scripts.
//
//   Set messages = CreateObject("ORV.MessageFile")
//   If messages.Init("", "ORVScriptsMsgFile", "ENU") Then text = messages.FormatMessage(100, name)
//
// - Init takes its arguments by position: the folder (empty: the catalogue's [MsgPath] entry of
//   ORV23.ini, else the library's folder), the catalogue name and the language ("ENU" when left
//   out); it answers whether the catalogue can be read and replaces the one opened before.
// - FormatMessage fills up to six arguments, each as its text (one without a text form, a missing
//   one included, as the empty text). Before Init it reads the catalogue "<not specified>", which
//   answers the missing-catalogue text.
// - SetLanguage without a catalogue answers False. No member sets error information: a catalogue
//   that cannot be read shows only in the results.
#pragma once

#include <memory>

#include "com/ORVComObject.h"
#include "message/ORVMessage.h"

ORV_LIB_API inline constexpr ORVComErrorSource kMessageFileErrors{&IORVMessageFile::iid,
                                                                  u"MessageFile object"};

class ORV_LIB_API CORVCOMMessageFile : public CORVCComObjectRoot,
                                       public orvcom::DispatchImpl<IORVMessageFile>,
                                       public CORVCOMSupportErrorInfo<IORVMessageFile>,
                                       public CORVCOMReporting<kMessageFileErrors> {
public:
    CORVCOMMessageFile();
    ~CORVCOMMessageFile() override;

    HRESULT InternalQueryInterface(REFIID riid, void** ppv);

    HRESULT Init(BSTR folder, BSTR fileName, BSTR language, VARIANT_BOOL* valid) override;
    HRESULT GetLanguage(BSTR* language) override;
    HRESULT SetLanguage(BSTR language, VARIANT_BOOL* valid) override;
    HRESULT IsValid(VARIANT_BOOL* valid) override;
    HRESULT FormatMessage(int32_t number, VARIANT p1, VARIANT p2, VARIANT p3, VARIANT p4, VARIANT p5,
                          VARIANT p6, BSTR* text) override;

private:
    std::unique_ptr<ORVMessage> catalogue_;
};
