/*
 * Collects the version details of binaries as property collections, one for each file read, with
 * texts in the user's language where the file has them. ORVGetVersion takes the module behind the
 * adapter's instance handle and, on request, the discovered adapters, and passes each path to
 * ORVGetComponentVersion. That reads the file's version block and picks one of its string tables
 * by ORVUserLanguage, which maps the locale from the environment through a fixed table.
 */
#include "engine/ORVVersion.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "WinModulePath.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVPlugins.h"
#include "engine/ORVVersionBlock.h"

namespace {

struct LocaleLanguage {
    const char* name;  // language, or language_TERRITORY
    ORVLanguage language;
};

// The first entry of a language is also its answer for a territory not listed.
constexpr LocaleLanguage kLanguages[] = {
    {"en_US", {0x0409, 1252}}, {"en_GB", {0x0809, 1252}}, {"en_AU", {0x0C09, 1252}}, {"en_CA", {0x1009, 1252}},
    {"de_DE", {0x0407, 1252}}, {"de_CH", {0x0807, 1252}}, {"de_AT", {0x0C07, 1252}}, {"fr_FR", {0x040C, 1252}},
    {"fr_BE", {0x080C, 1252}}, {"fr_CA", {0x0C0C, 1252}}, {"fr_CH", {0x100C, 1252}}, {"it_IT", {0x0410, 1252}},
    {"it_CH", {0x0810, 1252}}, {"es_ES", {0x0C0A, 1252}}, {"es_MX", {0x080A, 1252}}, {"nl_NL", {0x0413, 1252}},
    {"nl_BE", {0x0813, 1252}}, {"pt_BR", {0x0416, 1252}}, {"pt_PT", {0x0816, 1252}}, {"da_DK", {0x0406, 1252}},
    {"sv_SE", {0x041D, 1252}}, {"nb_NO", {0x0414, 1252}}, {"fi_FI", {0x040B, 1252}}, {"is_IS", {0x040F, 1252}},
    {"pl_PL", {0x0415, 1250}}, {"cs_CZ", {0x0405, 1250}}, {"sk_SK", {0x041B, 1250}}, {"hu_HU", {0x040E, 1250}},
    {"sl_SI", {0x0424, 1250}}, {"hr_HR", {0x041A, 1250}}, {"ro_RO", {0x0418, 1250}}, {"ru_RU", {0x0419, 1251}},
    {"uk_UA", {0x0422, 1251}}, {"bg_BG", {0x0402, 1251}}, {"el_GR", {0x0408, 1253}}, {"tr_TR", {0x041F, 1254}},
    {"he_IL", {0x040D, 1255}}, {"ar_SA", {0x0401, 1256}}, {"et_EE", {0x0425, 1257}}, {"lv_LV", {0x0426, 1257}},
    {"lt_LT", {0x0427, 1257}}, {"ja_JP", {0x0411, 932}},  {"zh_CN", {0x0804, 936}},  {"zh_TW", {0x0404, 950}},
    {"ko_KR", {0x0412, 949}},  {"th_TH", {0x041E, 874}},  {"vi_VN", {0x042A, 1258}},
};

KXString Utf8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

void AddProperty(ORVPropertyCollection& collection, const char16_t* name, const KXString& value) {
    collection.Add(ORVProperty(name, ORVData(value), ORVProperty::Read | ORVProperty::Write));
}

// Language and code page must both match; otherwise the first table answers, so a German user
// still gets the texts of a file that has only English ones. The block must hold at least one
// table, which the caller checks, and the reference returned is valid only as long as the block.
const ORVVersionBlock::StringTable& ChooseTable(const ORVVersionBlock& block) {
    const ORVLanguage user = ORVUserLanguage();
    for (const ORVVersionBlock::StringTable& table : block.tables) {
        if (table.language == user.language && table.codePage == user.codePage) {
            return table;
        }
    }
    return block.tables.front();
}

}  // namespace

// Encoding and modifier are cut off first, so de_AT.UTF-8 is looked up as de_AT and matches
// exactly. de_LU is not listed and gets the entry of de_DE, the first German one. Null, an empty
// name or "C" match nothing and give a default ORVLanguage.
ORVLanguage ORVLanguageOfLocale(const char* locale) {
    std::string_view name = locale ? locale : "";
    name = name.substr(0, name.find_first_of(".@"));
    const std::string_view language = name.substr(0, name.find('_'));
    const LocaleLanguage* sameLanguage = nullptr;
    for (const LocaleLanguage& entry : kLanguages) {
        const std::string_view entryName = entry.name;
        if (entryName == name) {
            return entry.language;
        }
        // Only remembered, since the exact entry may still follow: fr_CA passes fr_FR before it
        // reaches its own.
        if (!sameLanguage && !language.empty() && entryName.substr(0, entryName.find('_')) == language) {
            sameLanguage = &entry;
        }
    }
    return sameLanguage ? sameLanguage->language : ORVLanguage();
}

// The first variable that is set and not empty decides, even when its locale is not in the table:
// LC_ALL=C hides LANG=de_DE. The result is worked out at the first call and kept, so later changes
// of the environment have no effect.
ORVLanguage ORVUserLanguage() {
    static const ORVLanguage user = [] {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value && *value) {
                return ORVLanguageOfLocale(value);
            }
        }
        return ORVLanguage();
    }();
    return user;
}

// The collection is appended only at the end, so a file that cannot be read or has no string table
// leaves `components` as it was.
ORVStatus ORVGetComponentVersion(std::vector<ORVPropertyCollection>& components, const KXString& file) {
    ORVVersionBlock block;
    KXString cause;
    if (!ORVReadVersionBlock(file, block, cause)) {
        return ORVErrorText(__FILE__, __LINE__, u"Unable to read the version of '%s': %s", file, cause);
    }
    if (block.tables.empty()) {
        return ORVErrorText(__FILE__, __LINE__, u"Invalid Ressource File: %s", file);
    }
    ORVPropertyCollection collection;
    AddProperty(collection, u"FixedFileName", file);
    AddProperty(collection, u"FixedProductVersion", ORVVersionText(block.productVersion));
    AddProperty(collection, u"FixedFileVersion", ORVVersionText(block.fileVersion));
    const ORVVersionBlock::StringTable& table = ChooseTable(block);
    for (const char16_t* key : {u"CompanyName", u"FileDescription", u"InternalName", u"LegalCopyright",
                                u"ProductName", u"ORVVersion", u"BuildUser", u"BuildHostName"}) {
        AddProperty(collection, key, table.Value(key));
    }
    components.push_back(collection);
    return ORVStatus();
}

// A file that fails does not stop the others: its status is added and the loop goes on, so an
// error can come together with the collections of the files that were read.
ORVStatus ORVGetVersion(std::vector<ORVPropertyCollection>& components, bool withAdapters) {
    ORVStatus status = ORVGetComponentVersion(components, Utf8(orvwin::ModulePathOf(ORVAdapter::gGetInstH())));
    if (withAdapters) {
        for (const ORVAdapterDll& record : ORVPlugin::DiscoveredList()) {
            status.Add(ORVGetComponentVersion(components, record.dllPath));
        }
    }
    return status;
}
