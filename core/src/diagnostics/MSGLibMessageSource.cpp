/*
 * Serves numbered message texts from one file per language, named prefix.language.LAN. A request
 * enters through MSGLibMessageSource, which takes lock_, lets the context switch the language and
 * then looks the id up in MessageFile. Selecting a language picks a file and a converter, and the
 * file is decoded completely into a table kept in tables_, so returning to it needs no second
 * read. The current table is the one matching language_ and fileName_. MessageFile takes no lock
 * of its own for this state and relies on its caller's.
 */
#include "MSGLibMessageSource.h"

#include <algorithm>
#include <ostream>

#include "KXDirectory.h"
#include "KXFile.h"
#include "KXLockedCOUT.h"
#include "KXMessageSourceInternal.h"
#include "KXPath.h"

namespace {

constexpr uint32_t kLatin1 = 28591;
// The longest file name that "%s.%s.LAN" may form.
constexpr uint32_t kMaxFileName = 149;

KXString Lowered(const KXString& text) {
    // Lower works in place, so the caller's text is copied first.
    KXString lower(text);
    lower.Lower();
    return lower;
}

bool SameLanguage(const KXString& left, const KXString& right) {
    return Lowered(left) == Lowered(right);
}

bool Contains(const std::vector<KXString>& languages, const KXString& language) {
    return std::any_of(languages.begin(), languages.end(),
                       [&](const KXString& entry) { return SameLanguage(entry, language); });
}

KXErrorID CoreError(int32_t code) {
    return KXErrorID(new KXError(glbKXCOREMsgSourceP, code));
}

KXErrorID CoreError(int32_t code, const KXString& language) {
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, code);
    // The error is handed to the result first and filled through the raw pointer afterwards;
    // nothing here deletes it.
    const KXErrorID result(error);
    error->AddParam(language);
    return result;
}

