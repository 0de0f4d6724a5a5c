/*
 * Prepares the log file that mirrors the console and builds the version text. The log's folder and
 * file name are worked out separately, joined to one path and opened through StdConsoleToFile,
 * which then gets a dated header line. The version text is gathered from several sources into one
 * list of records and printed as blocks of name and value.
 */
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "KXDateTime.h"
#include "KXError.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerFiles.h"
#include "ORVServerLib.h"
#include "WinModulePath.h"
#include "engine/ORVVersion.h"
#include "output/ORVOutStream.h"

namespace {

KXString Utf8Text(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

// The first source that is set wins: the caller's folder, then the ORVCONSOLETOFILE variable if it
// is not empty, then a folder among the server's own files.
KXString ConsoleLogFolder(const KXString& folder) {
    if (!folder.IsNull()) {
        return folder;
    }
    if (const char* variable = std::getenv("ORVCONSOLETOFILE"); variable && *variable) {
        return Utf8Text(variable);
    }
    const KXString folderBeside = ORVServerFilesFolder() + u"ORVConsoleToFile";
    // A folder that cannot be created is not reported here; OpenConsoleLog then finds out when it
    // opens the file.
    std::error_code ignored;
    std::filesystem::create_directory(folderBeside.AsUTF8(), ignored);
    return folderBeside;
}

// The name as one file name of the folder: a slave's name is made of configuration names ("." and
// "/../x" make "../../x"), and its separators would lead out of the folder.
KXString ConsoleLogFileName(const KXString& name) {
    std::u16string file(name.c_str(), name.Length());
    // For example "../../x" becomes ".._.._x", and with the ending ".._.._x.log".
    for (char16_t& unit : file) {
        if (unit == u'/' || unit == u'\\' || unit == 0) {
            unit = u'_';
        }
    }
    return KXString(file) + u".log";
}

}  // namespace

void OpenConsoleLog(const KXString& fileName, const KXString& folder) {
    KXString path = ConsoleLogFolder(folder);
    // A folder from the caller or the environment may lack the closing slash. The null test comes
    // first because an empty text has no last character to look at.
    if (path.IsNull() || path[path.Length() - 1] != u'/') {
        path += u'/';
    }
    // With ".log" after it, even "." and ".." name a file of the folder.
    path += ConsoleLogFileName(fileName);
    if (!StdConsoleToFile.Open(path)) {
        return;
    }
    std::wostream& file = *StdConsoleToFile.RealStream();
    file << L'\n' << std::wstring(29, L'<') << L' '
         << KXDateTime::GetCurrentDateTime().AsString(KXDateTime::localTimeZone) << L' '
         << std::wstring(30, L'>') << L"\n\n"
         << std::flush;
}

KXString GetVersionInfoText() {
    std::vector<ORVPropertyCollection> records;
    ORVStatus status =
        ORVGetComponentVersion(records, Utf8Text(orvwin::ModulePathOf(ORVServerModuleHandle())));
    status.Add(ORVGetComponentVersion(records, Utf8Text(orvwin::ModulePathOf(&CLSID_ORVServerMain))));
    status.Add(ORVGetVersion(records, true));
    // A failed query is reported on ErrStream but does not stop the text: the records that were
    // found are still listed.
    if (!status.IsOk()) {
        ErrStream << status << std::endl;
    }

    KXStringStream text;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            text << L'\n';
        }
        text << std::wstring(31, L'-') << L'\n';
        for (const char16_t* key : {u"FixedFileName", u"FixedProductVersion", u"FixedFileVersion",
                                    u"ProductName", u"ORVVersion", u"BuildUser", u"BuildHostName"}) {
            // A property the record lacks is left out without a line, so blocks can differ in
            // length.
            if (const ORVProperty* property = records[i].Find(key)) {
                text << property->Name() << L" = ";
                property->Value().Dump(text);
                text << L'\n';
            }
        }
    }
    return text.GetStr();
}
