// Configuration files in the ".ini" style, kept as a tree of sections, key lines and comments that is
// read whole, looked up and changed in memory and written back whole. Comment and blank lines survive a
// load and a save, each run attached to the item below it; comments after the last item form a
// trailing unnamed section without lines.
//
// File format: 8-bit text, one byte per character (ISO-8859-1); lines are written with CR LF and read
// with LF or CR LF; the last line needs no line break. A comment line is ";" and its text (blanks,
// tabs and CRs may stand before the ";"), a section header "[" name "]" (the name as it stands, blanks
// included), a key line key "=" value (the key loses its trailing white space, the value its leading
// white space, its trailing blanks and tabs and every CR; a line without "=" has an empty value).
// There are no comments at the end of a line. Key lines before the first header form an unnamed first
// section. The written form is canonical: no indentation, nothing around "=" or after "]".
//
// Saving writes a temporary file beside the file and renames it over the file once complete, so that
// a failed save (a character above 255, a full disk) leaves the file as it was. A file reached
// through a symbolic link is replaced where the link points.
//
// Locking: every item can lock its whole file through its chain of owners (comments -> line or
// section -> section -> file); the file holds one recursive lock. The file's own operations lock it
// for their whole run; the operations of sections, lines and comments do not, so a caller that
// works on the items of a shared file takes Lock on the item or the file and Unlock afterwards.
// Positions stay valid while nobody changes their list. Items outside any file have no owner, and
// their Lock and Unlock do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <list>
#include <ostream>

#include "KXException.h"
#include "KXLock.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"

class KXConfigLockableI {
public:
    virtual void Lock() const = 0;
    virtual void Unlock() const = 0;

protected:
    KXConfigLockableI() = default;
    KXConfigLockableI(const KXConfigLockableI&) = default;
    KXConfigLockableI& operator=(const KXConfigLockableI&) = default;
    ~KXConfigLockableI() = default;
};

// An item with an owner, through which Lock and Unlock pass, counting the locks taken through it.
class KXConfigLockable : public KXConfigLockableI {
public:
    KXConfigLockable() noexcept = default;
    // Takes the owner link of the other item and counts no locks.
    KXConfigLockable(const KXConfigLockable& other) noexcept : owner_(other.owner_) {}
    KXConfigLockable& operator=(const KXConfigLockable& other) {
        SetOwner(other.owner_);
        return *this;
    }
    // Releases the locks counted here.
    virtual ~KXConfigLockable();

    void Lock() const override;
    // Nothing when no lock is counted here.
    void Unlock() const override;
    // Releases the locks counted here before it takes the new owner; nothing when it is the same.
    void SetOwner(const KXConfigLockableI* owner);
    const KXConfigLockableI* GetOwner() const noexcept { return owner_; }

private:
    void RemoveAllLocks() const;

    const KXConfigLockableI* owner_ = nullptr;
    mutable std::atomic<int32_t> lockCount_{0};
};

// The comment lines above an item: the text after each ";", an empty text for a blank line.
class KXConfigComments : public KXConfigLockable {
public:
    using Iterator = std::list<KXString>::iterator;
    using ConstIterator = std::list<KXString>::const_iterator;

    KXConfigComments() = default;
    // Copies are unowned; an assignment copies the texts and keeps the target's owner.
    KXConfigComments(const KXConfigComments& other) : KXConfigLockable(), comments_(other.comments_) {}
    KXConfigComments& operator=(const KXConfigComments& other);
    ~KXConfigComments() override;

    uint32_t GetSize() const noexcept { return static_cast<uint32_t>(comments_.size()); }
    // Inserts before the position (at the end without one); returns the new comment's position.
    Iterator AddComment(const KXString& text) { return AddComment(text, comments_.end()); }
    Iterator AddComment(const KXString& text, Iterator position) { return comments_.insert(position, text); }
    // The end position is ignored.
    void DeleteComment(Iterator position) {
        if (position != comments_.end()) {
            comments_.erase(position);
        }
    }
    void Clear() noexcept { comments_.clear(); }

    Iterator GetCommentsBegin() noexcept { return comments_.begin(); }
    Iterator GetCommentsEnd() noexcept { return comments_.end(); }
    ConstIterator GetCommentsBegin() const noexcept { return comments_.begin(); }
    ConstIterator GetCommentsEnd() const noexcept { return comments_.end(); }

private:
    std::list<KXString> comments_;
};

// A key line with the comments above it.
class KXConfigLine : public KXConfigLockable {
public:
    KXConfigLine() { comments_.SetOwner(this); }
    // An unowned copy that owns its copied comments.
    KXConfigLine(const KXConfigLine& other);
    // Replaces comments, key and value; keeps the line's owner.
    KXConfigLine& operator=(const KXConfigLine& other);
    ~KXConfigLine() override;

