// The simple configuration reader and comma-separated values.
//
// KXConfig answers the KXConfigI look-ups straight from an ".ini"-style file without building a tree:
// every look-up reads the open file again from its start, so changes made by others are seen. Its
// syntax is looser than KXConfigFile's: a header is a line beginning with "[" (its name runs up to
// the first "]" or the end of the line), and a key line is split into words at blanks, tabs and "=",
// so that "key=value", "key = value" and "key value" give the same value; the value is the words
// after the key joined by single blanks ("key = two   words" gives "two words", "key=a=b" gives
// "a b"). Lines beginning with ";" are skipped; keys before the first header are never found; a key
// without a value counts as missing. Files are read as ISO-8859-1; the last line needs no line break.
// It never writes, and serves one thread at a time.
//
// KXCommaSeparatedValues builds and takes apart a list of values joined by "," in one string.
#pragma once

#include <cstdint>

#include "KXConfigFile.h"
#include "KXFileStream.h"
#include "KXRefCount.h"
#include "KXString.h"

class KXConfig : public KXCountedImpl<KXConfigI> {
public:
    // No file.
    KXConfig();
    // Keeps the name and opens the file when it exists.
    explicit KXConfig(const KXString& fileName);
    KXConfig(const KXConfig&) = delete;
    KXConfig& operator=(const KXConfig&) = delete;
    ~KXConfig() override;

    // Closes a file already open. A missing file empties the name and gives false; otherwise the name
    // is kept and the result tells whether the file opened.
    bool Open(const KXString& fileName);
    bool IsOpen() const noexcept { return stream_.is_open(); }
    KXString GetFileName() const { return fileName_; }
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    KXString GetString(const KXString& section, const KXString& key,
                       const KXString& defaultValue) const override;
    int32_t GetLong(const KXString& section, const KXString& key, int32_t defaultValue) const override;
    // True for "1", "yes" and "true" in any case; false for every other value found.
    bool GetBool(const KXString& section, const KXString& key, bool defaultValue) const override;

private:
    // The value of the key, or false when it is not found.
    bool Find(const KXString& section, const KXString& key, KXString& value) const;

    KXString fileName_;
    mutable KXFileStream stream_;
};

class KXCommaSeparatedValues {
public:
    KXCommaSeparatedValues() = default;
    // The text is taken as a list already joined.
    explicit KXCommaSeparatedValues(const KXString& text) : text_(text) {}

    // Appends "," unless the text is empty, then the value.
    void Put(const KXString& value);
    // "%d".
    void Put(int value);
    // The text up to the first "," (all of it without one), taken off the text with its ",".
    KXString Get();
    // Get as a decimal number; 0 when it holds none.
    int GetInt() { return Get().AsInt(); }

    const KXString& GetText() const noexcept { return text_; }

private:
    KXString text_;
};
