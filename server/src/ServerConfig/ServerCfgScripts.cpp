#include "ServerConfig/ServerCfgScripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "KXException.h"
#include "ORVServer/ORVServerFiles.h"
#include "ORVServer/ORVServerMessage.h"
#include "RpcIo.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVInstallFolder.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"
#include "model/ORVObject.h"
#include "model/ORVTransaction.h"
#include "output/ORVOutStream.h"
#include "status/ORVExceptions.h"
#include "util/ORVNoCase.h"

namespace fs = std::filesystem;

namespace ServerCfg {

namespace {

constexpr char16_t kScriptExtension[] = u"vbs";

// ---- Statuses ------------------------------------------------------------------------------------

// The catalogue text with its parameters as the status's text, number -1: the text is never a format.
template <class... Args>
ORVStatus ScriptStatus(ORV::StatusType severity, uint32_t line, int32_t number, const Args&... args) {
    return ORVErrorCondition(severity, ORVStatusNumber::FreeText, __FILE__, line,
                             ORVServerText(number, args...));
}

// Number 0, no source.
template <class... Args>
ORVStatus PlainWarning(int32_t number, const Args&... args) {
    return ORVErrorConditionFuncTech(false, ORV::Warning, 0, nullptr, 0, ORVServerText(number, args...));
}

// What the import needs of the repository and does not find: the text of 5025 and what it is.
ORVStatus MissingRecord(uint32_t line, const KXString& what) {
    return ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, __FILE__, line,
                             ORVServerText(5025) + u" " + what);
}

KXString Reason(int error) {
    KXString reason;
    reason.SetFromUTF8(std::strerror(error));
    return reason;
}

// ---- Paths ---------------------------------------------------------------------------------------

fs::path PathOf(KXString text) {
    text.Replace(u"\\", u"/");
    return fs::path(text.AsUTF8());
}

KXString TextOf(const fs::path& path) {
    KXString text;
    text.SetFromUTF8(path.string());
    return text;
}

// What a name from the repository must be to become one component of a path.
bool IsFileName(const KXString& name) {
    if (name.IsNull() || name == u"." || name == u"..") {
        return false;
    }
    for (uint32_t i = 0; i < name.Length(); ++i) {
        if (name[i] == u'/' || name[i] == u'\\' || name[i] == 0) {
            return false;
        }
    }
    return true;
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

bool IsFolder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// The entries of a folder, by name in code-unit order; names that are not UTF-8 are left out.
std::vector<std::pair<KXString, fs::path>> Entries(const fs::path& folder) {
    std::vector<std::pair<KXString, fs::path>> entries;
    std::error_code error;
    for (fs::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        KXString name;
        if (name.SetFromUTF8(at->path().filename().string()).Good()) {
            entries.emplace_back(name, at->path());
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

// The entry of the folder with that name: the name itself when it exists, else the first one equal to
// it without regard to case.
std::optional<fs::path> FindEntry(const fs::path& folder, const KXString& name) {
    const fs::path exact = folder / name.AsUTF8();
    if (Exists(exact)) {
        return exact;
    }
    for (const auto& [entryName, path] : Entries(folder)) {
        if (ORVNoCaseEqual(entryName, name)) {
            return path;
        }
    }
    return std::nullopt;
}

// The entry of the folder with that name, or the path it would have.
fs::path EntryPath(const fs::path& folder, const KXString& name) {
    return FindEntry(folder, name).value_or(folder / name.AsUTF8());
}

KXString BaseName(const KXString& name) {
    const uint32_t dot = name.RFind(u'.');
    return dot == KXString::npos ? name : name.SubStr(0, dot);
}

// Lexically below the root (or the root itself).
bool IsBelow(const fs::path& root, const fs::path& path) {
    const fs::path base = root.lexically_normal();
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

// ---- Texts ---------------------------------------------------------------------------------------

// One byte per character; `replaced` tells whether a character had no byte.
std::string Latin1(const KXString& text, bool& replaced) {
    std::string bytes;
    bytes.reserve(text.Length());
    replaced = false;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        const char16_t unit = text[i];
        if (unit <= 0xFF) {
            bytes.push_back(static_cast<char>(unit));
            continue;
        }
        // A surrogate pair is one character.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.Length() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
        }
        bytes.push_back('?');
        replaced = true;
    }
    return bytes;
}

// ---- Folders of the export -----------------------------------------------------------------------

// The folder's entry of that name made a folder when it is none; none with an error when it cannot be.
std::optional<fs::path> MakeFolder(const fs::path& parent, const KXString& name, ORVStatus& status) {
    const fs::path folder = EntryPath(parent, name);
    if (IsFolder(folder)) {
        return folder;
    }
    if (mkdir(folder.c_str(), 0777) != 0) {
        status.Add(ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(folder), Reason(errno)));
        return std::nullopt;
    }
    return folder;
}

// Writes one script as a file of the folder: refused when its file name cannot be one.
void WriteScript(const std::optional<fs::path>& folder, const fs::path& root, const KXString& fileName,
                 const Script& script, ORVStatus& status) {
    const KXString file = fileName + u"." + kScriptExtension;
    if (!IsFileName(fileName) || (folder && !IsBelow(root, *folder / file.AsUTF8()))) {
        status.Add(ScriptStatus(ORV::Error, __LINE__, 5248, script.name, fileName));
        return;
    }
    if (folder) {
        status.Add(SaveScriptFile(TextOf(*folder / file.AsUTF8()), script.text));
    }
}

void RefuseName(const Script* script, const KXString& name, ORVStatus& status) {
    if (script) {
        status.Add(ScriptStatus(ORV::Error, __LINE__, 5248, script->name, name));
    }
}

// The export of the scripts of a type whose name cannot be a folder's.
void RefuseType(const CompType& type, ORVStatus& status) {
    RefuseName(type.connectionScript, type.name, status);
    for (const auto& [name, script] : type.classScripts) {
        RefuseName(script, type.name, status);
    }
    for (const auto& [name, script] : type.serviceScripts) {
        RefuseName(script, type.name, status);
    }
}

}  // namespace

// ---- Paths and files -------------------------------------------------------------------------------

KXString DefaultScriptsFolder() {
    if (const char* folder = std::getenv("ORVSCRIPTS"); folder && *folder) {
        KXString text;
        text.SetFromUTF8(folder);
        return text;
    }
    return ORVServerFilesFolder() + u"Scripts";
}

ORVStatus SaveScriptFile(const KXString& path, const KXString& text) {
    OutStream << u"Saving " << path << std::endl;
    ORVStatus status;
    try {
        const fs::path target = PathOf(path);
        const fs::path folder = target.parent_path();
        KXString fileName;
        fileName.SetFromUTF8(target.filename().string());
        if (const std::optional<fs::path> existing = FindEntry(folder, fileName);
            existing && !IsFolder(*existing)) {
            KXString existingName;
            existingName.SetFromUTF8(existing->filename().string());
            const fs::path backup = EntryPath(folder, BaseName(existingName) + u".bak");
            if (Exists(backup) && unlink(backup.c_str()) != 0) {
                return ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(backup), Reason(errno));
            }
            if (rename(existing->c_str(), (folder / (BaseName(existingName) + u".bak").AsUTF8()).c_str()) !=
                0) {
                return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(errno));
            }
        }
        bool replaced = false;
        const std::string bytes = Latin1(text, replaced);
        const orvrpc::UniqueFd file(
            open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) {
            return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(errno));
        }
        if (const orvrpc::IoStatus written = orvrpc::WriteAll(file.Get(), bytes.data(), bytes.size());
            !written.ok()) {
            return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(written.Errno()));
        }
        if (replaced) {
            status.Add(ScriptStatus(ORV::Warning, __LINE__, 5251, path));
        }
    } catch (KXException& exception) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::CoreException, &exception, status);
    } catch (std::exception& exception) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StdException, &exception, status);
    }
    return status;
}

