/*
 * Keeps a map from a source key's CRC to an object CRC and a list of target key CRCs, in a file
 * with a ".sum" check file beside it. Load puts the file's records into sorted columns or an
 * index, which Locate searches for the lookups. Record and Remove mark a loaded record gone and
 * append changes to a buffer, which spills as sorted runs into a scratch file. Merge joins loaded
 * records, runs and buffer by key, the newest winning, for Save and Entries. Lookups see loaded
 * records only, not those made since. Check, called after Load, compares file, check file and
 * owner.
 */
#include "engine/ORVCrcFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "util/ORVCrc64.h"

namespace {

// Little-endian words written where `out` points; answers the place after them.
char* PutU32(char* out, uint32_t value) {
    // Shifts fix the byte order whatever the host's is: 0x01020304 is written as 04 03 02 01.
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>((value >> 8) & 0xFF);
    out[2] = static_cast<char>((value >> 16) & 0xFF);
    out[3] = static_cast<char>((value >> 24) & 0xFF);
    return out + 4;
}

char* PutU64(char* out, uint64_t value) {
    // The low half goes first, so the eight bytes together are little-endian too; GetU64 reads the
    // halves in the same order.
    return PutU32(PutU32(out, static_cast<uint32_t>(value)), static_cast<uint32_t>(value >> 32));
}

// Sorts by the key that `keyOf` gives; the keys are distinct. Keys are CRCs, spread evenly: the items
// are first spread into buckets by their keys' high bits, each of a few items that then sort in cache,
// instead of a sort whose passes each go over all of them.
uint32_t GetU32(const unsigned char* bytes) {
    // Byte by byte, so the record may start at an address that is not aligned: a header's 64-bit
    // words lie wherever the previous record ended.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t GetU64(const unsigned char* bytes) {
    return static_cast<uint64_t>(GetU32(bytes)) | static_cast<uint64_t>(GetU32(bytes + 4)) << 32;
}

KXString Utf8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

// A warning and not a failure: Load keeps the records it read before `offset`, and the caller goes
// on with them.
ORVStatus LoadWarning(const KXString& path, uint64_t offset, const char* reason) {
    return ORVWarningText(__FILE__, __LINE__, ORVStatusNumber::FreeText,
                          u"The CRC file %s is damaged at byte %s (%s); the rest of it is ignored and its "
                          u"objects are met as changed.",
                          path, Utf8(std::to_string(offset)), Utf8(reason));
}

ORVStatus SaveWarning(const KXString& path, int error) {
    return ORVWarningText(__FILE__, __LINE__, ORVStatusNumber::FreeText,
                          u"The CRC file %s could not be written (%s).", path, Utf8(std::strerror(error)));
}

class InFile {
public:
    // Without blocking, so that a path naming a pipe cannot hang the transfer.
    explicit InFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // close may change errno, yet Load reports errno when there is no stream, so the error of
        // fdopen is put back after the descriptor is closed.
        if (fd >= 0 && !(file_ = fdopen(fd, "rb"))) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        if (file_) {
            // A file of many records is read in large blocks (a buffer of the stream's own would keep
            // its default size).
            buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
            // Has to come before the first read of the stream.
            setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
        }
    }
    ~InFile() {
        if (file_) {
            std::fclose(file_);
        }
    }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    std::FILE* Get() const noexcept { return file_; }
    // The file is this thread's own: no lock per record.
    bool Read(void* bytes, size_t length) { return fread_unlocked(bytes, 1, length, file_) == length; }

private:
    static constexpr size_t kBufferSize = size_t{1} << 20;
    std::unique_ptr<char[]> buffer_;  // outlives the stream, which the destructor closes first
    std::FILE* file_ = nullptr;
};

// A name of its own beside the target, so that the rename stays within one file system.
int CreateTemporary(const std::string& target, std::string& temporary) {
    // Shared by all threads, so two saves at once in one process get different names; the process
    // id keeps those of different processes apart.
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target + ".tmp-" + std::to_string(static_cast<long long>(getpid())) + "-" +
                    std::to_string(serial.fetch_add(1));
        // O_EXCL makes an existing name fail with EEXIST, which is tried again under the next
        // number. Another error would meet the next name as well and is handed back at once, with
        // errno still set for the caller.
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes what `write` puts into a temporary file beside `target` and renames it over `target`, so that
// a failed write leaves the previous file whole; a file rewritten keeps the permissions it had, as when
// it was overwritten in place. `write(out)` answers 0 or an errno; so does this.
template <class Write>
int ReplaceFile(const std::string& target, Write&& write) {
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        return errno;
    }
    struct stat status;
    if (stat(target.c_str(), &status) == 0) {
        // The new file was created with 0666 less the umask; the old file's mode bits replace that
        // before the content is written. With no old file, stat fails and the default stays.
        fchmod(fd, status.st_mode & 07777);
    }
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return error;
    }
    constexpr size_t kBufferSize = size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    setvbuf(out, buffer.get(), _IOFBF, kBufferSize);
    // Cleared so that a failure that sets no errno is told from a leftover value; the checks below
    // turn a zero into EIO, since 0 would mean success.
    errno = 0;
    int error = write(out);
    // fflush hands the stream's buffer to the system and fsync waits for the disk. Both come
    // before the rename, or a crash could leave the target's name on a file whose bytes never
    // arrived.
    if (error == 0 && (std::fflush(out) != 0 || fsync(fd) != 0)) {
        error = errno != 0 ? errno : EIO;
    }
    // Closed on failure as well, and before `buffer` goes out of scope, because the stream uses
    // that memory until then. An earlier error is kept over one from closing.
    if (std::fclose(out) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        // Also reached when the rename failed: the temporary name is removed and the target is
        // still the previous file.
        unlink(temporary.c_str());
    }
    return error;
}

// The folder a path's file lies in.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b.crc" gives "a", "/b.crc" gives "/", and a bare "b.crc" gives ".", so that the answer
    // can be opened as a folder in each case.
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The process id of a temporary file CreateTemporary made for `name` ("<name>.tmp-<pid>-<n>"), or 0.
pid_t TemporaryOwner(std::string_view file, std::string_view name) {
    const std::string_view prefix = ".tmp-";
    if (!file.starts_with(name) || !file.substr(name.size()).starts_with(prefix)) {
        return 0;
    }
    file.remove_prefix(name.size() + prefix.size());
    const size_t dash = file.find('-');
    // What is left must be digits, one dash, digits: "x.crc.tmp-1234-7" leaves "1234-7" and gives
    // 1234, while "-7", "1234-" and "12a-7" give 0. At most nine digits are taken, so the number
    // fits a 32-bit process id.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == file.size() ||
        file.find_first_not_of("0123456789") != dash ||
        file.substr(dash + 1).find_first_not_of("0123456789") != std::string_view::npos || dash > 9) {
        return 0;
    }
    return static_cast<pid_t>(std::atol(std::string(file.substr(0, dash)).c_str()));
}

