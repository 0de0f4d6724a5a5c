/*
 * Keeps a configuration file in memory as sections, key lines and the comments in front of them,
 * so that it can be edited and written back with its comments and order. Loading runs the stream
 * through a one-character look-ahead reader that builds sections one by one; saving writes the
 * tree to a temporary file and renames it over the target. Every item points to its owner,
 * comments to a line or section, lines to a section, sections to the file, and locking an item
 * passes up this chain. Copies start without an owner and get one when they are inserted.
 */
#include "KXConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "KXFile.h"
#include "KXFileStream.h"
#include "KXFileStreamAccess.h"
#include "KXFileSystem.h"
#include "KXPath.h"
#include "KXTextInternal.h"

namespace {

// Holds an item's lock for a scope, also while an exception passes.
class ItemLock {
public:
    explicit ItemLock(const KXConfigLockableI& item) : item_(item) { item_.Lock(); }
    ~ItemLock() { item_.Unlock(); }
    ItemLock(const ItemLock&) = delete;
    ItemLock& operator=(const ItemLock&) = delete;

private:
    const KXConfigLockableI& item_;
};

// ---------------------------------------------------------------------------------------------
// Reading

using Traits = std::wistream::traits_type;

// The stream as the reader sees it: one character of look-ahead, code points appended to KXStrings.
class Reader {
public:
    explicit Reader(std::wistream& stream) : stream_(stream) {}

    // The next character without taking it; -1 when the stream has ended.
    int64_t Peek() {
        // Reading again once the end bit is set would also set the fail bit, so the end is tested
        // first. The look-ahead character stays in the stream, and a Reader keeps nothing of its
        // own between calls.
        if (stream_.eof()) {
            return -1;
        }
        const Traits::int_type c = stream_.peek();
        return Traits::eq_int_type(c, Traits::eof()) ? -1 : static_cast<int64_t>(Traits::to_char_type(c));
    }
    // The next character, taken; -1 when the stream has ended.
    int64_t Take() {
        if (stream_.eof()) {
            return -1;
        }
        const Traits::int_type c = stream_.get();
        return Traits::eq_int_type(c, Traits::eof()) ? -1 : static_cast<int64_t>(Traits::to_char_type(c));
    }
    bool Ended() { return Peek() < 0; }