// ---- Export --------------------------------------------------------------------------------------

ORVStatus Cfg::ExportScriptFiles(const KXString& folder) {
    ORVStatus status;
    try {
        const fs::path root = PathOf(folder.IsNull() ? DefaultScriptsFolder() : folder);
        if (std::error_code error; !IsFolder(root) && !fs::create_directories(root, error)) {
            return ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(root), Reason(error.value()));
        }
        const std::optional<fs::path> global = MakeFolder(root, u"Global", status);
        const std::optional<fs::path> specific = MakeFolder(root, u"Specific", status);
        for (const auto& [id, script] : scripts) {
            if (script->scriptType == GlobalScript) {
                WriteScript(global, root, script->name, *script, status);
            } else if (script->scriptType == SpecificScript) {
                WriteScript(specific, root, script->name, *script, status);
            }
        }

        for (const auto& [id, type] : compTypes) {
            if (!IsFileName(type->name)) {
                RefuseType(*type, status);
                continue;
            }
            const std::optional<fs::path> typeFolder = MakeFolder(root, type->name, status);
            if (type->connectionScript) {
                WriteScript(typeFolder, root, u"Connection", *type->connectionScript, status);
            }
            const std::optional<fs::path> classes =
                typeFolder ? MakeFolder(*typeFolder, u"Classes", status) : std::nullopt;
            for (const auto& [name, script] : type->classScripts) {
                WriteScript(classes, root, name, *script, status);
            }
            const std::optional<fs::path> services =
                typeFolder ? MakeFolder(*typeFolder, u"Services", status) : std::nullopt;
            for (const auto& [name, script] : type->serviceScripts) {
                KXString fileName(name);
                fileName.Replace(u"::", u"__");
                WriteScript(services, root, fileName, *script, status);
            }
        }

        std::optional<fs::path> mapping;
        bool mappingMade = false;
        for (const auto& [id, couple] : classCouples) {
            if (!couple->script) {
                continue;
            }
            const KXString types = couple->sourceType->name + u"-" + couple->destinationType->name;
            if (!IsFileName(types)) {
                RefuseName(couple->script, types, status);
                continue;
            }
            if (!mappingMade) {
                mapping = MakeFolder(root, u"Mapping", status);
                mappingMade = true;
            }
            const std::optional<fs::path> pair = mapping ? MakeFolder(*mapping, types, status) : std::nullopt;
            WriteScript(pair, root, couple->sourceClass + u"-" + couple->destinationClass, *couple->script,
                        status);
        }
    } catch (ORVStatus& thrown) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StatusException, &thrown, status);
    } catch (KXException& exception) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::CoreException, &exception, status);
    } catch (std::exception& exception) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::StdException, &exception, status);
    } catch (orvcom::ComError& exception) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::ComError, &exception, status);
    } catch (...) {
        ORVExceptionHandler(__FILE__, __LINE__, ORV::OtherException, nullptr, status);
    }
    return status;
}