// Removes the temporary files of the file and of its check file that saves killed before their rename
// left behind: those of processes that no longer run.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string sum = name + ".sum";
    DIR* directory = opendir(folder.c_str());
    if (!directory) {
        return;
    }
    while (const dirent* entry = readdir(directory)) {
        const std::string_view file = entry->d_name;
        pid_t owner = TemporaryOwner(file, name);
        if (owner == 0) {
            owner = TemporaryOwner(file, sum);
        }
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it
        // gone; EPERM means it runs under another user, and its file stays. This process's own
        // files stay too, as another thread may be saving. An owner of 0 must not reach kill,
        // which would take it for the process group.
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) {
            unlinkat(dirfd(directory), entry->d_name, 0);
        }
    }
    closedir(directory);
}

// A class name in a line of the check file: "%", CR and LF as "%XX".
std::string Escaped(const KXString& name) {
    // The check file holds one value per line, so a raw line break in a name would split its line;
    // "%" is escaped as well to keep the form reversible. "a%b" becomes "a%25b" and a line feed
    // "%0A".
    std::string text;
    for (const char c : name.AsUTF8()) {
        if (c == '%' || c == '\n' || c == '\r') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += '%';
            text += kHex[static_cast<unsigned char>(c) >> 4];
            text += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

// The reverse of Escaped; nullopt when a "%" is not followed by two hex digits.
std::optional<KXString> Unescaped(std::string_view text) {
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        unsigned value = 0;
        // Two characters must follow the "%": in "ab%2" it stands at 2, and 2 + 2 reaches the size
        // 4, so the text is refused. from_chars must also use up both characters, which refuses
        // "%2G", where it stops after the 2.
        if (at + 2 >= text.size() + 0 || std::from_chars(text.data() + at + 1, text.data() + at + 3, value, 16).ptr !=
                                             text.data() + at + 3) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
        at += 2;
    }
    return Utf8(bytes);
}

// FromText compares this whole line, so a changed text makes check files written before unreadable
// to Load, and Check then distrusts their CRC files.
constexpr char kSealHeader[] = "ORV CRC check file 1";
// A check file is a few lines; anything longer is not one.
constexpr size_t kLongestSeal = 1 << 16;

std::string SealPath(const std::string& path) {
    return path + ".sum";
}

}  // namespace

namespace {

size_t RecordSize(std::span<const uint64_t> targets) {
    return ORVCrcFile::kHeaderSize + targets.size() * ORVCrcFile::kTargetSize;
}

// One record's file form, written where `out` points, RecordSize bytes; answers the place after it.
char* PutRecord(char* out, uint64_t sourceKeyCrc, uint64_t objectCrc, std::span<const uint64_t> targets) {
    // A record is the key (8 bytes), the object CRC (8), the target count (4) and then 8 bytes per
    // target, without padding: three targets make 20 + 24 = 44 bytes. Load, IndexPrefix, LengthOf
    // and Merge all rely on this layout, with the count at byte 16.
    out = PutU64(PutU64(out, sourceKeyCrc), objectCrc);
    out = PutU32(out, static_cast<uint32_t>(targets.size()));
    for (const uint64_t target : targets) {
        out = PutU64(out, target);
    }
    return out;
}

}  // namespace

void ORVCrcFile::AppendRecord(std::string& bytes, uint64_t sourceKeyCrc, const ORVCrcRecord& record) {
    const size_t at = bytes.size();
    bytes.resize(at + RecordSize(record.targetKeyCrcs));
    PutRecord(bytes.data() + at, sourceKeyCrc, record.objectCrc, record.targetKeyCrcs);
}


namespace {

// The count of a removal among the records made: no stored record has it.
constexpr uint32_t kRemoved = 0xFFFFFFFF;

// The length of the record whose file form starts at `header`.
size_t LengthOf(const char* header) {
    // A removal carries the count 0xFFFFFFFF but no targets. Taken as a number, it would claim
    // some 32 GB of them.
    const uint32_t count = GetU32(reinterpret_cast<const unsigned char*>(header) + 16);
    return ORVCrcFile::kHeaderSize + (count == kRemoved ? 0 : size_t{count} * ORVCrcFile::kTargetSize);
}

// Reads up to `length` bytes at `offset`, fewer only at the file's end; answers 0 or an errno.
int ReadAt(int fd, char* bytes, size_t length, uint64_t offset, size_t& got) {
    got = 0;
    while (got < length) {
        // pread leaves the descriptor's file position alone, so Load can go on reading its stream
        // after IndexPrefix has read through the same descriptor. It may return less than asked,
        // hence the loop.
        const ssize_t read = pread(fd, bytes + got, length - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return errno;
        }
        // The file's end is no error here; the caller compares `got` with what it needs.
        if (read == 0) {
            break;
        }
        got += static_cast<size_t>(read);
    }
    return 0;
}

// Reads a file at offsets that mostly rise through a window of its bytes, a read per window, never
// beyond `limit`.
class WindowReader {
public:
    WindowReader(int fd, size_t size, uint64_t limit) : fd_(fd), size_(size), limit_(limit) {}

    // The bytes [offset, offset + length), valid until the next call; null when the file does not hold
    // them, with Error saying why.
    const char* Bytes(uint64_t offset, size_t length) {
        // A request wholly inside the window costs no read. The first call falls through, as the
        // window starts out empty.
        if (offset < start_ || offset + length > start_ + filled_) {
            if (offset < start_) {
                // Read out of order (a file this system did not write): a window would be read per record.
                size_ = 0;
            }
            const uint64_t left = limit_ > offset ? limit_ - offset : 0;
            // At least the requested bytes, otherwise a full window cut at the limit: with 100
            // bytes left before the limit, a request of 20 reads 100.
            window_.resize(std::max(length, static_cast<size_t>(std::min<uint64_t>(size_, left))));
            size_t got = 0;
            if ((error_ = ReadAt(fd_, window_.data(), window_.size(), offset, got)) != 0) {
                return nullptr;
            }
            start_ = offset;
            filled_ = got;
            if (length > got) {
                // Cut short since it was read.
                error_ = EIO;
                return nullptr;
            }
        }
        return window_.data() + (offset - start_);
    }
    int Error() const noexcept { return error_; }

private:
    int fd_;
    size_t size_;
    uint64_t limit_;
    std::vector<char> window_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    int error_ = 0;
};

// An unnamed file in the folder, gone with its last descriptor however the process ends.
int OpenSpill(const std::string& folder) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are how a file system or kernel without O_TMPFILE answers. Others, such
    // as a missing folder or no permission, would meet the named file too and go back to the
    // caller in errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.orv-crc-spill-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        unlink(name.c_str());
    }
    return fd;
}

std::string DefaultSpillFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one are treated alike.
    return folder && *folder ? folder : "/tmp";
}

bool WriteAll(int fd, const char* bytes, size_t length, uint64_t offset);

