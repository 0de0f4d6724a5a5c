// Message sources turn a message number, or an error object, into a text in a requested language.
// Errors keep a counted pointer to the source that renders them, so that a text is made only when
// somebody asks for it, in the asker's language.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "KXError.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

// GetText answers core error 5 (message not found) when the source has no text of that number, and
// core error 6 when the source has nothing to read from; the text is then what the source gives for a
// missing message.
class KXMessageSource : public KXRefCountI {
public:
    // Writes the error's text; a null error leaves the text as it was.
    virtual KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                               const KXFormatContext& context) const = 0;
    // Writes the message of that number, formatted by the printf rules of KXString::Format with the
    // arguments; an empty list leaves the message as it stands.
    virtual KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context,
                              KXFormatArgs arguments) const = 0;
    // Writes the message of that number.
    virtual KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const = 0;
    virtual bool IsValid() const = 0;
    virtual const char16_t* GetDefaultLanguage() const = 0;
    // Appends the languages the source offers.
    virtual KXErrorID GetAvailableLanguages(std::vector<KXString>& languages) const = 0;

    template <class... Args>
    requires(sizeof...(Args) > 0 && (std::constructible_from<KXFormatArg, const Args&> && ...)) KXErrorID
        GetText(KXString& text, int32_t id, const KXFormatContext& context, const Args&... args)
    const {
        const KXFormatArg list[] = {KXFormatArg(args)...};
        return GetText(text, id, context, KXFormatArgs(list));
    }
};

// A library's texts by number, compiled into it: what a module's string and message tables were.
struct KXResourceText {
    int32_t id;
    const char16_t* text;
};
struct KXResourceModule {
    const char16_t* name;  // for messages about a missing text
    std::span<const KXResourceText> strings;
    std::span<const KXResourceText> messages;
};

// The texts of a module; a null module gives no texts and is not valid.
class RCMessageSource : public KXCountedImpl<KXMessageSource> {
public:
    using KXMessageSource::GetText;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                       const KXFormatContext& context) const override;
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context,
                      KXFormatArgs arguments) const override;
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const override;
    bool IsValid() const override { return module_ != nullptr; }
    const char16_t* GetDefaultLanguage() const override { return u""; }
    // A module has one language: appends nothing and answers core error 1.
    KXErrorID GetAvailableLanguages(std::vector<KXString>& languages) const override;

protected:
    explicit RCMessageSource(const KXResourceModule* module) noexcept : module_(module) {}
    // False when the text is missing; the compiled-in tables are US English, whatever the language.
    virtual bool RetrieveMessage(KXString& text, int32_t id, int32_t languageId) const;
    bool RetrieveMessage(KXString& text, int32_t id, const char16_t* languageCode) const {
        return RetrieveMessage(text, id, GetLanguageID(languageCode));
    }
    // The Windows language id of a three-letter code ("enu" 1033, "fra" 1036 ...), compared without
    // regard to case; 1024 (the user's default) for anything else.
    int32_t GetLanguageID(const char16_t* languageCode) const;

    const KXResourceModule* module_;
};

// Texts from the module's string table; a missing one is empty.
class RCStringTableMsgSource : public RCMessageSource {
public:
    explicit RCStringTableMsgSource(const KXResourceModule* module) noexcept : RCMessageSource(module) {}

protected:
    using RCMessageSource::RetrieveMessage;
    bool RetrieveMessage(KXString& text, int32_t id, int32_t languageId) const override;
};

// Texts from the module's message table, or with a null module the system's texts for errno values
// (ending with a line break, as system texts do). A message missing from a module's table reads
// "Internal Error in RCMessageTableSource::RetrieveMessage", and a line on the console says so.
class RCMessageTableSource : public RCMessageSource {
public:
    explicit RCMessageTableSource(const KXResourceModule* module) noexcept : RCMessageSource(module) {}

protected:
    using RCMessageSource::RetrieveMessage;
    bool RetrieveMessage(KXString& text, int32_t id, int32_t languageId) const override;
};

// Texts kept in memory by number, added before the source is shared: Add takes no lock.
class KXInRAMMessageSource : public KXCountedImpl<KXMessageSource> {
public:
    using KXMessageSource::GetText;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // An id that is already there keeps its first text.
    void Add(int32_t id, const KXString& text) { table_.emplace(id, text); }

    KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                       const KXFormatContext& context) const override;
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context,
                      KXFormatArgs arguments) const override;
    // A missing number reads "This message cannot be found".
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const override;
    bool IsValid() const override { return true; }
    const char16_t* GetDefaultLanguage() const override { return u"enu"; }
    KXErrorID GetAvailableLanguages(std::vector<KXString>& languages) const override;

private:
    std::map<int32_t, KXString> table_;
};

// The core library's own source: the texts of its errors, codes 1 to 16.
extern const KXSmartPtrToConst<KXMessageSource> glbKXCOREMsgSourceP;

// The codes of the core library's errors raised here.
namespace KXCoreError {
inline constexpr int32_t MultipleLanguages = 1;
inline constexpr int32_t MessageNotFound = 5;
inline constexpr int32_t NoMessageFile = 6;
inline constexpr int32_t DateConversion = 7;
inline constexpr int32_t DateFormat = 8;
inline constexpr int32_t InvalidDate = 9;
inline constexpr int32_t InvalidConverter = 10;
inline constexpr int32_t UnsupportedCharacters = 11;
}  // namespace KXCoreError
