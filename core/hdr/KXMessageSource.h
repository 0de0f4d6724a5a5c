// Message sources turn a message number, or an error object, into a text in a requested language.
// Errors keep a counted pointer to the source that renders them, so that a text is made only when
// somebody asks for it, in the asker's language.
#pragma once

#include <cstdint>
#include <span>

#include "KXError.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXMessageSource : public KXRefCountI {
public:
    // Writes the error's text; a null error leaves the text as it was.
    virtual KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                               const KXFormatContext& context) const = 0;
    // Writes the message of that number.
    virtual KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const = 0;
    virtual bool IsValid() const = 0;
    virtual const char16_t* GetDefaultLanguage() const = 0;
};

// A library's texts by number, compiled into it: what a module's string and message tables were.
struct KXResourceText {
    int32_t id;
    const char16_t* text;
};
struct KXResourceModule {
    std::span<const KXResourceText> strings;
    std::span<const KXResourceText> messages;
};

// The texts of a module; a null module gives no texts and is not valid.
class RCMessageSource : public KXCountedImpl<KXMessageSource> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                       const KXFormatContext& context) const override;
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const override;
    bool IsValid() const override { return module_ != nullptr; }
    const char16_t* GetDefaultLanguage() const override { return u""; }

protected:
    explicit RCMessageSource(const KXResourceModule* module) noexcept : module_(module) {}
    // False when the text is missing.
    virtual bool RetrieveMessage(KXString& text, int32_t id) const = 0;

    const KXResourceModule* module_;
};

// Texts from the module's string table; a missing one is empty.
class RCStringTableMsgSource : public RCMessageSource {
public:
    explicit RCStringTableMsgSource(const KXResourceModule* module) noexcept : RCMessageSource(module) {}

protected:
    bool RetrieveMessage(KXString& text, int32_t id) const override;
};

// Texts from the module's message table, or with a null module the system's texts for errno values
// (ending with a line break, as system texts do).
class RCMessageTableSource : public RCMessageSource {
public:
    explicit RCMessageTableSource(const KXResourceModule* module) noexcept : RCMessageSource(module) {}

protected:
    bool RetrieveMessage(KXString& text, int32_t id) const override;
};

// The core library's own source: the texts of its errors, codes 1 to 16.
extern const KXSmartPtrToConst<KXMessageSource> glbKXCOREMsgSourceP;

// The codes of the core library's errors raised here.
namespace KXCoreError {
inline constexpr int32_t InvalidConverter = 10;
inline constexpr int32_t UnsupportedCharacters = 11;
}  // namespace KXCoreError
