#include "engine/ORVInstallFolder.h"

#include <fstream>

#include "KXError.h"
#include "WinIni.h"
#include "WinModulePath.h"
#include "util/ORVNoCase.h"

namespace {

constexpr char16_t kIniName[] = u"ORV23.ini";

bool IsSeparator(char16_t unit) noexcept {
    return unit == u'\\' || unit == u'/';
}

// ":\Products\Tamarlin_" from the second character on, in any case and with either separator.
bool IsDevelopmentTree(const KXString& folder) {
    static const KXString kMark(u":\\Products\\Tamarlin_");
    KXString part = folder.SubStr(1, kMark.Length());
    part.Replace(u"/", u"\\");
    return ORVNoCaseEqual(part, kMark);
}

bool Readable(const KXString& path) {
    return std::ifstream(path.AsUTF8()).is_open();
}

}  // namespace

KXString ORVInstallFolderOf(const KXString& modulePath, bool& developmentTree) {
    uint32_t cut = modulePath.Length();
    while (cut > 0 && !IsSeparator(modulePath[cut - 1])) {
        --cut;
    }
    const KXString folder = modulePath.SubStr(0, cut);
    developmentTree = IsDevelopmentTree(folder);
    if (!developmentTree) {
        return folder;
    }
    // The tree's top folder name ends in three characters that name the product.
    uint32_t end = 20;
    while (end < folder.Length() && !IsSeparator(folder[end])) {
        ++end;
    }
    return folder.SubStr(0, 12) + u"Tamarlin_Libraries_" + folder.SubStr(end - 3, 3) +
           u"\\Tamarlin_Libraries\\Program Files\\Rel\\";
}

void ORVLocateInstallFolder(const void* moduleAddress, bool& developmentTree, KXString& folder, KXString& iniPath) {
    KXString modulePath;
    modulePath.SetFromUTF8(orvwin::ModulePathOf(moduleAddress));
    folder = ORVInstallFolderOf(modulePath, developmentTree);
    iniPath = folder + kIniName;
    if (Readable(iniPath)) {
        return;
    }
    iniPath = folder + u"..\\..\\Sources\\" + kIniName;
    if (!developmentTree || !Readable(iniPath)) {
        iniPath.Clear();
    }
}

KXString ORVReadIniValue(const KXString& iniPath, const KXString& section, const KXString& key) {
    orvwin::IniFile ini;
    if (iniPath.IsNull() || !ini.Load(iniPath.AsUTF8())) {
        return KXString();
    }
    const auto value = ini.Value(std::u16string_view(section.c_str(), section.Length()),
                                 std::u16string_view(key.c_str(), key.Length()));
    if (!value) {
        return KXString();
    }
    KXString text(*value);
    const bool driveLetterIni = iniPath.Length() >= 2 && iniPath[1] == u':' &&
                                ((iniPath[0] >= u'A' && iniPath[0] <= u'Z') || (iniPath[0] >= u'a' && iniPath[0] <= u'z'));
    if (driveLetterIni && IsSeparator(text[0]) && !IsSeparator(text[1])) {
        text = iniPath.SubStr(0, 2) + text;
    }
    return text;
}
