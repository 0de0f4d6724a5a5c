#include "ServerConfig/ServerCfgScripts.h"

#include <fcntl.h>
#include <dirent.h>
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

bool IsFolder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// ---- Folders, read through their descriptors ---------------------------------------------------------

// What an entry is, as lstat sees it: a link is never followed.
enum class EntryKind { Folder, File, Link, Other };

struct FolderEntry {
    KXString name;  // as the file system spells it
    fs::path path;  // for messages and listings
    EntryKind kind;
};

// A folder of a script tree, open as a descriptor. Everything below it is reached from it with
// openat and O_NOFOLLOW, so neither a link inside the tree nor a folder swapped for one leads out.
class TreeFolder {
public:
    // The root by its own path (a link in the path a user gives is the user's choice).
    static std::optional<TreeFolder> Open(const fs::path& path, int& error) {
        orvrpc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            error = errno;
            return std::nullopt;
        }
        return TreeFolder(std::move(fd), path);
    }

    const fs::path& Path() const { return path_; }
    int Fd() const { return fd_.Get(); }
    fs::path PathOf(const KXString& name) const { return path_ / name.AsUTF8(); }

    EntryKind KindOf(const KXString& name) const {
        struct stat st {};
        if (fstatat(Fd(), name.AsUTF8().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::Other;
        }
        return S_ISLNK(st.st_mode) ? EntryKind::Link
               : S_ISDIR(st.st_mode) ? EntryKind::Folder
               : S_ISREG(st.st_mode) ? EntryKind::File
                                      : EntryKind::Other;
    }

    // By name in code-unit order; names that are not UTF-8 are left out.
    std::vector<FolderEntry> Entries() const {
        std::vector<FolderEntry> entries;
        // A descriptor of its own: a listing never starts where the last one ended.
        const int listed = openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listed < 0 ? nullptr : fdopendir(listed);
        if (!dir) {
            if (listed >= 0) {
                close(listed);
            }
            return entries;
        }
        while (const dirent* at = readdir(dir)) {
            const std::string raw = at->d_name;
            KXString name;
            if (raw == "." || raw == ".." || !name.SetFromUTF8(raw).Good()) {
                continue;
            }
            entries.push_back({name, path_ / raw, KindOf(name)});
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return entries;
    }

    // The entry of that name: itself when it exists, else the first equal to it without regard to case.
    std::optional<FolderEntry> Find(const KXString& name) const {
        struct stat st {};
        if (fstatat(Fd(), name.AsUTF8().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return FolderEntry{name, PathOf(name), KindOf(name)};
        }
        for (FolderEntry& entry : Entries()) {
            if (ORVNoCaseEqual(entry.name, name)) {
                return std::move(entry);
            }
        }
        return std::nullopt;
    }

    // The folder of an entry, opened without following a link; none for anything else.
    std::optional<TreeFolder> Sub(const FolderEntry& entry) const {
        orvrpc::UniqueFd fd(
            openat(Fd(), entry.name.AsUTF8().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            return std::nullopt;
        }
        return TreeFolder(std::move(fd), entry.path);
    }

private:
    TreeFolder(orvrpc::UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    orvrpc::UniqueFd fd_;
    fs::path path_;
};

// The links an import or export met and skipped, each named once (warning 5301).
class SkippedLinks {
public:
    explicit SkippedLinks(ORVStatus& status) : status_(status) {}
    void Skip(const fs::path& link) {
        if (named_.insert(link.string()).second) {
            status_.Add(ORVErrorCondition(ORV::Warning, ORVStatusNumber::FreeText, __FILE__, __LINE__,
                                          ORVServerText(5301, TextOf(link))));
        }
    }
    // The folder of that name below `parent`: none when it is missing or is not a folder, and a link
    // is skipped.
    std::optional<TreeFolder> Folder(const TreeFolder& parent, const KXString& name) {
        const std::optional<FolderEntry> entry = parent.Find(name);
        if (!entry) {
            return std::nullopt;
        }
        if (entry->kind == EntryKind::Link) {
            Skip(entry->path);
            return std::nullopt;
        }
        return entry->kind == EntryKind::Folder ? parent.Sub(*entry) : std::nullopt;
    }

private:
    ORVStatus& status_;
    std::set<std::string> named_;
};

KXString BaseName(const KXString& name) {
    const uint32_t dot = name.RFind(u'.');
    return dot == KXString::npos ? name : name.SubStr(0, dot);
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

// The folder's entry of that name, made a folder when there is none; none with an error when it cannot
// be, and none for a link, which is skipped.
std::optional<TreeFolder> MakeFolder(const std::optional<TreeFolder>& parent, const KXString& name,
                                     ORVStatus& status, SkippedLinks& links) {
    if (!parent) {
        return std::nullopt;
    }
    std::optional<FolderEntry> entry = parent->Find(name);
    if (entry && entry->kind == EntryKind::Link) {
        links.Skip(entry->path);
        return std::nullopt;
    }
    if (!entry || entry->kind != EntryKind::Folder) {
        const fs::path folder = entry ? entry->path : parent->PathOf(name);
        if (mkdirat(parent->Fd(), (entry ? entry->name : name).AsUTF8().c_str(), 0777) != 0) {
            status.Add(ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(folder), Reason(errno)));
            return std::nullopt;
        }
        entry = FolderEntry{entry ? entry->name : name, folder, EntryKind::Folder};
    }
    std::optional<TreeFolder> made = parent->Sub(*entry);
    if (!made) {
        status.Add(ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(entry->path), Reason(errno)));
    }
    return made;
}

// Writes the text as the file of the folder (see SaveScriptFile); an existing entry that is a link is
// skipped, nothing written through it.
ORVStatus SaveFileIn(const TreeFolder& folder, const KXString& fileName, const KXString& text,
                     SkippedLinks& links) {
    const KXString path = TextOf(folder.PathOf(fileName));
    OutStream << u"Saving " << path << std::endl;
    ORVStatus status;
    const int at = folder.Fd();
    if (const std::optional<FolderEntry> existing = folder.Find(fileName)) {
        if (existing->kind == EntryKind::Link) {
            links.Skip(existing->path);
            return status;
        }
        if (existing->kind != EntryKind::Folder) {
            const KXString backupName = BaseName(existing->name) + u".bak";
            if (const std::optional<FolderEntry> backup = folder.Find(backupName);
                backup && unlinkat(at, backup->name.AsUTF8().c_str(), 0) != 0) {
                return ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(backup->path), Reason(errno));
            }
            if (renameat(at, existing->name.AsUTF8().c_str(), at, backupName.AsUTF8().c_str()) != 0) {
                return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(errno));
            }
        }
    }
    bool replaced = false;
    const std::string bytes = Latin1(text, replaced);
    const orvrpc::UniqueFd file(
        openat(at, fileName.AsUTF8().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(errno));
    }
    if (const orvrpc::IoStatus written = orvrpc::WriteAll(file.Get(), bytes.data(), bytes.size()); !written.ok()) {
        return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(written.Errno()));
    }
    if (replaced) {
        status.Add(ScriptStatus(ORV::Warning, __LINE__, 5251, path));
    }
    return status;
}

