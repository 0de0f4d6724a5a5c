/*
 * Writes diagnostic text to three places: a UTF-16 little-endian log file, a wide stream that
 * copies its characters to the console and an optional file, and an event log. A file entry runs
 * from LogArgList through PutDateTime and PutString to WriteUnits, under one lock that the inner
 * steps take again, so lock_ must be reentrant. The dual stream's buffer passes characters and
 * flushes on to its owner, which writes to both targets.
 */
#include "KXLogFile.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "KXLockedCOUT.h"

namespace {

// The units as little-endian bytes.
std::string LittleEndian(const char16_t* units, size_t n) {
    std::string bytes;
    bytes.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // Low byte first, whatever the machine's byte order: the unit 0x20AC goes out as AC 20.
        bytes += static_cast<char>(units[i] & 0xFF);
        bytes += static_cast<char>(units[i] >> 8);
    }
    return bytes;
}

KXString Formatted(const char16_t* format, KXFormatArgs arguments, uint32_t limit) {
    KXString message;
    message.Format(format ? format : u"", arguments);
    if (message.Length() > limit) {
        message = message.SubStr(0, limit);
    }
    return message;
}

}  // namespace

KXLogFile::~KXLogFile() {
    Close();
}

// OPEN_ALWAYS keeps what an existing file holds, and the seek to the end makes new entries follow
// it. The result is true when both steps succeed.
bool KXLogFile::Open(const char16_t* fileName) {
    const CriticalSectionScope scope(&lock_);
    return file_.Open(fileName ? fileName : u"", KXFile::GENERIC_WRITE, KXFile::FILE_SHARE_READ,
                      KXFile::OPEN_ALWAYS, KXFile::FILE_ATTRIBUTE_NORMAL) &&
           file_.Seek(KXFile::kEnd, 0);
}

void KXLogFile::Close() {
    const CriticalSectionScope scope(&lock_);
    file_.Close();
}

void KXLogFile::Flush() {
    const CriticalSectionScope scope(&lock_);
    file_.Flush();
}

bool KXLogFile::GetAutoFlush() const {
    const CriticalSectionScope scope(&lock_);
    return autoFlush_;
}

void KXLogFile::SetAutoFlush(bool autoFlush) {
    const CriticalSectionScope scope(&lock_);
    autoFlush_ = autoFlush;
}

void KXLogFile::PutDateTime() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char prefix[64];
    // tm_year counts from 1900 and tm_mon from 0, so the values 124 and 2 start the prefix with
    // 202403.
    std::snprintf(prefix, sizeof prefix, "%04d%02d%02d %02d%02d%02d> ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::u16string units(prefix, prefix + std::char_traits<char>::length(prefix));
    PutString(units.c_str());
}

// Takes no lock of its own; PutString holds lock_ when it calls.
void KXLogFile::WriteUnits(const char16_t* units, size_t n) {
    if (n > 0) {
        const std::string bytes = LittleEndian(units, n);
        file_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

void KXLogFile::PutString(const char16_t* text) {
    const CriticalSectionScope scope(&lock_);
    if (!file_.IsOpen() || !text) {
        return;
    }
    // One write per call, so that readers never see half an entry's piece.
    std::u16string out;
    for (const char16_t* p = text; *p; ++p) {
        // A newline ends the line when it is the last unit; one further in becomes '~', so that an
        // entry stays on one line: "a\nb\n" is written as "a~b\r\n".
        if (*p != u'\n') {
            out += *p;
        } else if (p[1] == 0) {
            out += u"\r\n";
        } else {
            out += u'~';
        }
    }
    WriteUnits(out.data(), out.size());
}

void KXLogFile::LogArgList(const char16_t* format, KXFormatArgs arguments) {
    // Held over both writes, so that no other thread's text gets between the date and its message.
    const CriticalSectionScope scope(&lock_);
    if (!file_.IsOpen()) {
        return;
    }
    // One unit is kept back for the newline that may be added below.
    KXString message = Formatted(format, arguments, kMaxMessage - 1);
    const KXString formatText(format ? format : u"");
    // IsNull is tested first because the index Length() - 1 needs at least one unit.
    if (!formatText.IsNull() && formatText[formatText.Length() - 1] != u'\n') {
        message += u'\n';
    }
    PutDateTime();
    PutString(message.c_str());
    if (autoFlush_) {
        file_.Flush();
    }
}

KXDualLogStreamBuf::int_type KXDualLogStreamBuf::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()) && owner_) {
        owner_->OnChar(traits_type::to_char_type(c));
    }
    // not_eof turns an eof argument into another value, since returning eof would tell the stream
    // that the write failed.
    return traits_type::not_eof(c);
}

int KXDualLogStreamBuf::sync() {
    if (owner_) {
        owner_->OnEOL();
    }
    return 0;
}

// The base is built before buffer_ exists, so it starts with a null buffer and is in a bad state
// until rdbuf sets the real one and clears it.
KXDualLogStream::KXDualLogStream() : std::wostream(nullptr), buffer_(std::make_unique<KXDualLogStreamBuf>()) {
    buffer_->SetOwner(this);
    rdbuf(buffer_.get());
}

KXDualLogStream::KXDualLogStream(const KXString& fileName) : KXDualLogStream() {
    if (fileName.IsNull()) {
        return;
    }
    file_ = std::make_unique<KXOFileStream>(fileName, std::ios::out | std::ios::trunc, true);
    good_ = file_->is_open();
    // A file that failed to open is dropped, and the stream goes on with the console alone.
    if (!good_) {
        file_.reset();
    }
}

KXDualLogStream::~KXDualLogStream() {
    // The base class outlives buffer_, so it must let go of the buffer first.
    rdbuf(nullptr);
    file_.reset();
}

void KXDualLogStream::OnChar(wchar_t c) {
    if (file_) {
        file_->put(c);
    }
    KXConsoleOut().put(c);
}

void KXDualLogStream::OnEOL() {
    if (file_) {
        file_->flush();
    }
    KXConsoleOut().flush();
}

KXEventLog::KXEventLog(const char16_t* sourceName)
    : source_(orvwin::RegisterEventSourceW(nullptr, sourceName)) {}

KXEventLog::~KXEventLog() {
    if (source_) {
        orvwin::DeregisterEventSource(source_);
    }
}

int KXEventLog::Report(uint32_t dataSize, const void* rawData, const char16_t* format,
                       KXFormatArgs arguments) {
    if (!source_) {
        return 0;
    }
    const KXString message = Formatted(format, arguments, 2047);
    // Points into message, which must live until ReportEventW returns.
    const char16_t* strings[] = {message.c_str()};
    return orvwin::ReportEventW(source_, orvwin::EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1,
                                rawData ? dataSize : 0, strings, rawData)
               ? 1
               : 0;
}