    const KXString& GetKey() const noexcept { return key_; }
    void SetKey(const KXString& key) { key_ = key; }
    const KXString& GetValue() const noexcept { return value_; }
    void SetValue(const KXString& value) { value_ = value; }
    void SetValue(const char16_t* value) { value_ = KXString(value); }
    // "%ld".
    void SetValue(int32_t value);
    // "%f".
    void SetValue(double value);
    // "yes" or "no".
    void SetValue(bool value);

    // The value as a decimal number; 0 when it holds none.
    int32_t GetValueAsLong() const { return value_.AsLong(); }
    double GetValueAsDouble() const { return value_.AsDouble(); }
    // True for "1", "yes", "true" and "on" in any case.
    bool GetValueAsBool() const;

    KXConfigComments& GetComments() noexcept { return comments_; }
    const KXConfigComments& GetComments() const noexcept { return comments_; }
    void Clear();

private:
    KXConfigComments comments_;
    KXString key_;
    KXString value_;
};

// A section: the comments above its header, its name (empty for the unnamed one) and its lines.
class KXConfigSection : public KXConfigLockable {
public:
    using LineIterator = std::list<KXConfigLine>::iterator;
    using ConstLineIterator = std::list<KXConfigLine>::const_iterator;

    KXConfigSection() { comments_.SetOwner(this); }
    // An unowned copy that owns its copied comments and lines.
    KXConfigSection(const KXConfigSection& other);
    // Replaces comments, name and lines; keeps the section's owner and owns the new items.
    KXConfigSection& operator=(const KXConfigSection& other);
    ~KXConfigSection() override;

    const KXString& GetName() const noexcept { return name_; }
    void SetName(const KXString& name) { name_ = name; }
    KXConfigComments& GetComments() noexcept { return comments_; }
    const KXConfigComments& GetComments() const noexcept { return comments_; }
    LineIterator GetLinesBegin() noexcept { return lines_.begin(); }
    LineIterator GetLinesEnd() noexcept { return lines_.end(); }
    ConstLineIterator GetLinesBegin() const noexcept { return lines_.begin(); }
    ConstLineIterator GetLinesEnd() const noexcept { return lines_.end(); }

    // The first line at or after the start (the first line without one) whose key equals the key
    // without regard to case; the end position when there is none.
    LineIterator FindLine(const KXString& key) { return FindLine(key, lines_.begin()); }
    LineIterator FindLine(const KXString& key, LineIterator start);
    ConstLineIterator FindLine(const KXString& key) const { return FindLine(key, lines_.begin()); }
    ConstLineIterator FindLine(const KXString& key, ConstLineIterator start) const;

    // Inserts a copy before the position (at the end without one), owned by the section.
    LineIterator AddLine(const KXConfigLine& line) { return AddLine(line, lines_.end()); }
    LineIterator AddLine(const KXConfigLine& line, LineIterator position);
    // A new line of that key and value, without comments.
    LineIterator AddLine(const KXString& key, const KXString& value) {
        return AddLine(key, value, lines_.end());
    }
    LineIterator AddLine(const KXString& key, const KXString& value, LineIterator position);

    // Releases the line's counted locks and removes it; the end position is ignored.
    void DeleteLine(LineIterator position);
    void DeleteLine(const KXString& key) { DeleteLine(FindLine(key)); }
    void DeleteLine(const KXString& key, LineIterator start) { DeleteLine(FindLine(key, start)); }
    void Clear();

private:
    KXConfigComments comments_;
    KXString name_;
    std::list<KXConfigLine> lines_;
};

// The read interface shared by the configuration tree and the simple line-scanning reader.
class KXConfigI : public KXRefCountI {
public:
    // The value of the key in the section, or the default when either is missing.
    virtual KXString GetString(const KXString& section, const KXString& key,
                               const KXString& defaultValue) const = 0;
    // The value as a decimal number (0 when it holds none), or the default.
    virtual int32_t GetLong(const KXString& section, const KXString& key, int32_t defaultValue) const = 0;
    virtual bool GetBool(const KXString& section, const KXString& key, bool defaultValue) const = 0;
};

// A configuration file: its sections and its name. Counted: a new file has count 0 and the Release
// that brings the count back to 0 deletes it.
class KXConfigFile : public KXCountedImpl<KXConfigI>, public KXConfigLockableI {
public:
    using SectionIterator = std::list<KXConfigSection>::iterator;
    using ConstSectionIterator = std::list<KXConfigSection>::const_iterator;

    // An empty tree that remembers the name; nothing is read.
    explicit KXConfigFile(const KXString& fileName = KXString());
    KXConfigFile(const KXConfigFile&) = delete;
    KXConfigFile& operator=(const KXConfigFile&) = delete;
    ~KXConfigFile() override;