// ---- Import -------------------------------------------------------------------------------------

namespace {

// One file to be written into the repository.
struct ScriptFileEntry {
    fs::path path;
    Script* existing = nullptr;  // the script of the configuration it replaces, or none
    KXSmartPtr<Script> created;  // else the new script
    int32_t ownerId = 0;         // COMPTYPEID or CLASSCOUPLEID; 0 for global and specific scripts
    KXString linkName;           // NAME of the ORV_SCRIPTCOMPTYPE row; empty for other kinds
};

bool HasScriptExtension(const fs::path& path) {
    KXString extension;
    extension.SetFromUTF8(path.extension().string());
    return ORVNoCaseEqual(extension, u".vbs");
}

bool IsScriptFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored) && HasScriptExtension(path);
}

// The script files of a folder, by name.
std::vector<std::pair<KXString, fs::path>> ScriptFilesOf(const std::optional<fs::path>& folder) {
    std::vector<std::pair<KXString, fs::path>> files;
    if (folder && IsFolder(*folder)) {
        for (auto& [name, path] : Entries(*folder)) {
            if (IsScriptFile(path)) {
                files.emplace_back(BaseName(name), std::move(path));
            }
        }
    }
    return files;
}

// The path below a folder through entries found without regard to case; none where one is missing.
std::optional<fs::path> FindBelow(const std::optional<fs::path>& folder,
                                  std::initializer_list<KXString> names) {
    std::optional<fs::path> at = folder;
    for (const KXString& name : names) {
        if (!at) {
            break;
        }
        at = FindEntry(*at, name);
    }
    return at;
}

// The bytes as the repository keeps a script: up to the first zero byte, one character per byte, a
// lone LF made CR LF and a CR kept with the byte that follows it.
KXString ScriptText(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    const size_t end = std::min(bytes.find('\0'), bytes.size());
    for (size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\r') {
            text.push_back(u'\r');
            if (i + 1 < end) {
                text.push_back(static_cast<unsigned char>(bytes[++i]));
            }
        } else if (byte == '\n') {
            text.append(u"\r\n");
        } else {
            text.push_back(byte);
        }
    }
    return KXString(text);
}