uint32_t ReadBigEndian(const unsigned char* bytes) {
    // Each byte is widened to 32 unsigned bits before its shift, so a high first byte does not run
    // into an int's sign bit. 00 00 01 02 gives 258.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

void AppendBigEndian(std::string& out, uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// The whole file from its current position; what cannot be read is left out.
std::string ReadRest(KXFile& file) {
    std::string bytes;
    const int64_t size = file.Size();
    const int64_t position = file.Tell();
    if (size <= position) {
        return bytes;
    }
    bytes.resize(static_cast<size_t>(size - position));
    size_t done = 0;
    while (done < bytes.size()) {
        // Read takes a 32-bit count, so large files go in pieces of at most 1 GiB: 2.5 GiB need
        // three reads.
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
        const uint32_t read = file.Read(bytes.data() + done, chunk);
        if (read == 0) {
            break;
        }
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Message file

MessageFile::MessageFile(const char16_t* directory, const char16_t* prefix)
    : prefix_(prefix), directory_(directory) {}

MessageFile::~MessageFile() {
    if (IsOpen()) {
        Close();
    }
}

// Open means that a table for the current language is in memory; no file handle is held between
// calls.
bool MessageFile::IsOpen() const {
    return std::any_of(tables_.begin(), tables_.end(),
                       [&](const LoadedTable& loaded) { return loaded.language == language_; });
}

// Forgets the current selection but keeps the loaded tables, so a later Open can use them again.
bool MessageFile::Close() {
    writing_ = false;
    fileName_.Clear();
    language_.Clear();
    return !IsOpen();
}

// Mode 0 loads the table for reading, mode 1 creates or empties the file, and mode 2 opens it for
// appending, creating it if needed. fileName_ and language_ must be set beforehand, and for mode 0
// converter_ as well, because decoding happens here.
bool MessageFile::Open(int mode) {
    if (fileName_.IsNull()) {
        ReportFailure(KXString(u"Invalid (empty) message file name"));
        return false;
    }
    // A file read before is not read again, so changes on disk go unnoticed while its table is
    // kept.
    if (mode == 0 && std::any_of(tables_.begin(), tables_.end(),
                                 [&](const LoadedTable& loaded) { return loaded.fileName == fileName_; })) {
        return true;
    }
    // The name was formed from the language as asked; the file may differ from it in case.
    KXString path = KXDirectory::FindNoCase(KXPath(fileName_));
    if (path.IsNull()) {
        path = fileName_;
    }
    KXFile file;
    switch (mode) {
        case 0:
            file.Open(path, KXFile::GENERIC_READ, KXFile::FILE_SHARE_READ | KXFile::FILE_SHARE_WRITE,
                      KXFile::OPEN_EXISTING, KXFile::FILE_ATTRIBUTE_NORMAL);
            break;
        case 1:
            file.Open(path, KXFile::GENERIC_WRITE, 0, KXFile::CREATE_ALWAYS, KXFile::FILE_ATTRIBUTE_NORMAL);
            break;
        case 2:
            file.Open(path, KXFile::FILE_APPEND_DATA, 0, KXFile::OPEN_ALWAYS, KXFile::FILE_ATTRIBUTE_NORMAL);
            break;
        default:
            return false;
    }
    if (!file.IsOpen()) {
        return false;
    }
    if (mode == 0) {
        // Filed under the language and file name as asked, not the path found on disk, since
        // FetchMessage and IsOpen compare with those members.
        LoadedTable loaded{language_, fileName_, {}};
        BuildFileIndex(loaded.table, file);
        tables_.push_back(std::move(loaded));
    } else if (mode == 2) {
        writing_ = true;
    }
    file.Close();
    return IsOpen();
}

// After the header come records of a 4-byte id, a 4-byte length, both big-endian, and the text. 00
// 00 00 05 00 00 00 02 48 69 is message 5, "Hi". A file too short for this gives an empty or
// partial table, not an error.
bool MessageFile::BuildFileIndex(Table& table, KXFile& file) const {
    if (!file.Seek(KXFile::kBegin, kHeaderSize)) {
        return true;
    }
    const std::string bytes = ReadRest(file);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (end - p >= 8) {
        const int32_t id = static_cast<int32_t>(ReadBigEndian(p));
        const uint32_t length = ReadBigEndian(p + 4);
        p += 8;
        // Compared with the bytes left instead of forming p + length, which could point far
        // outside the buffer for a damaged length.
        if (length > static_cast<size_t>(end - p)) {
            break;  // a cut record ends the file
        }
        // Decoded up to its first NUL, as a terminated text.
        const std::string encoded(reinterpret_cast<const char*>(p), length);
        p += length;
        KXString text;
        // No converter is set for Latin-1 languages; they take the string's own conversion.
        if (converter_) {
            KXString::ConvertToUnicode(text, encoded.c_str(), converter_);
        } else {
            text.ConvertToUnicode(encoded.c_str());
        }
        // emplace does not replace an entry, so the first record wins when an id occurs twice.
        table.emplace(id, std::move(text));
    }
    return true;
}

// Prefix "core" and language "enu" give core.enu.LAN in the message directory. A name that is too
// long yields a null text, and so does one with a separator, which would lead into another
// directory. SetLanguage turns that into an error.
KXString MessageFile::GetMessageFileName(const KXString& language) const {
    KXString name;
    name.Format(u"%s.%s.LAN", prefix_.c_str(), language.c_str());
    if (name.Length() > kMaxFileName || name.FindFirstOf(u"/\\") != KXString::npos) {
        return KXString();
    }
    // An empty directory is the current one.
    return KXPath(directory_.IsNull() ? KXString(u".") : directory_, name).GetCompletePath();
}

std::vector<KXString> MessageFile::GetAvailableLanguages(bool loadedOnly) const {
    std::vector<KXString> languages;
    // With nothing loaded yet, even a request for loaded languages falls through to the directory.
    if (loadedOnly && !tables_.empty()) {
        for (const LoadedTable& loaded : tables_) {
            languages.push_back(loaded.language);
        }
        return languages;
    }
    KXDirectory directory;
    if (!directory.Open(directory_.IsNull() ? KXString(u".") : directory_, false)) {
        ReportFailure(KXString(u"Unable to open directory ") + directory_);
        return languages;
    }
    try {
        const KXString prefix = Lowered(prefix_);
        for (const KXString& name : directory.GetFileNames(u"*")) {
            const KXPath path(name);
            const KXString base = Lowered(path.GetBase());
            // The prefix may stand anywhere in the base name, and case is ignored throughout.
            if (base.Find(prefix) == KXString::npos || !SameLanguage(path.GetExtension(), KXString(u"LAN"))) {
                continue;
            }
            // The language is what follows the first dot of the base: core.enu.LAN has the base
            // "core.enu" and yields "enu". It comes out in lower case.
            const uint32_t dot = base.Find(u'.');
            if (dot != KXString::npos && dot + 1 < base.Length()) {
                languages.push_back(base.SubStr(dot + 1));
            }
        }
    } catch (...) {
        // What was found so far.
    }
    return languages;
}

// Tries the language itself, then its first two letters, then "enu". Loaded tables are asked
// before the directory, which saves a scan when switching back.
KXErrorID MessageFile::SetLanguage(const KXString& requested) {
    if (requested.IsNull()) {
        return CoreError(2);
    }
    // A request that ended in the fallback is remembered in substituted_, so repeating it does not
    // scan the directory each time.
    if (SameLanguage(requested, language_) ||
        (!substituted_.IsNull() && SameLanguage(requested, substituted_))) {
        return KXErrorID::Success;
    }

    KXString language = requested;
    bool found = Contains(GetAvailableLanguages(true), language);
    if (!found) {
        const std::vector<KXString> inDirectory = GetAvailableLanguages(false);
        found = Contains(inDirectory, language);
        if (!found) {
            // "esm" takes "es", but not "esp".
            const KXString firstTwo = language.SubStr(0, 2);
            const auto match =
                std::find_if(inDirectory.begin(), inDirectory.end(),
                             [&](const KXString& entry) { return SameLanguage(entry, firstTwo); });
            if (match != inDirectory.end()) {
                language = *match;
                found = true;
            }
        }
    }
    substituted_.Clear();

    if (!found) {
        // Ends the recursion below. A missing "enu" is no error here: the current selection stays
        // as it was, and callers find out through IsOpen whether there is a table.
        if (SameLanguage(language, KXString(u"enu"))) {
            return KXErrorID::Success;
        }
        KXErrorID result = SetLanguage(KXString(u"enu"));
        if (result.Good()) {
            // With just "enu" present, "fra" loads "enu" and is noted here. Set after the
            // recursive call, because that call clears the member.
            substituted_ = language;
        }
        return result;
    }
    // Reached when a shortened name is current already: "esm" asked for while "es" is in use.
    if (SameLanguage(language, language_)) {
        return KXErrorID::Success;
    }

    const KXString fileName = GetMessageFileName(language);
    if (fileName.IsNull()) {
        return CoreError(3, language);
    }
    if (IsOpen()) {
        Close();
    }
    fileName_ = fileName;
    language_ = language;

    const KXSmartPtr<KXStringConverter> kept = converter_;
    const uint32_t codePage = GetCodePage(language);
    // Must be in place before Open, which decodes the file with it. Null selects the plain
    // conversion in BuildFileIndex.
    converter_ = codePage == kLatin1 ? nullptr : new KXMbCodePageConverter(codePage);
    if (converter_ && !converter_->IsValid()) {
        if (GlbGetTraceLevel() >= 1) {
            KXLockedCOUT console;
            KXLockedCOUT::GetCout(1) << u"[MSGLib Warning]: " << language
                                     << u": The codepage number doesn't seem to be valid (installed ?)."
                                     << std::endl;
        }
        return CoreError(4, language);
    }
    if (Open(0)) {
        return KXErrorID::Success;
    }
    converter_ = kept;
    return CoreError(2, language);
}

KXErrorID MessageFile::FetchMessage(KXString& text, int32_t id) const {
    // Cleared first, so a failed lookup leaves an empty text and not the previous message.
    text.Clear();
    // Searches from the newest table back. Once the current table is found, a missing id ends the
    // search; other languages are not consulted.
    for (auto loaded = tables_.rbegin(); loaded != tables_.rend(); ++loaded) {
        if (loaded->fileName == fileName_ && loaded->language == language_) {
            const auto found = loaded->table.find(id);
            if (found == loaded->table.end()) {
                break;
            }
            text = found->second;
            return KXErrorID::Success;
        }
    }
    return KXMessageText::NotFoundError(id, fileName_);
}

// Ignores case. Languages not listed, the empty one included, use Latin-1.
uint32_t MessageFile::GetCodePage(const KXString& language) {
    const KXString lower = Lowered(language);
    if (lower == u"jpn") {
        return 932;
    }
    if (lower == u"kor") {
        return 949;
    }
    if (lower == u"cht") {
        return 950;
    }
    if (lower == u"chs") {
        return 936;
    }
    return kLatin1;
}

// Writes the layout that BuildFileIndex reads, without the file header. The text must already be
// in the language's code page; on reading it ends at its first NUL.
void MessageFile::AppendRecord(std::string& file, int32_t id, const std::string& encodedText) {
    AppendBigEndian(file, static_cast<uint32_t>(id));
    AppendBigEndian(file, static_cast<uint32_t>(encodedText.size()));
    file += encodedText;
}

void MessageFile::ReportFailure(const KXString& text) {
    // Holds the console until the function returns, so that the line is not mixed with other
    // output.
    KXLockedCOUT console;
    KXConsoleOut() << u"\nMessage Library Error: " << text << std::endl;
}

// -------------------------------------------------------------------------------------------------
// Message source

MSGLibMessageSource::MSGLibMessageSource(const char16_t* directory, const char16_t* prefix,
                                         const char16_t* language)
    : file_(new MessageFile(directory, prefix)) {
    // The outcome of SetLanguage is not passed on; IsValid tells whether a table was loaded. With
    // a null language nothing is loaded until a context names one.
    if (!file_->IsOpen() && language) {
        file_->SetLanguage(KXString(language));
    }
}

MSGLibMessageSource::~MSGLibMessageSource() = default;

// Call with lock_ held, since it may change the shared file_. The switch is lasting: a later
// context without a language uses the one chosen here.
KXErrorID MSGLibMessageSource::FollowContext(const KXFormatContext& context) const {
    const KXString language(context.GetLanguage());
    if (!language.IsNull() && !SameLanguage(language, file_->GetLanguage())) {
        return file_->SetLanguage(language);
    }
    return KXErrorID::Success;
}

// Reports Success in every case, and the text tells the rest: a notice if no table is open, an
// empty text if the code is unknown. With a null error the text stays as passed in.
KXErrorID MSGLibMessageSource::AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                                        const KXFormatContext& context) const {
    CriticalSectionScope scope(&lock_);
    FollowContext(context);
    if (!file_->IsOpen()) {
        text = u"The MSGLibMessageSource specified is invalid or invalid language code. ";
    } else if (!error.IsNull() && file_->FetchMessage(text, error->GetCode()).Good()) {
        KXMessageText::InsertArguments(text, *error, context);
    }
    return KXErrorID::Success;
}

KXErrorID MSGLibMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext& context,
                                       KXFormatArgs arguments) const {
    CriticalSectionScope scope(&lock_);
    // Unlike AsString, a failed language switch is returned here and no lookup follows.
    const KXErrorID result = FollowContext(context);
    if (result.Bad()) {
        return result;
    }
    if (!file_->IsOpen()) {
        return CoreError(KXCoreError::NoMessageFile);
    }
    return KXMessageText::Formatted(file_->FetchMessage(text, id), text, arguments);
}

KXErrorID MSGLibMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext& context) const {
    // Takes no lock itself; the overload it calls does.
    return GetText(text, id, context, KXFormatArgs());
}

bool MSGLibMessageSource::IsValid() const {
    CriticalSectionScope scope(&lock_);
    return file_->IsOpen();
}

// The pointer leads into language_, which a switch of language replaces. Copy the text if it is
// needed beyond the next call that may switch.
const char16_t* MSGLibMessageSource::GetDefaultLanguage() const {
    CriticalSectionScope scope(&lock_);
    return file_->IsOpen() ? file_->GetLanguage().c_str() : nullptr;
}

KXErrorID MSGLibMessageSource::GetAvailableLanguages(std::vector<KXString>& languages) const {
    CriticalSectionScope scope(&lock_);
    if (file_->IsOpen()) {
        // Scans the directory, so languages not yet loaded are listed too. Results are added after
        // what the vector already holds.
        const std::vector<KXString> found = file_->GetAvailableLanguages(false);
        languages.insert(languages.end(), found.begin(), found.end());
    }
    return KXErrorID::Success;
}

// Null while no table is open, even though the directory itself is known from construction on.
const char16_t* MSGLibMessageSource::GetMsgPath() const {
    CriticalSectionScope scope(&lock_);
    return file_->IsOpen() ? file_->directory_.c_str() : nullptr;
}

const char16_t* MSGLibMessageSource::GetFilePrefix() const {
    CriticalSectionScope scope(&lock_);
    return file_->IsOpen() ? file_->prefix_.c_str() : nullptr;
}

// Includes the directory and, like the language, changes with the next switch, so the pointer
// should not be kept.
const char16_t* MSGLibMessageSource::GetCurrentFileName() const {
    CriticalSectionScope scope(&lock_);
    return file_->IsOpen() ? file_->fileName_.c_str() : nullptr;
}

void MSGLibMessageSource::Reload() {
    CriticalSectionScope scope(&lock_);
    file_->tables_.clear();
}