    static void Append(KXString& text, int64_t c) {
        const auto wide = static_cast<wchar_t>(c);
        KXText::PutWide(&wide, 1, [&](char16_t unit) { text += unit; });
    }

private:
    std::wistream& stream_;
};

// Neither this test nor IsWhite matches -1, so the end of the stream is never mistaken for a
// blank.
bool IsBlank(int64_t c) noexcept {
    return c == u' ' || c == u'\t';
}

// The wide-character white space of the C locale.
bool IsWhite(int64_t c) noexcept {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

void RemoveTrailing(KXString& text, bool (*matches)(int64_t)) {
    // The new length is found first, so the text is cut once rather than unit by unit. Empty text
    // passes through unchanged.
    uint32_t length = text.Length();
    while (length > 0 && matches(text[length - 1])) {
        --length;
    }
    if (length < text.Length()) {
        text.Remove(length, KXString::npos);
    }
}

// Collects everything up to the first character that begins a key or a header. A blank line is
// kept as an empty comment: "; a", an empty line and "  k=1" give the comments " a" and "", and
// leave the stream at "k", with the indentation already taken.
void ReadCommentBlock(Reader& in, KXConfigComments& comments) {
    comments.Clear();
    for (;;) {
        const int64_t c = in.Peek();
        if (c == u' ' || c == u'\t' || c == u'\r') {
            in.Take();
        } else if (c == u'\n') {
            in.Take();
            comments.AddComment(KXString());
        } else if (c == u';') {
            in.Take();
            KXString text;
            int64_t ch;
            // The text-mode stream has taken the CR of a CR LF already.
            while ((ch = in.Take()) >= 0 && ch != u'\n') {
                Reader::Append(text, ch);
            }
            comments.AddComment(text);
        } else {
            return;
        }
    }
}

// The end of the stream ends a key line like a line break, so that a last line without one counts.
void ReadKeyLine(Reader& in, KXConfigLine& line) {
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". A line without "="
    // becomes a key with an empty value.
    line.Clear();
    ReadCommentBlock(in, line.GetComments());
    KXString key;
    KXString value;
    int64_t c;
    while ((c = in.Take()) >= 0 && c != u'=' && c != u'\n') {
        Reader::Append(key, c);
    }
    if (c == u'=') {
        while ((c = in.Take()) >= 0 && c != u'\n') {
            // White space is skipped only while the value is still empty; blanks inside it stay. A
            // CR is dropped wherever it occurs.
            if (c == u'\r' || (value.IsNull() && IsWhite(c))) {
                continue;
            }
            Reader::Append(value, c);
        }
    }
    // Leading white space of the key went with the comment block, so only the tail needs trimming:
    // "  name = a b " ends as "name" and "a b".
    RemoveTrailing(key, IsWhite);
    RemoveTrailing(value, IsBlank);
    line.SetKey(key);
    line.SetValue(value);
}

// A header may be the last line without a line break; anything but blanks after "]" is an error.
void ReadSectionHeader(Reader& in, KXConfigSection& section) {
    section.Clear();
    ReadCommentBlock(in, section.GetComments());
    // A comment block with nothing after it is accepted as a section without a name, which lets
    // comments at the end of a file survive.
    if (in.Ended()) {
        return;
    }
    if (in.Peek() != u'[') {
        throw KXConfigStreamException(u"expecting a '[' at the beginning of a section");
    }
    in.Take();
    KXString name;
    // The name is everything up to the first "]", blanks included: "[ a ]" is named " a ".
    for (;;) {
        const int64_t c = in.Take();
        if (c < 0) {
            throw KXConfigStreamException(u"unexpected EOF while parsing a section name");
        }
        if (c == u']') {
            break;
        }
        Reader::Append(name, c);
    }
    for (;;) {
        const int64_t c = in.Take();
        if (c < 0 || c == u'\n') {
            break;
        }
        if (c != u' ' && c != u'\t' && c != u'\r') {
            throw KXConfigStreamException(u"unexpected character after the closing ']' of a section name");
        }
    }
    // The name is set only after the rest of the line has been checked, so a section whose header
    // throws keeps an empty one.
    section.SetName(name);
}

// Lines gather in one working section, which is copied into the file when the next header or the
// end arrives. For "a=1", "[s]", "b=2", "; end" the result is an unnamed section with a, the
// section s with b, and another unnamed section that holds only the comment.
void ReadFile(Reader& in, KXConfigFile& file) {
    file.Clear();
    KXConfigSection current;
    // Set while the working section holds something not yet added. A header alone sets it, so a
    // section without lines is kept.
    bool pending = false;
    KXConfigComments block;
    for (;;) {
        ReadCommentBlock(in, block);
        const bool ended = in.Ended();
        if (!ended && in.Peek() != u'[') {
            KXConfigLine line;
            ReadKeyLine(in, line);
            // The block in front of the line was taken above, so ReadKeyLine found no comments
            // itself. They are put in here, after its Clear.
            line.GetComments() = block;
            current.AddLine(line);
            pending = true;
            continue;
        }
        if (pending) {
            file.AddSection(current);
            pending = false;
        }
        if (!ended || block.GetSize() > 0) {
            // At the end of the stream this merely clears the working section, which then carries
            // the final comments.
            ReadSectionHeader(in, current);
            current.GetComments() = block;
            pending = true;
        }
        if (ended) {
            break;
        }
    }
    if (pending) {
        file.AddSection(current);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

// All units of the text, a unit 0 included, as code points.
void Write(std::wostream& stream, const KXString& text) {
    std::wstring wide;
    wide.reserve(text.Length());
    const char16_t* units = text.c_str();
    const uint32_t n = text.Length();
    for (uint32_t i = 0; i < n; ++i) {
        char32_t c = units[i];
        // Joins a surrogate pair into one code point, as a wide character holds 32 bits here: D83D
        // DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal. A surrogate without its partner
        // passes through as it is, and the bounds test keeps the last unit from reading past the
        // text.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        wide += static_cast<wchar_t>(c);
    }
    stream.write(wide.data(), static_cast<std::streamsize>(wide.size()));
}

// ---------------------------------------------------------------------------------------------
// Saving

// A new file beside the target, made by this process alone; -1 with errno when none can be made.
int CreateBeside(const std::string& target, std::string& temporary) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target + ".tmp-";
        for (int i = 0; i < 8; ++i) {
            temporary += kLetters[random() % (sizeof(kLetters) - 1)];
        }
        // O_EXCL makes the call fail if the name exists, so an existing file is never opened or
        // truncated. Lying in the target's directory, the file can later be renamed over it
        // without crossing file systems.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try. Other errors, such as a directory
        // without write permission, would recur and are returned at once.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The file that a save replaces: the name itself, or where it leads when it is a symbolic link.
std::string SaveTarget(const std::string& native) {
    // Renaming over a link would replace the link itself and leave the file behind it unchanged,
    // so the resolved path is used. When it cannot be resolved, the given name is returned.
    struct stat status;
    if (lstat(native.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* resolved = realpath(native.c_str(), nullptr)) {
            std::string target(resolved);
            std::free(resolved);
            return target;
        }
    }
    return native;
}

// The first item at or after the start whose name equals the name without regard to case.
template <class Iterator, class NameOf>
Iterator FindByName(Iterator start, Iterator end, const KXString& name, NameOf nameOf) {
    return std::find_if(start, end,
                        [&](const auto& item) { return nameOf(item).IsEqual(name, KXString::kIgnoreCase); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lockable items

KXConfigLockable::~KXConfigLockable() {
    RemoveAllLocks();
}

// Without an owner there is nothing to lock. The count records how many locks went to the owner
// through this item, so that they can be given back when the item leaves it.
void KXConfigLockable::Lock() const {
    if (owner_) {
        owner_->Lock();
        lockCount_.fetch_add(1);
    }
}

void KXConfigLockable::Unlock() const {
    int32_t count = lockCount_.load();
    // The count drops only while it is positive, so an Unlock without a matching Lock does not
    // reach the owner. A failed exchange reloads the count, and both conditions are tested again.
    do {
        if (!owner_ || count <= 0) {
            return;
        }
    } while (!lockCount_.compare_exchange_weak(count, count - 1));
    owner_->Unlock();
}

void KXConfigLockable::SetOwner(const KXConfigLockableI* owner) {
    if (owner == owner_) {
        return;
    }
    // Locks taken through the old owner must go back to it first. After the switch they would be
    // released on the new owner, and the old one would stay locked.
    RemoveAllLocks();
    owner_ = owner;
}

void KXConfigLockable::RemoveAllLocks() const {
    while (owner_ && lockCount_.load() > 0) {
        Unlock();
    }
}

KXConfigComments& KXConfigComments::operator=(const KXConfigComments& other) {
    if (this != &other) {
        // Only the texts are copied. Owner and lock count describe the item's place in its own
        // tree and stay as they are; the assignments of lines and sections keep to the same rule.
        comments_ = other.comments_;
    }
    return *this;
}

KXConfigComments::~KXConfigComments() = default;

KXConfigLine::KXConfigLine(const KXConfigLine& other)
    : KXConfigLockable(), comments_(other.comments_), key_(other.key_), value_(other.value_) {
    // The copied comments must lead to this line, not to the one they came from. The line itself
    // has no owner until it is added to a section.
    comments_.SetOwner(this);
}

KXConfigLine& KXConfigLine::operator=(const KXConfigLine& other) {
    if (this != &other) {
        comments_ = other.comments_;
        key_ = other.key_;
        value_ = other.value_;
    }
    return *this;
}

KXConfigLine::~KXConfigLine() {
    // The comments release their locks through this line while it is whole.
    comments_.SetOwner(nullptr);
}

void KXConfigLine::SetValue(int32_t value) {
    value_.Format(u"%ld", value);
}

void KXConfigLine::SetValue(double value) {
    value_.Format(u"%f", value);
}

void KXConfigLine::SetValue(bool value) {
    value_ = value ? u"yes" : u"no";
}

// Text other than these four words, empty text included, is false.
bool KXConfigLine::GetValueAsBool() const {
    for (const char16_t* truth : {u"1", u"yes", u"true", u"on"}) {
        if (value_.IsEqual(truth, KXString::kIgnoreCase)) {
            return true;
        }
    }
    return false;
}

void KXConfigLine::Clear() {
    comments_.Clear();
    key_.Clear();
    value_.Clear();
}

KXConfigSection::KXConfigSection(const KXConfigSection& other)
    : KXConfigLockable(), comments_(other.comments_), name_(other.name_) {
    comments_.SetOwner(this);
    for (const KXConfigLine& line : other.lines_) {
        // AddLine rather than a copy of the list, so that each line gets this section as its
        // owner.
        AddLine(line);
    }
}

KXConfigSection& KXConfigSection::operator=(const KXConfigSection& other) {
    if (this != &other) {
        comments_ = other.comments_;
        name_ = other.name_;
        std::list<KXConfigLine> old;
        // The old lines move aside and are detached after the new ones are in. Detaching them
        // explicitly gives back their locks through this section while the lines are still whole.
        old.swap(lines_);
        for (const KXConfigLine& line : other.lines_) {
            AddLine(line);
        }
        for (KXConfigLine& line : old) {
            line.SetOwner(nullptr);
        }
    }
    return *this;
}

KXConfigSection::~KXConfigSection() {
    // Lines and comments release their locks through this section, so they are detached before its
    // members are destroyed.
    for (KXConfigLine& line : lines_) {
        line.SetOwner(nullptr);
    }
    comments_.SetOwner(nullptr);
}

// Returns the end iterator when nothing matches. Starting one past a hit finds the next line with
// the same key.
KXConfigSection::LineIterator KXConfigSection::FindLine(const KXString& key, LineIterator start) {
    return FindByName(start, lines_.end(), key, std::mem_fn(&KXConfigLine::GetKey));
}

KXConfigSection::ConstLineIterator KXConfigSection::FindLine(const KXString& key,
                                                             ConstLineIterator start) const {
    return FindByName(start, lines_.end(), key, std::mem_fn(&KXConfigLine::GetKey));
}

KXConfigSection::LineIterator KXConfigSection::AddLine(const KXConfigLine& line, LineIterator position) {
    // The list stores a copy, so later changes to the argument do not show; the returned iterator
    // leads to the stored line.
    const LineIterator added = lines_.insert(position, line);
    added->SetOwner(this);
    return added;
}

KXConfigSection::LineIterator KXConfigSection::AddLine(const KXString& key, const KXString& value,
                                                       LineIterator position) {
    const LineIterator added = lines_.emplace(position);
    added->SetOwner(this);
    added->SetKey(key);
    added->SetValue(value);
    return added;
}

void KXConfigSection::DeleteLine(LineIterator position) {
    if (position != lines_.end()) {
        // Detaching before erasing returns the line's locks while it is still complete. The end
        // iterator is accepted and does nothing.
        position->SetOwner(nullptr);
        lines_.erase(position);
    }
}

void KXConfigSection::Clear() {
    comments_.Clear();
    name_.Clear();
    while (!lines_.empty()) {
        DeleteLine(lines_.begin());
    }
}

// ---------------------------------------------------------------------------------------------
// The file

KXConfigFile::KXConfigFile(const KXString& fileName) : fileName_(fileName) {}

KXConfigFile::~KXConfigFile() {
    // The sections are detached here, while the file they pass their locks to still exists.
    Clear();
}

KXSmartPtr<KXConfigFile> KXConfigFile::Load(const KXString& fileName) {
    KXSmartPtr<KXConfigFile> file(new KXConfigFile(fileName));
    if (!file->Reload()) {
        // A file that cannot be read or parsed gives a null pointer, not an empty configuration.
        file.Clear();
    }
    return file;
}

// A file that does not exist or does not open leaves the sections as they were. A parse error
// comes after ReadFile has cleared them, so then only the sections completed before the error
// remain.
bool KXConfigFile::Reload() {
    if (fileName_.IsNull() || !KXFile::Exists(fileName_)) {
        return false;
    }
    KXFileStream in(fileName_, std::ios::in, false);
    if (!in.is_open()) {
        return false;
    }
    try {
        in >> *this;
    } catch (...) {
        return false;
    }
    // A read error of the system looks like the end of the file to the reader.
    return !in.bad();
}

bool KXConfigFile::Save() const {
    // The lock is held for the whole save, so what is written is one consistent state. The stream
    // operators and the find methods lock again inside such scopes, so the file's lock has to
    // permit nesting on one thread.
    ItemLock scope(*this);
    std::string native;
    if (fileName_.IsNull() || !kxfs::NativePath(KXPath(fileName_), native)) {
        return false;
    }
    const std::string target = SaveTarget(native);
    std::string temporary;
    const int fd = CreateBeside(target, temporary);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    // The new file starts with default permissions; those of the file it replaces are carried
    // over. When there is no earlier file, the defaults stand.
    if (stat(target.c_str(), &status) == 0) {
        fchmod(fd, status.st_mode & 07777);
    }
    KXOFileStream out(false);
    KXFileStreamAccess::Attach(*out.rdbuf(), fd, std::ios::out);
    out << *this;
    out.flush();
    // The order matters: flush hands the buffered text to the system, fsync brings it to the disk,
    // and only then may the rename replace the old file. Renaming earlier could leave an
    // incomplete file under the real name after a crash.
    bool ok = out.good() && fsync(fd) == 0;
    out.close();
    // Closing can still report a write error, so the stream is tested once more. If any step
    // failed, the rename is not attempted and the old file stays.
    ok = ok && !out.fail() && rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        // unlink may overwrite errno, so the cause of the failure is kept for the caller.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
    }
    return ok;
}

void KXConfigFile::Clear() {
    ItemLock scope(*this);
    while (!sections_.empty()) {
        DeleteSection(sections_.begin());
    }
}

KXConfigFile::SectionIterator KXConfigFile::FindSection(const KXString& name, SectionIterator start) {
    // The lock ends with this call, but the iterator does not. A caller that shares the file with
    // other threads has to hold the lock from the search until it has finished with the result.
    ItemLock scope(*this);
    return FindByName(start, sections_.end(), name, std::mem_fn(&KXConfigSection::GetName));
}

KXConfigFile::ConstSectionIterator KXConfigFile::FindSection(const KXString& name,
                                                             ConstSectionIterator start) const {
    ItemLock scope(*this);
    return FindByName(start, sections_.end(), name, std::mem_fn(&KXConfigSection::GetName));
}

KXConfigFile::SectionIterator KXConfigFile::AddSection(const KXConfigSection& section,
                                                       SectionIterator position) {
    ItemLock scope(*this);
    const SectionIterator added = sections_.insert(position, section);
    // From here on, locking the section or anything in it reaches the file.
    added->SetOwner(this);
    return added;
}

KXConfigFile::SectionIterator KXConfigFile::AddSection(const KXString& name, SectionIterator position) {
    ItemLock scope(*this);
    const SectionIterator added = sections_.emplace(position);
    added->SetOwner(this);
    added->SetName(name);
    return added;
}

void KXConfigFile::DeleteSection(SectionIterator position) {
    ItemLock scope(*this);
    if (position != sections_.end()) {
        position->SetOwner(nullptr);
        sections_.erase(position);
    }
}

bool KXConfigFile::IsSectionPresent(const KXString& name) const {
    ItemLock scope(*this);
    return FindSection(name) != sections_.end();
}

// The pointer leads into the section's list, so the callers below take the lock before the call
// and keep it while they use the line. Of several sections with the same name, only the first is
// searched.
const KXConfigLine* KXConfigFile::FindLine(const KXString& section, const KXString& key) const {
    const ConstSectionIterator found = FindSection(section);
    if (found == sections_.end()) {
        return nullptr;
    }
    const KXConfigSection::ConstLineIterator line = found->FindLine(key);
    return line == found->GetLinesEnd() ? nullptr : &*line;
}

bool KXConfigFile::IsLinePresent(const KXString& section, const KXString& key) const {
    ItemLock scope(*this);
    return FindLine(section, key) != nullptr;
}

KXString KXConfigFile::GetString(const KXString& section, const KXString& key,
                                 const KXString& defaultValue) const {
    ItemLock scope(*this);
    const KXConfigLine* line = FindLine(section, key);
    // The result is copied before the scope releases the lock, so it does not depend on the line
    // afterwards.
    return line ? line->GetValue() : defaultValue;
}

int32_t KXConfigFile::GetLong(const KXString& section, const KXString& key, int32_t defaultValue) const {
    ItemLock scope(*this);
    const KXConfigLine* line = FindLine(section, key);
    return line ? line->GetValueAsLong() : defaultValue;
}

bool KXConfigFile::GetBool(const KXString& section, const KXString& key, bool defaultValue) const {
    ItemLock scope(*this);
    const KXConfigLine* line = FindLine(section, key);
    // A line that exists decides even when its text is empty or unknown; the default is for an
    // absent section or key.
    return line ? line->GetValueAsBool() : defaultValue;
}

void KXConfigFile::SetString(const KXString& section, const KXString& key, const KXString& value) {
    // Search and insertion share one lock, so two threads cannot both find the section absent and
    // add it twice.
    ItemLock scope(*this);
    SectionIterator found = FindSection(section);
    if (found == sections_.end()) {
        found = AddSection(section);
    }
    const KXConfigSection::LineIterator line = found->FindLine(key);
    if (line == found->GetLinesEnd()) {
        found->AddLine(key, value);
    } else {
        // Only the value changes; the line keeps its place, its comments and the spelling of its
        // key.
        line->SetValue(value);
    }
}

void KXConfigFile::SetLong(const KXString& section, const KXString& key, int32_t value) {
    KXString text;
    text.Format(u"%ld", value);
    SetString(section, key, text);
}

void KXConfigFile::SetBool(const KXString& section, const KXString& key, bool value) {
    SetString(section, key, value ? u"yes" : u"no");
}

KXConfigStreamException::KXConfigStreamException(const char16_t* message) : KXException(KXString(message)) {}

// ---------------------------------------------------------------------------------------------
// Stream operations

std::wistream& operator>>(std::wistream& stream, KXConfigComments& comments) {
    ItemLock scope(comments);
    Reader in(stream);
    ReadCommentBlock(in, comments);
    return stream;
}

std::wistream& operator>>(std::wistream& stream, KXConfigLine& line) {
    ItemLock scope(line);
    Reader in(stream);
    ReadKeyLine(in, line);
    return stream;
}

// Takes just the comments and the header. Unlike the output operator, it leaves the key lines in
// the stream, and lines the section held before are cleared.
std::wistream& operator>>(std::wistream& stream, KXConfigSection& section) {
    ItemLock scope(section);
    Reader in(stream);
    ReadSectionHeader(in, section);
    return stream;
}

std::wistream& operator>>(std::wistream& stream, KXConfigFile& file) {
    // A parse error leaves as an exception, and the scope releases the lock on the way out.
    ItemLock scope(file);
    Reader in(stream);
    ReadFile(in, file);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const KXConfigComments& comments) {
    ItemLock scope(comments);
    for (auto comment = comments.GetCommentsBegin(); comment != comments.GetCommentsEnd(); ++comment) {
        // The counterpart of ReadCommentBlock: an empty comment stands for a blank line and is
        // written without a semicolon. A lone ";" therefore comes back as a blank line.
        if (!comment->IsNull()) {
            stream << L';';
            Write(stream, *comment);
        }
        stream << L'\n';
    }
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const KXConfigLine& line) {
    ItemLock scope(line);
    // The comments bring their own line breaks, so the key starts a new line. Spaces around "="
    // are not kept: "a = b" is written as "a=b", and a line "a" as "a=".
    stream << line.GetComments();
    Write(stream, line.GetKey());
    stream << L'=';
    Write(stream, line.GetValue());
    stream << L'\n';
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const KXConfigSection& section) {
    ItemLock scope(section);
    stream << section.GetComments();
    // Lines before the first header and comments at the end of the file live in unnamed sections,
    // so no brackets are written for these.
    if (!section.GetName().IsNull()) {
        stream << L'[';
        Write(stream, section.GetName());
        stream << L"]\n";
    }
    for (auto line = section.GetLinesBegin(); line != section.GetLinesEnd(); ++line) {
        stream << *line;
    }
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const KXConfigFile& file) {
    ItemLock scope(file);
    // The list order is the file order. An unnamed section placed after a named one has no header
    // of its own, so its lines would be read back as part of the section before it.
    for (auto section = file.GetSectionsBegin(); section != file.GetSectionsEnd(); ++section) {
        stream << *section;
    }
    return stream;
}