    // A file of that name read with Reload, held by the returned pointer alone; null when Reload fails.
    static KXSmartPtr<KXConfigFile> Load(const KXString& fileName);
    // Replaces the tree by the file's content. False for an empty name, a file that is missing or does
    // not open, a read error and a syntax error; the sections read before a syntax error stay.
    bool Reload();
    // Writes the whole tree. False for an empty name, a file that cannot be written, and a character
    // above 255; the file on disk is then unchanged.
    bool Save() const;
    void Clear();
    KXString GetFileName() const { return fileName_; }

    uint32_t NbRef() const noexcept { return CurrentCount(); }
    void Lock() const override { lock_.Lock(); }
    void Unlock() const override { lock_.Unlock(); }

    SectionIterator GetSectionsBegin() noexcept { return sections_.begin(); }
    SectionIterator GetSectionsEnd() noexcept { return sections_.end(); }
    ConstSectionIterator GetSectionsBegin() const noexcept { return sections_.begin(); }
    ConstSectionIterator GetSectionsEnd() const noexcept { return sections_.end(); }

    // The first section at or after the start whose name equals the name without regard to case.
    SectionIterator FindSection(const KXString& name) { return FindSection(name, sections_.begin()); }
    SectionIterator FindSection(const KXString& name, SectionIterator start);
    ConstSectionIterator FindSection(const KXString& name) const {
        return FindSection(name, sections_.begin());
    }
    ConstSectionIterator FindSection(const KXString& name, ConstSectionIterator start) const;

    // Inserts a copy before the position (at the end without one), owned by the file.
    SectionIterator AddSection(const KXConfigSection& section) {
        return AddSection(section, sections_.end());
    }
    SectionIterator AddSection(const KXConfigSection& section, SectionIterator position);
    // A new empty section of that name.
    SectionIterator AddSection(const KXString& name) { return AddSection(name, sections_.end()); }
    SectionIterator AddSection(const KXString& name, SectionIterator position);

    // Releases the section's counted locks and removes it with its lines; the end position is ignored.
    void DeleteSection(SectionIterator position);
    void DeleteSection(const KXString& name) { DeleteSection(FindSection(name)); }
    void DeleteSection(const KXString& name, SectionIterator start) {
        DeleteSection(FindSection(name, start));
    }

    bool IsSectionPresent(const KXString& name) const;
    // Whether the first section of that name holds the key.
    bool IsLinePresent(const KXString& section, const KXString& key) const;

    // Look-ups in the first section of that name and its first line of that key.
    KXString GetString(const KXString& section, const KXString& key,
                       const KXString& defaultValue) const override;
    int32_t GetLong(const KXString& section, const KXString& key, int32_t defaultValue) const override;
    // True for "1", "yes", "true" and "on" in any case.
    bool GetBool(const KXString& section, const KXString& key, bool defaultValue) const override;

    // The first section of that name, else a new one at the end of the file; in it the first line of
    // that key, else a new one at the end of the section; its value set.
    void SetString(const KXString& section, const KXString& key, const KXString& value);
    // "%ld".
    void SetLong(const KXString& section, const KXString& key, int32_t value);
    // "yes" or "no".
    void SetBool(const KXString& section, const KXString& key, bool value);

private:
    // The first line of that key in the first section of that name; null when either is missing.
    const KXConfigLine* FindLine(const KXString& section, const KXString& key) const;

    // Declared first, so that it outlives the sections whose locks it may still have to release.
    mutable KXCriticalSection lock_;
    std::list<KXConfigSection> sections_;
    KXString fileName_;
};

// A syntax error met by the read operations below; Reload and Load turn it into their failure.
class KXConfigStreamException : public KXException {
public:
    explicit KXConfigStreamException(const char16_t* message);
};

// The read operations replace the item's content (comments, key and value; comments, name and lines;
// all sections); each holds the item's Lock for its whole run. A section is read as its comments and
// header. Reading a file reads until the stream ends.
std::wistream& operator>>(std::wistream& stream, KXConfigComments& comments);
std::wistream& operator>>(std::wistream& stream, KXConfigLine& line);
std::wistream& operator>>(std::wistream& stream, KXConfigSection& section);
std::wistream& operator>>(std::wistream& stream, KXConfigFile& file);
// The write operations write the canonical form, each line ended by LF (which a text-mode file stream
// writes as CR LF).
std::wostream& operator<<(std::wostream& stream, const KXConfigComments& comments);
std::wostream& operator<<(std::wostream& stream, const KXConfigLine& line);
std::wostream& operator<<(std::wostream& stream, const KXConfigSection& section);
std::wostream& operator<<(std::wostream& stream, const KXConfigFile& file);