// Writes one script as a file of the folder: refused when its file name cannot be one.
void WriteScript(const std::optional<TreeFolder>& folder, const KXString& fileName, const Script& script,
                 ORVStatus& status, SkippedLinks& links) {
    if (!IsFileName(fileName)) {
        status.Add(ScriptStatus(ORV::Error, __LINE__, 5248, script.name, fileName));
        return;
    }
    if (folder) {
        status.Add(SaveFileIn(*folder, fileName + u"." + kScriptExtension, script.text, links));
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
    ORVStatus status;
    try {
        const fs::path target = PathOf(path);
        int error = 0;
        const std::optional<TreeFolder> folder = TreeFolder::Open(target.parent_path(), error);
        if (!folder) {
            OutStream << u"Saving " << path << std::endl;
            return ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(error));
        }
        KXString fileName;
        fileName.SetFromUTF8(target.filename().string());
        SkippedLinks links(status);
        status.Add(SaveFileIn(*folder, fileName, text, links));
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
        const fs::path rootPath = PathOf(folder.IsNull() ? DefaultScriptsFolder() : folder);
        if (std::error_code error; !IsFolder(rootPath) && !fs::create_directories(rootPath, error)) {
            return ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(rootPath), Reason(error.value()));
        }
        int error = 0;
        const std::optional<TreeFolder> root = TreeFolder::Open(rootPath, error);
        if (!root) {
            return ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(rootPath), Reason(error));
        }
        SkippedLinks links(status);
        const std::optional<TreeFolder> global = MakeFolder(root, u"Global", status, links);
        const std::optional<TreeFolder> specific = MakeFolder(root, u"Specific", status, links);
        for (const auto& [id, script] : scripts) {
            if (script->scriptType == GlobalScript) {
                WriteScript(global, script->name, *script, status, links);
            } else if (script->scriptType == SpecificScript) {
                WriteScript(specific, script->name, *script, status, links);
            }
        }

        for (const auto& [id, type] : compTypes) {
            if (!IsFileName(type->name)) {
                RefuseType(*type, status);
                continue;
            }
            const std::optional<TreeFolder> typeFolder = MakeFolder(root, type->name, status, links);
            if (type->connectionScript) {
                WriteScript(typeFolder, u"Connection", *type->connectionScript, status, links);
            }
            const std::optional<TreeFolder> classes = MakeFolder(typeFolder, u"Classes", status, links);
            for (const auto& [name, script] : type->classScripts) {
                WriteScript(classes, name, *script, status, links);
            }
            const std::optional<TreeFolder> services = MakeFolder(typeFolder, u"Services", status, links);
            for (const auto& [name, script] : type->serviceScripts) {
                KXString fileName(name);
                fileName.Replace(u"::", u"__");
                WriteScript(services, fileName, *script, status, links);
            }
        }

        std::optional<TreeFolder> mapping;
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
                mapping = MakeFolder(root, u"Mapping", status, links);
                mappingMade = true;
            }
            const std::optional<TreeFolder> pair = MakeFolder(mapping, types, status, links);
            WriteScript(pair, couple->sourceClass + u"-" + couple->destinationClass, *couple->script, status,
                        links);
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
    std::string bytes;           // read when it was planned, from its folder's descriptor
    int readError = 0;           // the errno of a read that failed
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