bool ReadFile(const fs::path& path, std::string& bytes, int& error) {
    const orvrpc::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error = errno;
        return false;
    }
    bytes.clear();
    char chunk[16384];
    for (;;) {
        const ssize_t got = read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

// The order of the first key of the class holding the attribute; -1 without one.
int32_t KeyHolding(const ORVClass& owner, const KXString& attributeName) {
    const ORVAttribute* attribute = owner.GetAttributeP(attributeName);
    const ORVKey* key = attribute ? owner.GetKeyP(*attribute) : nullptr;
    for (uint32_t i = 0; key && i < owner.GetNbKey(); ++i) {
        if (&owner.GetKey(i) == key) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The first phase of an import: which files replace which scripts, and which make new ones.
class ImportPlan {
public:
    ImportPlan(const Cfg& cfg, bool force, ORVStatus& status) : cfg_(cfg), force_(force), status_(status) {}

    void AddRoot(const fs::path& root) {
        AddFolder(root, u"Global", GlobalScript, 5148);
        AddFolder(root, u"Specific", SpecificScript, 5149);

        OutStream << u"\n" << ORVServerText(5150) << std::endl;
        for (const auto& [id, type] : cfg_.compTypes) {
            if (!Readable(root, type->name)) {
                continue;
            }
            const std::optional<fs::path> file = FindBelow(root, {type->name, u"Connection.vbs"});
            if (file && IsScriptFile(*file)) {
                const KXString name = type->name + u".SCRIPT_CONNECT";
                Plan(*file, ConnectionScript, name, type->connectionScript, type->id, name);
            }
        }
        AddTypeFolders(root, u"Services", ServiceScript, 5151);
        AddTypeFolders(root, u"Classes", ClassScript, 5152);

        OutStream << u"\n" << ORVServerText(5153) << std::endl;
        for (const auto& [id, couple] : cfg_.classCouples) {
            const KXString types = couple->sourceType->name + u"-" + couple->destinationType->name;
            const KXString classes = couple->sourceClass + u"-" + couple->destinationClass;
            if (!Readable(root, types) || !Readable(root, classes)) {
                continue;
            }
            const std::optional<fs::path> file = FindBelow(root, {u"Mapping", types, classes + u".vbs"});
            if (file && IsScriptFile(*file)) {
                KXString base;
                base.SetFromUTF8(file->stem().string());
                Plan(*file, MappingScript, base + u" :" + types, couple->script, couple->id, KXString());
            }
        }
    }

    std::vector<ScriptFileEntry>& Entries() { return entries_; }
    int32_t NewScripts() const { return newScripts_; }

private:
    void AddFolder(const fs::path& root, const KXString& name, int32_t kind, int32_t heading) {
        const fs::path folder = EntryPath(root, name);
        OutStream << u"\n" << ORVServerText(heading) << u" " << TextOf(folder) << std::endl;
        for (const auto& [base, path] : ScriptFilesOf(folder)) {
            Script* existing = nullptr;
            for (const auto& [id, script] : cfg_.scripts) {
                if (script->scriptType == kind && ORVNoCaseEqual(script->name, base)) {
                    existing = script.GetPtr();
                    break;
                }
            }
            Plan(path, kind, base, existing, 0, KXString());
        }
    }

    void AddTypeFolders(const fs::path& root, const KXString& folderName, int32_t kind, int32_t heading) {
        OutStream << u"\n" << ORVServerText(heading) << std::endl;
        for (const auto& [id, type] : cfg_.compTypes) {
            if (!IsFileName(type->name)) {
                continue;
            }
            const std::map<KXString, Script*, ORVNoCase>& scripts =
                kind == ServiceScript ? type->serviceScripts : type->classScripts;
            for (const auto& [base, path] : ScriptFilesOf(FindBelow(root, {type->name, folderName}))) {
                KXString name(base);
                if (kind == ServiceScript) {
                    name.Replace(u"__", u"::");
                }
                const auto found = scripts.find(name);
                Plan(path, kind, name, found == scripts.end() ? nullptr : found->second, type->id, name);
            }
        }
    }

    // A name of the configuration that a path of this root is made of; one that cannot be a file name
    // is named once per root.
    bool Readable(const fs::path& root, const KXString& name) {
        if (IsFileName(name)) {
            return true;
        }
        if (refused_.insert({root.string(), name}).second) {
            status_.Add(ScriptStatus(ORV::Warning, __LINE__, 5249, name));
        }
        return false;
    }

    void Plan(const fs::path& path, int32_t kind, const KXString& name, Script* existing, int32_t ownerId,
              const KXString& linkName) {
        ScriptFileEntry entry{path, existing, nullptr, ownerId, linkName};
        if (!existing) {
            entry.created = new Script();
            entry.created->name = name;
            entry.created->scriptType = kind;
            entry.created->textReadOnly = true;
            ++newScripts_;
        } else if (!force_ && !existing->textReadOnly) {
            status_.Add(PlainWarning(5156, TextOf(path)));
            return;
        }
        entries_.push_back(std::move(entry));
    }

    const Cfg& cfg_;
    const bool force_;
    ORVStatus& status_;
    std::vector<ScriptFileEntry> entries_;
    int32_t newScripts_ = 0;
    std::set<std::pair<std::string, KXString>> refused_;
};

// Every script file below the root that was not imported, at verbosity 2.
void NameUnimported(const fs::path& root, const std::vector<ScriptFileEntry>& imported, ORVStatus& status) {
    std::set<KXString, ORVNoCase> paths;
    for (const ScriptFileEntry& entry : imported) {
        paths.insert(TextOf(entry.path.lexically_normal()));
    }
    std::error_code error;
    for (fs::recursive_directory_iterator at(root, fs::directory_options::skip_permission_denied, error), end;
         !error && at != end; at.increment(error)) {
        if (IsScriptFile(at->path()) && !paths.contains(TextOf(at->path().lexically_normal()))) {
            status.Add(PlainWarning(5155, TextOf(at->path())));
        }
    }
}

}  // namespace

std::vector<KXString> DevEnvScriptRoots(const KXString& programFolder, const KXString& iniPath,
                                        ORVStatus& status) {
    std::vector<KXString> roots;
    for (int key = 1;; ++key) {
        KXString keyName;
        keyName.Format(u"%d", key);
        KXString project = ORVReadIniValue(iniPath, u"DevEnvScripts", keyName);
        if (project.IsNull()) {
            break;
        }
        if (project.Length() > 63) {
            project = project.SubStr(0, 63);
        }
        const KXString stem = project.SubStr(0, project.Length() > 4 ? project.Length() - 4 : 0);
        const KXString root = programFolder + project + u"/" + stem + u"/Script Files";
        if (IsFolder(PathOf(root))) {
            roots.push_back(root);
        } else {
            status.Add(ScriptStatus(ORV::Warning, __LINE__, 5161, root));
        }
    }
    return roots;
}

std::vector<KXString> ScriptImportRoots(const KXString& folder, ORVStatus& status) {
    bool developmentTree = false;
    KXString programFolder;
    KXString iniPath;
    ORVLocateInstallFolder(ORVAdapter::gGetInstH(), developmentTree, programFolder, iniPath);
    if (developmentTree && folder.IsNull() && !iniPath.IsNull()) {
        return DevEnvScriptRoots(programFolder, iniPath, status);
    }
    const KXString root = folder.IsNull() ? DefaultScriptsFolder() : folder;
    if (!IsFolder(PathOf(root))) {
        status.Add(ScriptStatus(ORV::Fatal, __LINE__, 5161, root));
        return {};
    }
    return {root};
}

ORVStatus Cfg::ImportDevEnvScripts(const KXString& folder, bool force, bool databaseEdit) {
    ORVStatus status;
    const std::vector<KXString> roots = ScriptImportRoots(folder, status);
    if (!status.IsFatal()) {
        status.Add(ImportScriptFiles(roots, force, databaseEdit));
    }
    return status;
}

namespace {

// The second phase of an import: each planned file written in a repository transaction of its own.
class ImportWriter {
public:
    ImportWriter(ORVConnection& connection, bool databaseEdit)
        : connection_(connection), databaseEdit_(databaseEdit) {}

    // The classes, keys and column the writes need; an error when one is missing.
    ORVStatus Prepare() {
        scriptRows_ = connection_.GetClassP(u"ORV_SCRIPT", true);
        links_ = connection_.GetClassP(u"ORV_SCRIPTCOMPTYPE", true);
        couples_ = connection_.GetClassP(u"ORV_CLASSCOUPLE", true);
        if (!scriptRows_ || !links_ || !couples_) {
            return MissingRecord(__LINE__, u"ORV_SCRIPT, ORV_SCRIPTCOMPTYPE, ORV_CLASSCOUPLE");
        }
        coupleKey_ = KeyHolding(*couples_, u"CLASSCOUPLEID");
        scriptKey_ = KeyHolding(*scriptRows_, u"SCRIPTID");
        if (coupleKey_ < 0 || scriptKey_ < 0) {
            return MissingRecord(__LINE__, coupleKey_ < 0 ? u"Key(ORV_CLASSCOUPLE.CLASSCOUPLEID)"
                                                          : u"Key(ORV_SCRIPT.SCRIPTID)");
        }
        textColumn_ = scriptRows_->GetAttributeOrder(u"TEXT");
        if (textColumn_ < 0) {
            return MissingRecord(__LINE__, u"Attribute(ORV_SCRIPT.TEXT)");
        }
        return ORVStatus();
    }

    // The file into the repository under the id; the script's text when it committed.
    ORVStatus Write(const ScriptFileEntry& entry, int32_t id, ORVStatus& transactionErrors) {
        const KXString path = TextOf(entry.path);
        ORVStatus file;
        ORVTransaction transaction(u"CreateScript", &connection_, ORV::Rollback, &transactionErrors);
        OutStream << ORVServerText(5154) << u": " << path << std::endl;
        if (!transaction.IsActive()) {
            file.Add(ORVAdapter::gGetError(true));
            return file;
        }
        std::string bytes;
        if (int error = 0; !ReadFile(entry.path, bytes, error)) {
            file.Add(ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(error)));
            return file;
        }
        const Script& script = entry.existing ? *entry.existing : *entry.created;
        const KXString text = ScriptText(bytes);
        ORVObject row = ScriptRow(entry, script, id, file);
        if (!file.IsError()) {
            file.Add(row.SetData(u"TEXTREADONLY", ORVData(!databaseEdit_)));
            file.Add(row.SetData(static_cast<uint32_t>(textColumn_), ORVData(text)));
            file.Add(row.Save());
        }
        if (!file.IsError() && entry.created) {
            Link(entry, script, id, file);
        }
        if (!file.IsError()) {
            if (const ORVStatus committed = transaction.Commit(); !committed.IsOk()) {
                file.Add(committed);
            }
        }
        if (!file.IsError()) {
            (entry.existing ? entry.existing : entry.created.GetPtr())->text = text;
        }
        return file;
    }

private:
    // The existing script's row, or a new one with its id, kind and name.
    ORVObject ScriptRow(const ScriptFileEntry& entry, const Script& script, int32_t id, ORVStatus& file) {
        if (entry.existing) {
            ORVObject row = scriptRows_->GetObject(static_cast<uint32_t>(scriptKey_), ORVData(id), false, 3);
            if (!row.IsValid()) {
                KXString what;
                what.Format(u"Script(%d)", id);
                file.Add(MissingRecord(__LINE__, what));
            }
            return row;
        }
        ORVObject row = scriptRows_->NewObject();
        file.Add(row.SetData(u"SCRIPTID", ORVData(id)));
        file.Add(row.SetData(u"SCRIPTLANGUAGEID", ORVData(0)));
        file.Add(row.SetData(u"SCRIPTTYPE", ORVData(script.scriptType)));
        file.Add(row.SetData(u"NAME", ORVData(script.name)));
        return row;
    }

    // A new script's link: its class couple's SCRIPTID, or a row of its component type.
    void Link(const ScriptFileEntry& entry, const Script& script, int32_t id, ORVStatus& file) {
        if (script.scriptType == MappingScript) {
            ORVObject couple =
                couples_->GetObject(static_cast<uint32_t>(coupleKey_), ORVData(entry.ownerId), false, 3);
            if (!couple.IsValid()) {
                KXString what;
                what.Format(u"ClassCouple(%d)", entry.ownerId);
                file.Add(MissingRecord(__LINE__, what));
                return;
            }
            file.Add(couple.SetData(u"SCRIPTID", ORVData(id)));
            file.Add(couple.Save());
        } else if (script.scriptType != GlobalScript && script.scriptType != SpecificScript) {
            KXString name(entry.linkName);
            if (script.scriptType != ServiceScript) {
                name.Upper();
            }
            ORVObject link = links_->NewObject();
            file.Add(link.SetData(u"COMPTYPEID", ORVData(entry.ownerId)));
            file.Add(link.SetData(u"SCRIPTID", ORVData(id)));
            file.Add(link.SetData(u"NAME", ORVData(name)));
            file.Add(link.Save());
        }
    }

    ORVConnection& connection_;
    const bool databaseEdit_;
    ORVClass* scriptRows_ = nullptr;
    ORVClass* links_ = nullptr;
    ORVClass* couples_ = nullptr;
    int32_t coupleKey_ = -1;
    int32_t scriptKey_ = -1;
    int32_t textColumn_ = -1;
};

}  // namespace

ORVStatus Cfg::ImportScriptFiles(const std::vector<KXString>& roots, bool force, bool databaseEdit) {
    ORVStatus status;
    if (!connection) {
        return ORVErrorAt(__FILE__, __LINE__, 3018);
    }
    std::vector<fs::path> rootPaths;
    ImportPlan plan(*this, force, status);
    for (const KXString& root : roots) {
        rootPaths.push_back(PathOf(root));
        plan.AddRoot(rootPaths.back());
    }
    ImportWriter writer(*connection, databaseEdit);
    if (const ORVStatus prepared = writer.Prepare(); prepared.IsError()) {
        status.Add(prepared);
        return status;
    }

    // Reserved once, for the new scripts of every root: an id whose file fails stays unused.
    ReserveId ids(connection, plan.NewScripts());
    for (const ScriptFileEntry& entry : plan.Entries()) {
        const int32_t id = entry.existing ? entry.existing->id : ids.Next();
        const ORVStatus file = writer.Write(entry, id, status);
        if (entry.created && !file.IsError()) {
            entry.created->id = id;
            scripts[id] = entry.created;
        }
        status.Add(ORVAdapter::gGetError(true));
        status.Add(file);
    }

    if (ORVCurrentVerboseMode.load() >= 2) {
        for (const fs::path& root : rootPaths) {
            NameUnimported(root, plan.Entries(), status);
        }
    }
    return status;
}

// ---- Delete --------------------------------------------------------------------------------------

namespace {

// Every object of the class, read before any is changed; a failed read goes to the status.
std::vector<ORVObject> AllObjects(ORVClass& owner, ORVStatus& status) {
    std::vector<ORVObject> objects;
    ORVIterator iterator = owner.GetIterator(0);
    if (!iterator.IsValid()) {
        status.Add(ORVAdapter::gGetError(true));
        return objects;
    }
    for (;;) {
        const ORVStatus step = iterator.GetNext();
        if (step.Is(ORVStatusNumber::EndOfIteration)) {
            break;
        }
        if (step.IsError()) {
            status.Add(step);
            break;
        }
        objects.push_back(iterator.GetObject());
    }
    return objects;
}

}  // namespace

ORVStatus Cfg::DeleteAllScripts() {
    if (!connection) {
        return ORVErrorAt(__FILE__, __LINE__, 3018);
    }
    ORVStatus result;
    ORVTransaction transaction(u"DeleteScript", connection, ORV::Commit, &result);
    if (!transaction.IsActive()) {
        result.Add(ORVAdapter::gGetError(true));
        return result;
    }
    if (ORVClass* links = connection->GetClassP(u"ORV_SCRIPTCOMPTYPE", true)) {
        for (ORVObject& link : AllObjects(*links, result)) {
            result.Add(link.Delete());
        }
    }
    if (ORVClass* couples = connection->GetClassP(u"ORV_CLASSCOUPLE", true)) {
        for (ORVObject& couple : AllObjects(*couples, result)) {
            result.Add(couple.SetData(u"SCRIPTID", ORVData(0, ORV::Null)));
            result.Add(couple.Save());
        }
    }
    if (ORVClass* scriptRows = connection->GetClassP(u"ORV_SCRIPT", true)) {
        for (ORVObject& script : AllObjects(*scriptRows, result)) {
            result.Add(script.Delete());
        }
    }
    result.Add(result.IsError() ? transaction.Rollback() : transaction.Commit());
    return result;
}

}  // namespace ServerCfg