// Writes records at the end of the spill file in blocks.
class SpillWriter {
public:
    // Writing starts at `offset`, the end of the runs already there. Written() counts only bytes
    // handed to the file, so it is the run's length only after a successful Flush.
    SpillWriter(int fd, uint64_t offset) : fd_(fd), offset_(offset) { block_.reserve(kBlock); }

    bool Put(const char* bytes, size_t length) {
        // Also true for a record larger than a whole block, so what was collected before it is
        // written first and the records keep their order.
        if (block_.size() + length > kBlock && !Flush()) {
            return false;
        }
        // Too large for the block: written directly, past the buffer that was just flushed empty.
        if (length > kBlock) {
            if (!WriteAll(fd_, bytes, length, offset_ + written_)) {
                return false;
            }
            written_ += length;
            return true;
        }
        block_.insert(block_.end(), bytes, bytes + length);
        return true;
    }
    bool Flush() {
        if (!WriteAll(fd_, block_.data(), block_.size(), offset_ + written_)) {
            return false;
        }
        written_ += block_.size();
        block_.clear();
        return true;
    }
    uint64_t Written() const noexcept { return written_; }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    int fd_;
    uint64_t offset_;
    uint64_t written_ = 0;
    std::vector<char> block_;
};

bool WriteAll(int fd, const char* bytes, size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t written = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // The callers keep errno as the spill error, where 0 means none, so a write that
                // made no progress must leave a real number there.
                errno = ENOSPC;
            }
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