// The script files of a folder by their base names; a link named as one is skipped.
std::vector<std::pair<KXString, FolderEntry>> ScriptFilesOf(const std::optional<TreeFolder>& folder,
                                                            SkippedLinks& links) {
    std::vector<std::pair<KXString, FolderEntry>> files;
    if (!folder) {
        return files;
    }
    for (FolderEntry& entry : folder->Entries()) {
        if (!HasScriptExtension(entry.path)) {
            continue;
        }
        if (entry.kind == EntryKind::Link) {
            links.Skip(entry.path);
        } else if (entry.kind == EntryKind::File) {
            files.emplace_back(BaseName(entry.name), std::move(entry));
        }
    }
    return files;
}

// The folder below `folder` through entries found without regard to case; none where one is missing,
// is no folder or is a link (skipped).
std::optional<TreeFolder> FindBelow(const TreeFolder& folder, std::initializer_list<KXString> names,
                                    SkippedLinks& links) {
    std::optional<TreeFolder> at;
    const TreeFolder* parent = &folder;
    for (const KXString& name : names) {
        at = links.Folder(*parent, name);
        if (!at) {
            return std::nullopt;
        }
        parent = &*at;
    }
    return at;
}

// The script file of that name in the folder; none when it is missing or no file, a link skipped.
std::optional<FolderEntry> FindScriptFile(const std::optional<TreeFolder>& folder, const KXString& name,
                                          SkippedLinks& links) {
    std::optional<FolderEntry> entry = folder ? folder->Find(name) : std::nullopt;
    if (entry && entry->kind == EntryKind::Link) {
        links.Skip(entry->path);
        return std::nullopt;
    }
    return entry && entry->kind == EntryKind::File && HasScriptExtension(entry->path) ? entry : std::nullopt;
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

// Opened without following a link, and without waiting on anything that is no file.
bool ReadAt(const TreeFolder& folder, const KXString& name, std::string& bytes, int& error) {
    const orvrpc::UniqueFd file(
        openat(folder.Fd(), name.AsUTF8().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
    ImportPlan(const Cfg& cfg, bool force, ORVStatus& status)
        : cfg_(cfg), force_(force), status_(status), links_(status) {}

    void AddRoot(const fs::path& rootPath) {
        int error = 0;
        const std::optional<TreeFolder> root = TreeFolder::Open(rootPath, error);
        if (!root) {
            status_.Add(ScriptStatus(ORV::Error, __LINE__, 5250, TextOf(rootPath), Reason(error)));
            return;
        }
        AddFolder(*root, u"Global", GlobalScript, 5148);
        AddFolder(*root, u"Specific", SpecificScript, 5149);

        OutStream << u"\n" << ORVServerText(5150) << std::endl;
        for (const auto& [id, type] : cfg_.compTypes) {
            if (!Readable(rootPath, type->name)) {
                continue;
            }
            const std::optional<TreeFolder> folder = FindBelow(*root, {type->name}, links_);
            if (const std::optional<FolderEntry> file = FindScriptFile(folder, u"Connection.vbs", links_)) {
                const KXString name = type->name + u".SCRIPT_CONNECT";
                Plan(*folder, *file, ConnectionScript, name, type->connectionScript, type->id, name);
            }
        }
        AddTypeFolders(*root, u"Services", ServiceScript, 5151);
        AddTypeFolders(*root, u"Classes", ClassScript, 5152);

        OutStream << u"\n" << ORVServerText(5153) << std::endl;
        for (const auto& [id, couple] : cfg_.classCouples) {
            const KXString types = couple->sourceType->name + u"-" + couple->destinationType->name;
            const KXString classes = couple->sourceClass + u"-" + couple->destinationClass;
            if (!Readable(rootPath, types) || !Readable(rootPath, classes)) {
                continue;
            }
            const std::optional<TreeFolder> folder = FindBelow(*root, {u"Mapping", types}, links_);
            if (const std::optional<FolderEntry> file = FindScriptFile(folder, classes + u".vbs", links_)) {
                Plan(*folder, *file, MappingScript, BaseName(file->name) + u" :" + types, couple->script, couple->id,
                     KXString());
            }
        }
    }

    std::vector<ScriptFileEntry>& Entries() { return entries_; }
    int32_t NewScripts() const { return newScripts_; }

private:
    void AddFolder(const TreeFolder& root, const KXString& name, int32_t kind, int32_t heading) {
        const std::optional<FolderEntry> entry = root.Find(name);
        OutStream << u"\n" << ORVServerText(heading) << u" " << TextOf(entry ? entry->path : root.PathOf(name))
                  << std::endl;
        const std::optional<TreeFolder> folder = links_.Folder(root, name);
        for (const auto& [base, file] : ScriptFilesOf(folder, links_)) {
            Script* existing = nullptr;
            for (const auto& [id, script] : cfg_.scripts) {
                if (script->scriptType == kind && ORVNoCaseEqual(script->name, base)) {
                    existing = script.GetPtr();
                    break;
                }
            }
            Plan(*folder, file, kind, base, existing, 0, KXString());
        }
    }

    void AddTypeFolders(const TreeFolder& root, const KXString& folderName, int32_t kind, int32_t heading) {
        OutStream << u"\n" << ORVServerText(heading) << std::endl;
        for (const auto& [id, type] : cfg_.compTypes) {
            if (!IsFileName(type->name)) {
                continue;
            }
            const std::map<KXString, Script*, ORVNoCase>& scripts =
                kind == ServiceScript ? type->serviceScripts : type->classScripts;
            const std::optional<TreeFolder> folder = FindBelow(root, {type->name, folderName}, links_);
            for (const auto& [base, file] : ScriptFilesOf(folder, links_)) {
                KXString name(base);
                if (kind == ServiceScript) {
                    name.Replace(u"__", u"::");
                }
                const auto found = scripts.find(name);
                Plan(*folder, file, kind, name, found == scripts.end() ? nullptr : found->second, type->id, name);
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

    // The file's bytes are read now, from its folder's descriptor: what the repository gets is what
    // was found below the root.
    void Plan(const TreeFolder& folder, const FolderEntry& file, int32_t kind, const KXString& name,
              Script* existing, int32_t ownerId, const KXString& linkName) {
        ScriptFileEntry entry{file.path, std::string(), 0, existing, nullptr, ownerId, linkName};
        if (!existing) {
            entry.created = new Script();
            entry.created->name = name;
            entry.created->scriptType = kind;
            entry.created->textReadOnly = true;
            ++newScripts_;
        } else if (!force_ && !existing->textReadOnly) {
            status_.Add(PlainWarning(5156, TextOf(file.path)));
            return;
        }
        if (!ReadAt(folder, file.name, entry.bytes, entry.readError) && entry.readError == 0) {
            entry.readError = EIO;
        }
        entries_.push_back(std::move(entry));
    }

    const Cfg& cfg_;
    const bool force_;
    ORVStatus& status_;
    SkippedLinks links_;
    std::vector<ScriptFileEntry> entries_;
    int32_t newScripts_ = 0;
    std::set<std::pair<std::string, KXString>> refused_;
};

// Every script file below the folder that was not imported, at verbosity 2; links are not followed.
void NameUnimported(const TreeFolder& folder, const std::set<KXString, ORVNoCase>& imported, ORVStatus& status,
                    int depth = 0) {
    for (const FolderEntry& entry : folder.Entries()) {
        if (entry.kind == EntryKind::File && HasScriptExtension(entry.path) &&
            !imported.contains(TextOf(entry.path.lexically_normal()))) {
            status.Add(PlainWarning(5155, TextOf(entry.path)));
        } else if (entry.kind == EntryKind::Folder && depth < 64) {
            if (const std::optional<TreeFolder> below = folder.Sub(entry)) {
                NameUnimported(*below, imported, status, depth + 1);
            }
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
        if (entry.readError != 0) {
            file.Add(ScriptStatus(ORV::Error, __LINE__, 5250, path, Reason(entry.readError)));
            return file;
        }
        const Script& script = entry.existing ? *entry.existing : *entry.created;
        const KXString text = ScriptText(entry.bytes);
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
        std::set<KXString, ORVNoCase> imported;
        for (const ScriptFileEntry& entry : plan.Entries()) {
            imported.insert(TextOf(entry.path.lexically_normal()));
        }
        for (const fs::path& root : rootPaths) {
            int error = 0;
            if (const std::optional<TreeFolder> folder = TreeFolder::Open(root, error)) {
                NameUnimported(*folder, imported, status);
            }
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
