/*
 * Switches the locale that the text functions work with and hands out its handle, decimal point
 * and name. KXSetLocale makes an entry, files it under its name and publishes it through one
 * atomic pointer, which CurrentEntry reads without a lock. Until the first successful switch that
 * pointer is null and readers get the entry of the "C" locale. The host name query shares only the
 * widening to UTF-16.
 */
#include "KXLocale.h"

#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "KXTextInternal.h"

namespace {

// A locale once made is kept for the process: readers use it without a lock while another thread
// switches to another one. One entry per distinct name keeps the number bounded.
struct LocaleEntry {
    locale_t locale;
    std::u16string decimalPoint;
    KXString name;
};

std::u16string Widen(const char* text) {
    std::u16string out;
    KXText::DecodeMixed(text, std::char_traits<char>::length(text), [&](char32_t c) {
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // Above U+FFFF a character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    });
    return out;
}

// "name", or "LC_CTYPE=a;LC_NUMERIC=b;..." when the categories differ.
std::string NameOf(locale_t locale) {
    static const std::pair<int, const char*> kCategories[] = {
        {LC_CTYPE, "LC_CTYPE"},     {LC_NUMERIC, "LC_NUMERIC"},   {LC_TIME, "LC_TIME"},
        {LC_COLLATE, "LC_COLLATE"}, {LC_MONETARY, "LC_MONETARY"}, {LC_MESSAGES, "LC_MESSAGES"},
    };
    const std::string first = nl_langinfo_l(NL_LOCALE_NAME(LC_CTYPE), locale);
    std::string composite;
    bool same = true;
    for (const auto& [category, label] : kCategories) {
        const std::string name = nl_langinfo_l(NL_LOCALE_NAME(category), locale);
        same = same && name == first;
        composite += std::string(label) + "=" + name + ";";
    }
    return same ? first : composite;
}

LocaleEntry* NewEntry(locale_t locale, const std::string& name) {
    return new LocaleEntry{locale, Widen(nl_langinfo_l(RADIXCHAR, locale)), KXString(Widen(name.c_str()))};
}

const LocaleEntry& ClassicEntry() {
    // The local static is made once even when several threads arrive together. Readers fall back
    // on this entry and have no way to report an error, so a failure here ends the process.
    static const LocaleEntry* entry = [] {
        const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (!c) {
            std::terminate();
        }
        return NewEntry(c, "C");
    }();
    return *entry;
}

std::atomic<const LocaleEntry*> glbCurrentLocale{nullptr};

const LocaleEntry& CurrentEntry() noexcept {
    const LocaleEntry* entry = glbCurrentLocale.load(std::memory_order_acquire);
    return entry ? *entry : ClassicEntry();
}

}  // namespace

namespace KXText {

locale_t CurrentLocale() noexcept {
    return CurrentEntry().locale;
}

locale_t ClassicLocale() noexcept {
    return ClassicEntry().locale;
}

const std::u16string& DecimalPoint() noexcept {
    return CurrentEntry().decimalPoint;
}

}  // namespace KXText

KXString KXSetLocale(const char16_t* localeName) {
    // Null only asks for the name in force and changes nothing.
    if (!localeName) {
        return CurrentEntry().name;
    }
    std::string narrow;
    KXText::AppendUtf8(narrow, localeName, std::char_traits<char16_t>::length(localeName));
    const locale_t locale = newlocale(LC_ALL_MASK, narrow.c_str(), locale_t(0));
    // An unknown name gives an empty string, and the locale in force stays.
    if (!locale) {
        return KXString();
    }
    // The key is what the locale reports, not the argument, so different arguments that lead to
    // the same locale share one entry.
    const std::string name = NameOf(locale);

    static std::mutex mutex;
    // Never destroyed: a thread may still read the entry in force while the process ends.
    static auto* entries = new std::map<std::string, const LocaleEntry*>;
    const std::lock_guard lock(mutex);
    const LocaleEntry*& entry = (*entries)[name];
    if (entry) {
        // The handle already filed may be in use by readers, so the new duplicate is the one to
        // go.
        freelocale(locale);
    } else {
        entry = NewEntry(locale, name);
    }
    // Pairs with the acquire load in CurrentEntry: a reader that sees the pointer also sees the
    // finished entry.
    glbCurrentLocale.store(entry, std::memory_order_release);
    return entry->name;
}

KXString KXGetHostName() {
    char name[256] = {};
    // The byte held back stays 0, so a name cut to fit is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return KXString();
    }
    return KXString(Widen(name));
}
