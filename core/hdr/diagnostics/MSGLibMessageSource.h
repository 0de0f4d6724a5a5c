// Message catalogues: a catalogue is a family of ".LAN" files in one directory, one per language, all
// named "<prefix>.<language>.LAN" (ORVLibMsgFile.enu.LAN). A text is found by its message number.
//
// File layout, all numbers unsigned 32-bit big-endian: a 4-byte header that readers skip, then
// records up to the end of the file, each {id, length, `length` bytes of text in the language's code
// page, no terminator}. The code page is 932 for "jpn", 949 for "kor", 950 for "cht", 936 for "chs"
// and ISO-8859-1 for any other language. The first record of an id wins; a cut record ends the file.
//
// MessageFile chooses the language (with a fall-back to "enu"), reads each language's file once and
// keeps every table it has read. MSGLibMessageSource is the thread-safe message source over one
// MessageFile; every request may ask for its own language.
//
// Languages compare without regard to case, and a file is found without regard to case: a request
// for "FRA" reads ORVLibMsgFile.fra.LAN.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KXError.h"
#include "KXLock.h"
#include "KXMessageSource.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXStringConverter.h"

class KXFile;
class MSGLibMessageSource;

class MessageFile : public KXCountedImpl<KXRefCountI> {
public:
    ~MessageFile() override;
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    const KXString& GetLanguage() const noexcept { return language_; }
    KXString GetFileName() const { return fileName_; }
    void SetFileName(const KXString& fileName) { fileName_ = fileName; }
    bool IsWriting() const noexcept { return writing_; }
    // Whether a table of the current language (compared with regard to case) is loaded.
    bool IsOpen() const;
    // Forgets the current language and file name; loaded tables stay. True when no longer open.
    bool Close();
    // 0 reads the current file into a table (once: a table of that file name is kept), 1 opens it for
    // writing from the start, 2 for appending; true when the current language is then open.
    bool Open(int mode);
    // Selects the language; a language without a file falls back to "enu", and one of three letters
    // to a language of its first two letters. Core errors 2 (empty, or the file does not open), 3 (no
    // file name can be formed) and 4 (its code page is not installed).
    KXErrorID SetLanguage(const KXString& language);
    // The text of that number in the current language; core error 5 (the text stays empty) when the
    // table has none.
    KXErrorID FetchMessage(KXString& text, int32_t id) const;
    // The languages of the loaded tables in loading order (when `loadedOnly` and any is loaded), else
    // those with a file in the directory, in lower case.
    std::vector<KXString> GetAvailableLanguages(bool loadedOnly) const;

    // The file format, shared with the catalogue compiler.
    static constexpr uint32_t kHeaderSize = 4;
    // The code page of a language's texts; 28591 (ISO-8859-1) for most.
    static uint32_t GetCodePage(const KXString& language);
    // Appends a record: the id and the byte count big-endian, then the encoded text.
    static void AppendRecord(std::string& file, int32_t id, const std::string& encodedText);

protected:
    void SetLanguageCode(const KXString& language) { language_ = language; }
    // The path of that language's file as formed from the prefix and the language; empty when no
    // name can be formed. The file on disk may differ from it in case.
    KXString GetMessageFileName(const KXString& language) const;
    using Table = std::map<int32_t, KXString>;
    // Reads the records of an open file into the table.
    bool BuildFileIndex(Table& table, KXFile& file) const;

private:
    friend class MSGLibMessageSource;

    struct LoadedTable {
        KXString language;
        KXString fileName;
        Table table;
    };

    MessageFile(const char16_t* directory, const char16_t* prefix);
    // Writes a message about a failure the library cannot report otherwise.
    static void ReportFailure(const KXString& text);

    KXString fileName_;
    KXString language_;
    bool writing_ = false;
    KXString prefix_;
    KXString directory_;
    KXString substituted_;
    std::vector<LoadedTable> tables_;
    KXSmartPtr<KXStringConverter> converter_;
};

class MSGLibMessageSource : public KXCountedImpl<KXMessageSource> {
public:
    using KXMessageSource::GetText;

    // Selects the language at once when it is given.
    MSGLibMessageSource(const char16_t* directory, const char16_t* prefix, const char16_t* language);
    ~MSGLibMessageSource() override;

    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // The error's text in the context's language; when no catalogue is open, a text that says so.
    KXErrorID AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                       const KXFormatContext& context) const override;
    // Switches to the context's language when it names another one, then reads the message. When no
    // catalogue is open the text stays as it was and the result is core error 6 (or the error of the
    // switch).
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context,
                      KXFormatArgs arguments) const override;
    KXErrorID GetText(KXString& text, int32_t id, const KXFormatContext& context) const override;
    bool IsValid() const override;
    // Null when not valid; else the current language, until the language changes.
    const char16_t* GetDefaultLanguage() const override;
    // Appends the languages with a file in the directory; always success.
    KXErrorID GetAvailableLanguages(std::vector<KXString>& languages) const override;

    // Null when not valid.
    const char16_t* GetMsgPath() const;
    const char16_t* GetFilePrefix() const;
    const char16_t* GetCurrentFileName() const;
    // Forgets every loaded table: the source is not valid until another language is selected.
    void Reload();

private:
    // Switches to the context's language when it names another one.
    KXErrorID FollowContext(const KXFormatContext& context) const;

    mutable KXCriticalSection lock_;
    KXSmartPtr<MessageFile> file_;
};
