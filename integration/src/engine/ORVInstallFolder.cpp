/*
 * Lets callers that hold KXString use the install-folder and ini helpers, converting to UTF-16
 * views or UTF-8 on the way in and back to KXString on the way out.
 */
#include "engine/ORVInstallFolder.h"

#include "KXError.h"
#include "engine/ORVDllLoading.h"

namespace {

// Borrows the text's buffer, so the view must not outlive that string.
std::u16string_view View(const KXString& text) {
    return std::u16string_view(text.c_str(), text.Length());
}

KXString FromUtf8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

}  // namespace

KXString ORVInstallFolderOf(const KXString& modulePath, bool& developmentTree) {
    return KXString(ORVInstallFolderOfPath(View(modulePath), developmentTree));
}

void ORVLocateInstallFolder(const void* moduleAddress, bool& developmentTree, KXString& folder,
                            KXString& iniPath) {
    const ORVInstallLocation where = ORVLocateInstall(moduleAddress);
    developmentTree = where.developmentTree;
    folder = FromUtf8(where.folder);
    iniPath = FromUtf8(where.iniPath);
}

KXString ORVReadIniValue(const KXString& iniPath, const KXString& section, const KXString& key) {
    const auto value = ORVIniValue(iniPath.AsUTF8(), View(section), View(key));
    // A value that is not found gives a default KXString, with no error raised.
    return value ? KXString(*value) : KXString();
}