ORVCrcFile::Fd& ORVCrcFile::Fd::operator=(Fd&& other) noexcept {
    // Without this check, assigning a descriptor to itself would close it and then go on holding
    // the closed number.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        // The source gives up its number, so exactly one of the two closes it.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ORVCrcFile::Fd::~Fd() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

ORVCrcFile::ORVCrcFile(ORVCrcFile&& other) noexcept = default;
ORVCrcFile& ORVCrcFile::operator=(ORVCrcFile&& other) noexcept = default;
ORVCrcFile::~ORVCrcFile() = default;

// Reads the file once from start to end, checking the layout and summing the bytes, and keeps key,
// object CRC and count in memory; the targets stay in the file, whose descriptor is held open.
// Damage ends the reading with a warning and the records before it remain. What the bytes and the
// check file said goes into lastLoad_ for Check to judge later.
ORVStatus ORVCrcFile::Load(const KXString& path) {
    if (!Empty()) {
        // The loaded records go over the entries the map holds, which are merged into memory first: a
        // caller's own map, not a transfer's.
        std::vector<Entry> held = Entries();
        Clear();
        const ORVStatus loaded = Load(path);
        for (auto& [key, record] : held) {
            // The file's record wins over a held one with the same key. Locate sees loaded records
            // only, but the held entries have distinct keys, so none of them can meet another
            // here.
            if (!Locate(key)) {
                Record(key, std::move(record));
            }
        }
        // The map may now hold more than the file does, so Save must not take the file for up to
        // date.
        loaded_.reset();
        return loaded;
    }
    Clear();
    InFile in(path.AsUTF8());
    if (!in.Get()) {
        // No file yet is the normal first run: an empty map without a warning. lastLoad_.path
        // stays unset, and Check has nothing to object to.
        return errno == ENOENT ? ORVStatus() : LoadWarning(path, 0, std::strerror(errno));
    }
    // Set before the checks below, so that a load that stops at one of them is still refused by
    // Check, as lastLoad_ then holds no seal.
    lastLoad_.path = path;
    struct stat status;
    // Asked of the open descriptor and not of the path, so the answer and the size belong to the
    // file that is being read.
    if (fstat(fileno(in.Get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        return LoadWarning(path, 0, "not a regular file");
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // An index entry packs a record's offset and count into one 64-bit word; an offset that needs
    // more than the bits above kOffsetShift would lose its top.
    if (size >> (64 - kOffsetShift) != 0) {
        return LoadWarning(path, 0, "larger than a CRC file can be");
    }
    ORVStatus result;
    std::vector<unsigned char> targets;
    uint64_t offset = 0;
    ORVCrc64 bytesCrc;
    // Whether the keys come in ascending order, as Save writes them: then the records go into columns,
    // else into an index.
    bool inOrder = true;
    uint64_t previousKey = 0;
    size_t records = 0;
    // The most records the file can hold; pages never filled take no memory (and a shrink would copy
    // the columns).
    const size_t most = static_cast<size_t>(size / kHeaderSize);
    keys_.reserve(most);
    objectCrcs_.reserve(most);
    // Fewer bytes than a header at the end stop the loop without a warning. `offset` then falls
    // short of `size`, so readWhole becomes false and Check refuses the file.
    while (size - offset >= kHeaderSize) {
        unsigned char header[kHeaderSize];
        if (!in.Read(header, sizeof(header))) {
            result = LoadWarning(path, offset, "read failed");
            break;
        }
        const uint32_t count = GetU32(header + 16);
        if (count > kMaxTargets) {
            result = LoadWarning(path, offset, "more than 65535 target CRCs");
            break;
        }
        const uint64_t left = size - offset - kHeaderSize;
        // Compared before the buffer is sized, so a damaged count cannot ask for more memory than
        // the file has bytes. A count of 3 with 16 bytes left is damage, since it needs 24.
        if (static_cast<uint64_t>(count) * kTargetSize > left) {
            result = LoadWarning(path, offset, "more target CRCs than the file holds");
            break;
        }
        // The targets are checked with the rest of the bytes and read again when they are asked for.
        targets.resize(static_cast<size_t>(count) * kTargetSize);
        if (count > 0 && !in.Read(targets.data(), targets.size())) {
            result = LoadWarning(path, offset, "read failed");
            break;
        }
        // Summed only once the record is in memory whole, so the CRC covers the same bytes that
        // `offset` counts. Save sums the same form when it writes.
        bytesCrc.Update(header, sizeof(header));
        bytesCrc.Update(targets.data(), targets.size());
        const uint64_t key = GetU64(header);
        // The first record has no predecessor. An equal key counts as out of order too, since a
        // repeated key needs the index's sort to find its last record.
        if (inOrder && offset != 0 && key <= previousKey) {
            inOrder = false;
            keys_ = {};
            objectCrcs_ = {};
            counts_ = {};
            blockOffsets_ = {};
            index_.reserve(most);
            // The columns hold no offsets per record, so the records before this one are read
            // again to build their index entries; this one is added just below.
            if (const int error = IndexPrefix(fileno(in.Get()), offset); error != 0) {
                result = LoadWarning(path, offset, std::strerror(error));
                break;
            }
        }
        previousKey = key;
        if (!inOrder) {
            // The offset stands above the count in one word, so entries of one key sorted by that
            // word are in file order.
            index_.push_back({key, GetU64(header + 8), offset << kOffsetShift | count});
        } else {
            keys_.push_back(key);
            objectCrcs_.push_back(GetU64(header + 8));
            // One offset per block of kBlockRecords records is enough; OffsetOf adds up the counts
            // from there.
            if (records % kBlockRecords == 0) {
                blockOffsets_.push_back(offset);
            }
            // The counts take room from the first record that names targets on.
            if (count > 0 && counts_.capacity() == 0) {
                counts_.reserve(most);
                counts_.assign(records, 0);
            }
            if (counts_.capacity() != 0) {
                counts_.push_back(static_cast<uint16_t>(count));
            }
        }
        ++records;
        offset += kHeaderSize + static_cast<uint64_t>(count) * kTargetSize;
    }
    lastLoad_.read.length = offset;
    lastLoad_.read.records = records;
    lastLoad_.read.crc = bytesCrc.GetValue();
    // Needs both a reading without a warning and no bytes left over.
    lastLoad_.readWhole = result.IsOk() && offset == size;
    lastLoad_.sealed = ReadSeal(path.AsUTF8());
    if (!inOrder) {
        // A file this system did not write: where a key comes twice, its last record holds.
        std::sort(index_.begin(), index_.end(), [](const Indexed& a, const Indexed& b) {
            return a.key != b.key ? a.key < b.key : a.place < b.place;
        });
        size_t kept = 0;
        for (size_t i = 0; i < index_.size(); ++i) {
            // An entry is kept only when the next one has another key, which is the last record of
            // its key in file order.
            if (i + 1 == index_.size() || index_[i + 1].key != index_[i].key) {
                index_[kept++] = index_[i];
            }
        }
        index_.resize(kept);
    }
    if (records > 0) {
        // A second descriptor, because `in` closes its own on return. It stays on this very file
        // even after a save renames a new one over the path, so offsets taken here remain good for
        // TargetKeyCrcs and Merge.
        loadedFd_ = Fd(fcntl(fileno(in.Get()), F_DUPFD_CLOEXEC, 0));
        if (!loadedFd_) {
            const int error = errno;
            Clear();
            return LoadWarning(path, 0, std::strerror(error));
        }
    }
    columns_ = inOrder;
    if (columns_) {
        // One bit per record, rounded up to whole words: 65 records take two.
        goneBits_.assign((records + 63) / 64, 0);
        live_ = records;
        MakeBuckets(keys_.size(), [&](size_t at) { return keys_[at]; });
    } else {
        live_ = index_.size();
        MakeBuckets(index_.size(), [&](size_t at) { return index_[at].key; });
    }
    // Only a sorted file that matches its check file can stand in for what Save would write; then
    // its identity is kept, so that IsLoadedFile can spare the rewriting.
    if (inOrder && lastLoad_.readWhole && lastLoad_.sealed && lastLoad_.sealed->Describes(lastLoad_.read)) {
        loaded_ = LoadedFile{path.AsUTF8(), status.st_dev, status.st_ino, status.st_size,
                             status.st_mtim, status.st_ctim, *lastLoad_.sealed};
    }
    return result;
}

// Makes index entries for the records in [0, end), which Load has already checked, so the counts
// are used here without testing them again. Answers 0 or an errno.
int ORVCrcFile::IndexPrefix(int fd, uint64_t end) {
    index_.clear();
    WindowReader reader(fd, size_t{256} << 10, end);
    for (uint64_t at = 0; at < end;) {
        const char* header = reader.Bytes(at, kHeaderSize);
        if (!header) {
            return reader.Error() != 0 ? reader.Error() : EIO;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(header);
        const uint32_t count = GetU32(bytes + 16);
        index_.push_back({GetU64(bytes), GetU64(bytes + 8), at << kOffsetShift | count});
        at += kHeaderSize + static_cast<uint64_t>(count) * kTargetSize;
    }
    return 0;
}

// Builds a table from a key's high bits to the first position with those bits, so a search covers
// one bucket instead of the whole array. `keyAt` must give ascending keys. Too few keys leave the
// table empty, as do more than its 32-bit positions can number; Locate then searches everything.
template <class KeyAt>
void ORVCrcFile::MakeBuckets(size_t count, KeyAt keyAt) {
    buckets_.clear();
    bucketShift_ = 64;
    // A bucket of some four keys: CRCs spread evenly over their range.
    if (count < 64 || count >= std::numeric_limits<uint32_t>::max()) {
        return;
    }
    // The number of buckets is a power of two: 1000 keys give 1000 / 4 = 250, a bit width of 8, so
    // 7 bits, a shift of 57 and 128 buckets of about 8 keys. The cap of 26 bits bounds the table's
    // memory.
    const int bits = std::min(26, static_cast<int>(std::bit_width(count / 4)) - 1);
    bucketShift_ = 64 - bits;
    // One entry more than there are buckets: the end of a bucket is read as the start of the next,
    // and the last one needs an end as well.
    buckets_.resize((size_t{1} << bits) + 1);
    size_t at = 0;
    for (size_t bucket = 0; bucket + 1 < buckets_.size(); ++bucket) {
        // An empty bucket gets the same start as the one after it, which makes its range empty.
        buckets_[bucket] = static_cast<uint32_t>(at);
        while (at < count && (keyAt(at) >> bucketShift_) == bucket) {
            ++at;
        }
    }
    buckets_.back() = static_cast<uint32_t>(count);
}

// Finds a live loaded record by key. Records made since the load are not looked at: Record marks
// the loaded one gone, so a replaced key answers nullopt here, and so does one added since.
std::optional<ORVCrcFile::Hit> ORVCrcFile::Locate(uint64_t key) const noexcept {
    if (columns_) {
        return LocateInColumns(key);
    }
    auto first = index_.begin();
    auto last = index_.end();
    if (!buckets_.empty()) {
        const size_t bucket = static_cast<size_t>(key >> bucketShift_);
        last = first + buckets_[bucket + 1];
        first += buckets_[bucket];
    }
    const auto found =
        std::lower_bound(first, last, key, [](const Indexed& entry, uint64_t k) { return entry.key < k; });
    if (found == last || found->key != key || (found->place & kGone) != 0) {
        return std::nullopt;
    }
    // The entry's word is taken apart again: the count in the low 16 bits, the offset above
    // kOffsetShift, with the gone mark outside both.
    return Hit{static_cast<size_t>(found - index_.begin()), found->objectCrc, found->place >> kOffsetShift,
               static_cast<uint32_t>(found->place & 0xFFFF)};
}

std::optional<ORVCrcFile::Hit> ORVCrcFile::LocateInColumns(uint64_t key) const noexcept {
    auto first = keys_.begin();
    auto last = keys_.end();
    if (!buckets_.empty()) {
        const size_t bucket = static_cast<size_t>(key >> bucketShift_);
        last = first + buckets_[bucket + 1];
        first += buckets_[bucket];
    }
    const auto found = std::lower_bound(first, last, key);
    if (found == last || *found != key) {
        return std::nullopt;
    }
    const auto at = static_cast<size_t>(found - keys_.begin());
    // The key stays in the column after a removal, because positions are shared by all the columns
    // and OffsetOf; only its bit says that it is gone.
    if ((goneBits_[at / 64] >> (at % 64) & 1) != 0) {
        return std::nullopt;
    }
    return Hit{at, objectCrcs_[at], OffsetOf(at), counts_.empty() ? 0u : counts_[at]};
}

uint64_t ORVCrcFile::OffsetOf(size_t at) const noexcept {
    // No record has targets, so all have header length and the offset is a plain product: record
    // 10 starts at 10 * 20 = 200.
    if (counts_.empty()) {
        return uint64_t{at} * kHeaderSize;
    }
    uint64_t offset = blockOffsets_[at / kBlockRecords];
    // Walks from the block's first record: for the fourth record of a block, three lengths are
    // added to the block's offset. Gone records count too, as their bytes are still in the file.
    for (size_t before = at - at % kBlockRecords; before < at; ++before) {
        offset += kHeaderSize + uint64_t{counts_[before]} * kTargetSize;
    }
    return offset;
}

// Takes a hit fresh from Locate, which skips gone records. Marking one twice would count live_
// down twice and upset Empty.
void ORVCrcFile::MarkGone(const Hit& hit) noexcept {
    if (columns_) {
        goneBits_[hit.at / 64] |= uint64_t{1} << (hit.at % 64);
    } else {
        index_[hit.at].place |= kGone;
    }
    --live_;
}

std::optional<ORVCrcFile::Seal> ORVCrcFile::ReadSeal(const std::string& path) {
    InFile in(SealPath(path));
    if (!in.Get()) {
        return std::nullopt;
    }
    // One byte more than allowed is asked for, so that a file that is too long shows itself
    // without being read to its end.
    std::string text(kLongestSeal + 1, '\0');
    const size_t read = std::fread(text.data(), 1, text.size(), in.Get());
    if (read > kLongestSeal) {
        return std::nullopt;
    }
    text.resize(read);
    return Seal::FromText(text);
}

// The lines and their order are what FromText expects, so the two must change together. The CRC is
// padded to 16 hex digits.
std::string ORVCrcFile::Seal::Text() const {
    char crcText[17];
    std::snprintf(crcText, sizeof crcText, "%016llX", static_cast<unsigned long long>(crc));
    return std::string(kSealHeader) + "\nlength=" + std::to_string(length) + "\nrecords=" + std::to_string(records) +
           "\ncrc64=" + crcText + "\nsource=" + Escaped(owner.sourceClass) + "\ntarget=" +
           Escaped(owner.targetClass) + "\ndeletemode=" + std::to_string(owner.deleteMode) + "\n";
}

std::optional<ORVCrcFile::Seal> ORVCrcFile::Seal::FromText(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        // Each line, the last included, must end in a line feed, so a text cut off in the middle
        // of its last number is not taken for a shorter number.
        if (end == std::string_view::npos) {
            return std::nullopt;  // cut short
        }
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    static constexpr std::string_view kKeys[] = {"length=", "records=", "crc64=", "source=", "target=", "deletemode="};
    // Exactly the header and one line per key, in the order of kKeys; extra, missing or reordered
    // lines refuse the whole text.
    if (lines.size() != 1 + std::size(kKeys) || lines[0] != kSealHeader) {
        return std::nullopt;
    }
    std::string_view values[std::size(kKeys)];
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        if (!lines[k + 1].starts_with(kKeys[k])) {
            return std::nullopt;
        }
        values[k] = lines[k + 1].substr(kKeys[k].size());
    }
    // The number must fill the value to its end: "12x" and an empty value are refused.
    const auto number = [](std::string_view digits, int base, auto& out) {
        return !digits.empty() &&
               std::from_chars(digits.data(), digits.data() + digits.size(), out, base).ptr == digits.data() + digits.size();
    };
    Seal seal;
    const std::optional<KXString> source = Unescaped(values[3]);
    const std::optional<KXString> target = Unescaped(values[4]);
    if (!number(values[0], 10, seal.length) || !number(values[1], 10, seal.records) ||
        !number(values[2], 16, seal.crc) || !source || !target || !number(values[5], 10, seal.owner.deleteMode)) {
        return std::nullopt;
    }
    seal.owner.sourceClass = *source;
    seal.owner.targetClass = *target;
    return seal;
}

namespace {

// Stricter than Check: any difference in the delete mode counts, because the mode is written into
// the check file and a skipped save would leave the old one there.
bool SameOwner(const ORVCrcFileOwner& a, const ORVCrcFileOwner& b) {
    return a.sourceClass == b.sourceClass && a.targetClass == b.targetClass && a.deleteMode == b.deleteMode;
}

ORVStatus Distrusted(const KXString& path, const KXString& why) {
    return ORVWarningText(__FILE__, __LINE__, ORVStatusNumber::FreeText,
                          u"The CRC file %s cannot be trusted: %s. Every row is read, no target is deleted on "
                          u"its word, and the file is written anew.",
                          path, why);
}

}  // namespace

// Judges the last Load from the broadest doubt to the narrowest. The owner is compared only after
// the bytes have matched, since the names come from the check file and say nothing about a file it
// does not describe. An OK status also comes back when no file was found.
ORVStatus ORVCrcFile::Check(const ORVCrcFileOwner& owner) const {
    const LoadCheck& load = lastLoad_;
    if (load.path.IsNull()) {
        return ORVStatus();
    }
    if (!load.sealed) {
        return Distrusted(load.path, u"its check file " + load.path +
                                         u".sum is missing or unreadable (a file of an earlier version, or a save "
                                         u"cut short)");
    }
    const Seal& sealed = *load.sealed;
    if (!load.readWhole || !sealed.Describes(load.read)) {
        return Distrusted(load.path, KXString(u"its bytes differ from what its check file says they are"));
    }
    if (sealed.owner.sourceClass != owner.sourceClass || sealed.owner.targetClass != owner.targetClass) {
        return Distrusted(load.path, u"it belongs to the transfer of " + sealed.owner.sourceClass + u" to " +
                                         sealed.owner.targetClass + u", not of " + owner.sourceClass + u" to " +
                                         owner.targetClass);
    }
    // Only this direction matters: a run that deletes unreferenced targets needs the lists of
    // targets, which a file from another mode lacks. A file written under kDeleteUnreferenced and
    // read under another mode passes.
    if (owner.deleteMode == static_cast<int32_t>(kDeleteUnreferenced) &&
        sealed.owner.deleteMode != static_cast<int32_t>(kDeleteUnreferenced)) {
        return Distrusted(load.path, u"it was written under delete mode " +
                                         Utf8(std::to_string(sealed.owner.deleteMode)) +
                                         u" and names none of the targets its rows wrote");
    }
    return ORVStatus();
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace


// Tells whether a save would write what already lies at `path`. Changes made through Record, or a
// Remove that had something to do, reset loaded_, so its presence means the map still equals the
// file.
bool ORVCrcFile::IsLoadedFile(const std::string& path, const ORVCrcFileOwner& owner,
                              const std::set<uint64_t>& leaveOut) const {
    if (!loaded_ || loaded_->path != path || !SameOwner(loaded_->seal.owner, owner)) {
        return false;
    }
    for (const uint64_t key : leaveOut) {
        // A loaded key that is to be left out must disappear from the file, so it has to be
        // written again; a key the map does not hold changes nothing.
        if (Locate(key)) {
            return false;
        }
    }
    struct stat status;
    // The file may have been replaced or edited since the load. The change time is compared as
    // well, because it moves even when a program sets the modification time back.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == loaded_->device &&
           status.st_ino == loaded_->inode && status.st_size == loaded_->size &&
           SameTime(status.st_mtim, loaded_->modified) && SameTime(status.st_ctim, loaded_->changed);
}

// Joins sorted sources and gives each key to `emit` once, in ascending order, with its newest
// record's bytes; those stay valid only during the call. `emit` answers false to stop with an
// error. Removals arrive with the count kRemoved, and the caller has to filter them. With
// `runsOnly`, the loaded records and the buffer count as empty. Answers 0 or an errno.
template <class Emit>
int ORVCrcFile::Merge(Emit&& emit, bool runsOnly) {
    SortBuffer();
    // The loaded records, then the runs from the oldest, then the buffer: among the heads of one key,
    // the last source's holds. Removals are passed on too.
    struct Source {
        std::optional<WindowReader> reader;
        uint64_t at = 0;
        uint64_t end = 0;
        bool done = false;
        uint64_t key = 0;
        const char* bytes = nullptr;
        size_t length = 0;
        char own[kHeaderSize];  // a record without targets, made from its entry
        uint64_t offset = 0;    // in the loaded file, of its next record in columns
    };
    constexpr size_t kWindow = size_t{256} << 10;
    // Position is age: with three runs, 0 is the loaded file, 1 to 3 are the runs and 4 is the
    // buffer. The vector must not grow after this, as `loaded` and `buffer` refer into it.
    std::vector<Source> sources(runs_.size() + 2);
    Source& loaded = sources.front();
    Source& buffer = sources.back();
    if (loadedFd_) {
        loaded.reader.emplace(loadedFd_.Get(), kWindow, std::numeric_limits<uint64_t>::max());
    }
    loaded.end = runsOnly ? 0 : columns_ ? keys_.size() : index_.size();
    for (size_t run = 0; run < runs_.size(); ++run) {
        sources[run + 1].reader.emplace(spill_.Get(), kWindow, runs_[run].offset + runs_[run].length);
        sources[run + 1].at = runs_[run].offset;
        sources[run + 1].end = runs_[run].offset + runs_[run].length;
    }
    buffer.end = runsOnly ? 0 : made_.size();
    const auto advance = [&](size_t which) -> int {
        Source& source = sources[which];
        if (which == 0 && columns_) {
            while (source.at < source.end) {
                const size_t record = source.at++;
                const uint64_t at = source.offset;
                const uint32_t count = counts_.empty() ? 0 : counts_[record];
                source.key = keys_[record];
                source.length = kHeaderSize + size_t{count} * kTargetSize;
                // Moved on before the gone test, so that skipped records count and the next offset
                // is right.
                source.offset += source.length;
                if ((goneBits_[record / 64] >> (record % 64) & 1) != 0) {
                    continue;
                }
                if (count == 0) {
                    // All there is to it is in the columns: the file is not read.
                    PutU32(PutU64(PutU64(source.own, source.key), objectCrcs_[record]), 0);
                    source.bytes = source.own;
                    return 0;
                }
                source.bytes = source.reader->Bytes(at, source.length);
                if (!source.bytes) {
                    return source.reader->Error();
                }
                // The file is read where it was loaded from: bytes changed since are no records of its.
                return GetU64(reinterpret_cast<const unsigned char*>(source.bytes)) == source.key ? 0 : EIO;
            }
            source.done = true;
            return 0;
        }
        if (which == 0) {
            while (source.at < source.end && (index_[source.at].place & kGone) != 0) {
                ++source.at;
            }
            if (source.at == source.end) {
                source.done = true;
                return 0;
            }
            const Indexed& entry = index_[source.at++];
            source.key = entry.key;
            source.length = kHeaderSize + static_cast<size_t>(entry.place & 0xFFFF) * kTargetSize;
            if (source.length == kHeaderSize) {
                // All there is to it is in the entry: the file is not read.
                PutU32(PutU64(PutU64(source.own, entry.key), entry.objectCrc), 0);
                source.bytes = source.own;
                return 0;
            }
            source.bytes = source.reader->Bytes(entry.place >> kOffsetShift, source.length);
            if (!source.bytes) {
                return source.reader->Error();
            }
            // The file is read where it was loaded from: bytes changed since are no records of its.
            return GetU64(reinterpret_cast<const unsigned char*>(source.bytes)) == entry.key ? 0 : EIO;
        }
        if (which + 1 == sources.size()) {
            if (source.at == source.end) {
                source.done = true;
                return 0;
            }
            // `at` is an offset into bytes_, since the buffer is sorted by moving these small
            // entries and not the records.
            source.bytes = bytes_.data() + made_[source.at++].at;
            source.key = made_[source.at - 1].key;
            source.length = LengthOf(source.bytes);
            return 0;
        }
        if (source.at == source.end) {
            source.done = true;
            return 0;
        }
        const char* header = source.reader->Bytes(source.at, kHeaderSize);
        if (!header) {
            return source.reader->Error();
        }
        source.length = LengthOf(header);
        // The length is known only from the header, so the record is asked for in a second step.
        // That call may refill the window, which makes `header` invalid; the key is therefore read
        // from the new pointer.
        source.bytes = source.reader->Bytes(source.at, source.length);
        if (!source.bytes) {
            return source.reader->Error();
        }
        source.key = GetU64(reinterpret_cast<const unsigned char*>(source.bytes));
        source.at += source.length;
        return 0;
    };
    // Each source needs its first record in place before the heads can be compared.
    for (size_t which = 0; which < sources.size(); ++which) {
        if (const int error = advance(which); error != 0) {
            return error;
        }
    }
    for (;;) {
        size_t best = sources.size();
        for (size_t which = 0; which < sources.size(); ++which) {
            // With "<=" the later source wins a tie: if key 7 is in the loaded file, a run and the
            // buffer, the buffer's record is chosen.
            if (!sources[which].done && (best == sources.size() || sources[which].key <= sources[best].key)) {
                best = which;
            }
        }
        if (best == sources.size()) {
            return 0;
        }
        // Copied, because moving a source on below overwrites its key.
        const uint64_t key = sources[best].key;
        if (!emit(key, sources[best].bytes, sources[best].length)) {
            return errno != 0 ? errno : EIO;
        }
        // The sources with the same key move on together, which drops the older records. This has
        // to follow `emit`, as it can overwrite the bytes just passed on.
        for (size_t which = 0; which < sources.size(); ++which) {
            if (!sources[which].done && sources[which].key == key) {
                if (const int error = advance(which); error != 0) {
                    return error;
                }
            }
        }
    }
}

// Writes the merged map over `path` and then its check file, or nothing if the loaded file still
// says the same. The map itself stays as it is, and lookups go on reading the descriptor of the
// file that was loaded.
ORVStatus ORVCrcFile::Save(const KXString& path, const ORVCrcFileOwner& owner, const std::set<uint64_t>& leaveOut) {
    const std::string target = path.AsUTF8();
    RemoveStaleTemporaries(target);
    if (IsLoadedFile(target, owner, leaveOut)) {
        return ORVStatus();
    }
    Seal seal;
    seal.owner = owner;
    ORVCrc64 crc;
    const int error = ReplaceFile(target, [&](std::FILE* out) {
        return Merge([&](uint64_t key, const char* bytes, size_t length) {
            // One comparison drops two kinds: records with more targets than Load accepts, and
            // removals, whose count 0xFFFFFFFF is above that limit too.
            if (GetU32(reinterpret_cast<const unsigned char*>(bytes) + 16) > kMaxTargets ||
                (!leaveOut.empty() && leaveOut.contains(key))) {
                return true;
            }
            crc.Update(bytes, length);
            seal.length += length;
            ++seal.records;
            return fwrite_unlocked(bytes, 1, length, out) == length;
        });
    });
    if (error != 0) {
        return SaveWarning(path, error);
    }
    // After the file: a save cut short between the two leaves a check file that does not describe it.
    seal.crc = crc.GetValue();
    const std::string text = seal.Text();
    if (const int sealError = ReplaceFile(SealPath(target), [&](std::FILE* out) {
            return std::fwrite(text.data(), 1, text.size(), out) == text.size() ? 0 : (errno != 0 ? errno : EIO);
        });
        sealError != 0) {
        return SaveWarning(Utf8(SealPath(target)), sealError);
    }
    // Both files are written by now; this only reports that the changes took more memory than
    // planned.
    if (spillError_ != 0) {
        return ORVWarningText(__FILE__, __LINE__, ORVStatusNumber::FreeText,
                              u"The CRC map could not spill into the folder %s (%s): it was kept in memory.",
                              Utf8(spillFolder_.empty() ? DefaultSpillFolder() : spillFolder_),
                              Utf8(std::strerror(spillError_)));
    }
    return ORVStatus();
}

void ORVCrcFile::Delete(const KXString& path) {
    unlink(path.AsUTF8().c_str());
    // The check file goes too, or it would be left describing a file that no longer exists.
    unlink(SealPath(path.AsUTF8()).c_str());
}

std::vector<ORVCrcFile::Entry> ORVCrcFile::Entries() {
    std::vector<Entry> entries;
    Merge([&](uint64_t key, const char* bytes, size_t length) {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes);
        // A removal only hid older records of its key, which Merge has already passed over, so
        // nothing is added for it.
        if (GetU32(at + 16) == kRemoved) {
            return true;
        }
        ORVCrcRecord record;
        record.objectCrc = GetU64(at + 8);
        for (size_t target = kHeaderSize; target < length; target += kTargetSize) {
            record.targetKeyCrcs.push_back(GetU64(at + target));
        }
        entries.emplace_back(key, std::move(record));
        return true;
    });
    return entries;
}

void ORVCrcFile::SpillBeside(const KXString& path) {
    // Takes effect when the scratch file is next opened; one already open stays where it is. Clear
    // leaves this setting alone.
    spillFolder_ = FolderOf(path.AsUTF8());
}

void ORVCrcFile::Reserve(size_t count) {
    // The buffer spills at runBytes_, and a record takes at least an entry and a header there, so
    // room beyond that number would go unused however large `count` is.
    const size_t records = std::min(count, runBytes_ / (sizeof(Made) + kHeaderSize) + 1);
    made_.reserve(records);
    bytes_.reserve(records * kHeaderSize);
}

void ORVCrcFile::Clear() noexcept {
    // Resets the records together with what Load and the spilling remembered, including
    // spillError_, so spilling is tried again afterwards. Dropping spill_ closes the scratch file,
    // which has no name and so disappears.
    loaded_.reset();
    lastLoad_ = LoadCheck();
    index_ = {};
    columns_ = false;
    keys_ = {};
    objectCrcs_ = {};
    counts_ = {};
    blockOffsets_ = {};
    goneBits_ = {};
    buckets_ = {};
    bucketShift_ = 64;
    live_ = 0;
    loadedFd_ = Fd();
    bytes_ = {};
    made_ = {};
    sortedMade_ = 0;
    runs_ = {};
    spill_ = Fd();
    spillEnd_ = 0;
    spillError_ = 0;
}

bool ORVCrcFile::Empty() const noexcept {
    // A removal in the buffer or a run counts as content, so a map without any record left can
    // still answer false.
    return live_ == 0 && made_.empty() && runs_.empty();
}

bool ORVCrcFile::IsUnchanged(uint64_t sourceKeyCrc, uint64_t objectCrc) const noexcept {
    // Answered from memory alone. A key recorded since the load counts as changed, because its
    // loaded record is gone.
    const std::optional<Hit> hit = Locate(sourceKeyCrc);
    return hit && hit->objectCrc == objectCrc;
}

size_t ORVCrcFile::TargetCount(uint64_t sourceKeyCrc) const noexcept {
    const std::optional<Hit> hit = Locate(sourceKeyCrc);
    return hit ? hit->count : 0;
}

// False for an unknown key and for a failed or short read, with `targets` empty both times; true
// with an empty list for a record that has no targets.
bool ORVCrcFile::TargetKeyCrcs(uint64_t sourceKeyCrc, std::vector<uint64_t>& targets) const {
    targets.clear();
    const std::optional<Hit> hit = Locate(sourceKeyCrc);
    if (!hit) {
        return false;
    }
    const size_t count = hit->count;
    if (count == 0) {
        return true;
    }
    targets.reserve(count);
    const auto take = [&](const unsigned char* bytes) {
        for (size_t at = 0; at < count * kTargetSize; at += kTargetSize) {
            targets.push_back(GetU64(bytes + at));
        }
    };
    // Read in place rather than mapped: the records are met at random, and pages of a mapping would
    // stay resident.
    std::vector<char> bytes(count * kTargetSize);
    size_t got = 0;
    // The targets follow the header directly: a record at offset 100 has them from 120 on. Fewer
    // bytes than the count promised mean that the file was cut since the load.
    if (ReadAt(loadedFd_.Get(), bytes.data(), bytes.size(), hit->offset + kHeaderSize, got) != 0 ||
        got != bytes.size()) {
        return false;
    }
    take(reinterpret_cast<const unsigned char*>(bytes.data()));
    return true;
}

std::optional<ORVCrcRecord> ORVCrcFile::Find(uint64_t sourceKeyCrc) const {
    const std::optional<Hit> hit = Locate(sourceKeyCrc);
    ORVCrcRecord record;
    // If the targets cannot be read, the whole record is withheld, so a caller does not mistake a
    // read error for a record without targets.
    if (!hit || !TargetKeyCrcs(sourceKeyCrc, record.targetKeyCrcs)) {
        return std::nullopt;
    }
    record.objectCrc = hit->objectCrc;
    return record;
}

void ORVCrcFile::Prefetch(uint64_t sourceKeyCrc) const noexcept {
    if (buckets_.empty()) {
        return;
    }
    // The keys spread evenly: the entry lies near its key's share of the index.
    __builtin_prefetch(&buckets_[static_cast<size_t>(sourceKeyCrc >> bucketShift_)]);
    if (columns_) {
        // The high half of the 128-bit product scales the key to a position below the size: a key
        // in the middle of the 64-bit range gives 500 of 1000. It is only a guess for the cache;
        // Locate still searches.
        const size_t at = static_cast<size_t>((static_cast<unsigned __int128>(sourceKeyCrc) * keys_.size()) >> 64);
        __builtin_prefetch(&keys_[at]);
        __builtin_prefetch(&objectCrcs_[at]);
    } else {
        __builtin_prefetch(&index_[static_cast<size_t>(
            (static_cast<unsigned __int128>(sourceKeyCrc) * index_.size()) >> 64)]);
    }
}

void ORVCrcFile::Record(uint64_t sourceKeyCrc, ORVCrcRecord record) {
    loaded_.reset();
    // Only a loaded record needs marking. An earlier one for the same key in the buffer or a run
    // is outlived by being older, in SortBuffer and Merge.
    if (const std::optional<Hit> hit = Locate(sourceKeyCrc)) {
        MarkGone(*hit);
    }
    Append(sourceKeyCrc, record.objectCrc, &record.targetKeyCrcs);
}

bool ORVCrcFile::Remove(uint64_t sourceKeyCrc) {
    if (const std::optional<Hit> hit = Locate(sourceKeyCrc)) {
        // A record made since the load would have replaced it: there is none to remove.
        MarkGone(*hit);
        loaded_.reset();
        return true;
    }
    // Whether the buffer or a run holds the key is not looked up; a removal is appended in any
    // case and hides what may be there. The answer stays false even then: true means a loaded
    // record was removed. With nothing made since the load, there is nothing to hide.
    if (!made_.empty() || !runs_.empty()) {
        loaded_.reset();
        Append(sourceKeyCrc, 0, nullptr);
    }
    return false;
}

void ORVCrcFile::Append(uint64_t key, uint64_t objectCrc, const std::vector<uint64_t>* targets) {
    const size_t count = targets ? targets->size() : 0;
    const size_t at = bytes_.size();
    bytes_.resize(at + kHeaderSize + count * kTargetSize);
    char* out = PutU64(PutU64(bytes_.data() + at, key), objectCrc);
    // A record with more targets than a count can say is never stored: it counts as the most.
    out = PutU32(out, targets ? static_cast<uint32_t>(std::min<size_t>(count, kRemoved - 1)) : kRemoved);
    for (size_t target = 0; target < count; ++target) {
        out = PutU64(out, (*targets)[target]);
    }
    // An offset and not a pointer, as bytes_ moves when it grows. Offsets also rise with arrival,
    // which SortBuffer uses to find a key's last record.
    made_.push_back({key, at});
    // Counts the entries along with the records, so runBytes_ bounds both together. If spilling
    // has failed, the buffer simply goes on growing.
    if (bytes_.size() + made_.size() * sizeof(Made) >= runBytes_) {
        SpillBuffer();
    }
}

void ORVCrcFile::SortBuffer() {
    // The buffer only grows between sorts, so equal numbers mean that nothing was added since the
    // last one.
    if (sortedMade_ == made_.size()) {
        return;
    }
    // By key, and among one key's in arrival order: the last of them holds.
    std::sort(made_.begin(), made_.end(),
              [](const Made& a, const Made& b) { return a.key != b.key ? a.key < b.key : a.at < b.at; });
    size_t kept = 0;
    for (size_t i = 0; i < made_.size(); ++i) {
        if (i + 1 == made_.size() || made_[i + 1].key != made_[i].key) {
            made_[kept++] = made_[i];
        }
    }
    // Drops the entries only; the bytes of replaced records stay in bytes_ until the buffer is
    // spilled or cleared.
    made_.resize(kept);
    sortedMade_ = kept;
}

void ORVCrcFile::SpillBuffer() {
    // After the first failure no other attempt is made until Clear, and the records stay in
    // memory, where Merge still finds them.
    if (spillError_ != 0 || made_.empty()) {
        return;
    }
    SortBuffer();
    if (!spill_) {
        spill_ = Fd(OpenSpill(spillFolder_.empty() ? DefaultSpillFolder() : spillFolder_));
        if (!spill_) {
            spillError_ = errno;
            return;
        }
    }
    SpillWriter writer(spill_.Get(), spillEnd_);
    for (const Made& made : made_) {
        const char* bytes = bytes_.data() + made.at;
        if (!writer.Put(bytes, LengthOf(bytes))) {
            spillError_ = errno;
            // The buffer, runs_ and spillEnd_ are untouched, so no record is lost and the part
            // already written belongs to no run.
            return;
        }
    }
    if (!writer.Flush()) {
        spillError_ = errno;
        return;
    }
    // Entered only after the flush, when the bytes are in the file: a first run of 1000 bytes
    // becomes offset 0 and length 1000, and the next one starts at 1000.
    runs_.push_back({spillEnd_, writer.Written()});
    spillEnd_ += writer.Written();
    bytes_.clear();
    made_.clear();
    sortedMade_ = 0;
    // Merge looks at each run's head for each key and keeps a window per run, so their number is
    // held down.
    if (runs_.size() >= kMostRuns) {
        MergeRuns();
    }
}

void ORVCrcFile::MergeRuns() {
    // The result goes behind the existing runs, which are being read from the same file meanwhile.
    // SpillBuffer calls this with its buffer just emptied, so the new run is the newest there is.
    SpillWriter writer(spill_.Get(), spillEnd_);
    // Every run is merged: a removal has nothing older left to hide.
    const int error = Merge(
        [&](uint64_t, const char* bytes, size_t length) {
            // Removals are skipped by answering true without writing. Loaded records need no
            // removal here, because they carry their own gone mark.
            return GetU32(reinterpret_cast<const unsigned char*>(bytes) + 16) == kRemoved || writer.Put(bytes, length);
        },
        true);
    if (error != 0 || !writer.Flush()) {
        // The runs stay as they were.
        spillError_ = error != 0 ? error : errno;
        return;
    }
    const uint64_t start = runs_.front().offset;
    // With runs filling 0 to 300 and a result of 250 bytes, the one run left is at 300 with length
    // 250, the hole covers 0 to 300 and spillEnd_ becomes 550. The file keeps its size, so offsets
    // stay valid.
    runs_ = {{spillEnd_, writer.Written()}};
    // The merged runs' room goes back to the file system where it can take it.
    fallocate(spill_.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start),
              static_cast<off_t>(spillEnd_ - start));
    spillEnd_ += writer.Written();
}
