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
    out[0] = static_cast<char>(value & 0xFF);
    out[1] = static_cast<char>((value >> 8) & 0xFF);
    out[2] = static_cast<char>((value >> 16) & 0xFF);
    out[3] = static_cast<char>((value >> 24) & 0xFF);
    return out + 4;
}

char* PutU64(char* out, uint64_t value) {
    return PutU32(PutU32(out, static_cast<uint32_t>(value)), static_cast<uint32_t>(value >> 32));
}

// Sorts by the key that `keyOf` gives; the keys are distinct. Keys are CRCs, spread evenly: the items
// are first spread into buckets by their keys' high bits, each of a few items that then sort in cache,
// instead of a sort whose passes each go over all of them.
template <class Item, class KeyOf>
void SortByKey(std::vector<Item>& items, KeyOf keyOf) {
    const auto less = [&](const Item& a, const Item& b) { return keyOf(a) < keyOf(b); };
    constexpr size_t kPerBucket = 16;
    if (items.size() < 64 * kPerBucket) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    const int bits = std::min(20, static_cast<int>(std::bit_width(items.size() / kPerBucket)) - 1);
    const int shift = 64 - bits;
    std::vector<size_t> starts((size_t{1} << bits) + 1);
    for (const Item& item : items) {
        ++starts[(keyOf(item) >> shift) + 1];
    }
    for (size_t bucket = 1; bucket < starts.size(); ++bucket) {
        starts[bucket] += starts[bucket - 1];
    }
    std::vector<Item> spread(items.size());
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    for (Item& item : items) {
        spread[next[keyOf(item) >> shift]++] = std::move(item);
    }
    for (size_t bucket = 0; bucket + 1 < starts.size(); ++bucket) {
        std::sort(spread.begin() + static_cast<std::ptrdiff_t>(starts[bucket]),
                  spread.begin() + static_cast<std::ptrdiff_t>(starts[bucket + 1]), less);
    }
    items.swap(spread);
}

uint32_t GetU32(const unsigned char* bytes) {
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
        if (fd >= 0 && !(file_ = fdopen(fd, "rb"))) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        if (file_) {
            // A file of many records is read in large blocks (a buffer of the stream's own would keep
            // its default size).
            buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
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
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target + ".tmp-" + std::to_string(static_cast<long long>(getpid())) + "-" +
                    std::to_string(serial.fetch_add(1));
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes `size` bytes into a temporary file beside `target` and renames it over `target`, so that a
// failed write leaves the previous file whole; a file rewritten keeps the permissions it had, as when
// it was overwritten in place. Answers 0, or the errno of what failed.
int ReplaceFile(const std::string& target, const char* bytes, size_t size) {
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        return errno;
    }
    struct stat status;
    if (stat(target.c_str(), &status) == 0) {
        fchmod(fd, status.st_mode & 07777);
    }
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return error;
    }
    bool ok = std::fwrite(bytes, 1, size, out) == size && std::fflush(out) == 0 && fsync(fd) == 0;
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return error == 0 ? EIO : error;
    }
    return 0;
}

// The process id of a temporary file CreateTemporary made for `name` ("<name>.tmp-<pid>-<n>"), or 0.
pid_t TemporaryOwner(std::string_view file, std::string_view name) {
    const std::string_view prefix = ".tmp-";
    if (!file.starts_with(name) || !file.substr(name.size()).starts_with(prefix)) {
        return 0;
    }
    file.remove_prefix(name.size() + prefix.size());
    const size_t dash = file.find('-');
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
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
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
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) {
            unlinkat(dirfd(directory), entry->d_name, 0);
        }
    }
    closedir(directory);
}

// A class name in a line of the check file: "%", CR and LF as "%XX".
std::string Escaped(const KXString& name) {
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

std::optional<KXString> Unescaped(std::string_view text) {
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        unsigned value = 0;
        if (at + 2 >= text.size() + 0 || std::from_chars(text.data() + at + 1, text.data() + at + 3, value, 16).ptr !=
                                             text.data() + at + 3) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
        at += 2;
    }
    return Utf8(bytes);
}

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

ORVStatus ORVCrcFile::Load(const KXString& path) {
    const bool wasEmpty = entries_.empty();
    loaded_.reset();
    lastLoad_ = LoadCheck();
    InFile in(path.AsUTF8());
    if (!in.Get()) {
        return errno == ENOENT ? ORVStatus() : LoadWarning(path, 0, std::strerror(errno));
    }
    lastLoad_.path = path;
    struct stat status;
    if (fstat(fileno(in.Get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        return LoadWarning(path, 0, "not a regular file");
    }
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // The records are read first and then entered in the order of their slots (RecordAll).
    std::vector<std::pair<uint64_t, ORVCrcRecord>> read;
    // Most records name one target or none.
    read.reserve(static_cast<size_t>(size / (kHeaderSize + kTargetSize)));
    ORVStatus result;
    std::vector<unsigned char> targets;
    uint64_t offset = 0;
    ORVCrc64 bytesCrc;
    // Whether the keys come in ascending order, as Save writes them.
    bool inOrder = true;
    uint64_t previousKey = 0;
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
        if (static_cast<uint64_t>(count) * kTargetSize > left) {
            result = LoadWarning(path, offset, "more target CRCs than the file holds");
            break;
        }
        targets.resize(static_cast<size_t>(count) * kTargetSize);
        if (count > 0 && !in.Read(targets.data(), targets.size())) {
            result = LoadWarning(path, offset, "read failed");
            break;
        }
        bytesCrc.Update(header, sizeof(header));
        bytesCrc.Update(targets.data(), targets.size());
        ORVCrcRecord record;
        record.objectCrc = GetU64(header + 8);
        record.targetKeyCrcs.reserve(count);
        for (size_t at = 0; at < targets.size(); at += kTargetSize) {
            record.targetKeyCrcs.push_back(GetU64(targets.data() + at));
        }
        const uint64_t key = GetU64(header);
        inOrder = inOrder && (offset == 0 || key > previousKey);
        previousKey = key;
        read.emplace_back(key, std::move(record));
        offset += kHeaderSize + static_cast<uint64_t>(count) * kTargetSize;
    }
    lastLoad_.read.length = offset;
    lastLoad_.read.records = read.size();
    lastLoad_.read.crc = bytesCrc.GetValue();
    lastLoad_.readWhole = result.IsOk() && offset == size;
    lastLoad_.sealed = ReadSeal(path.AsUTF8());
    RecordAll(std::move(read));
    if (wasEmpty && inOrder && lastLoad_.readWhole && lastLoad_.sealed && lastLoad_.sealed->Describes(lastLoad_.read)) {
        loaded_ = LoadedFile{path.AsUTF8(), status.st_dev, status.st_ino, status.st_size,
                             status.st_mtim, status.st_ctim, *lastLoad_.sealed};
    }
    return result;
}

std::optional<ORVCrcFile::Seal> ORVCrcFile::ReadSeal(const std::string& path) {
    InFile in(SealPath(path));
    if (!in.Get()) {
        return std::nullopt;
    }
    std::string text(kLongestSeal + 1, '\0');
    const size_t read = std::fread(text.data(), 1, text.size(), in.Get());
    if (read > kLongestSeal) {
        return std::nullopt;
    }
    text.resize(read);
    return Seal::FromText(text);
}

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
        if (end == std::string_view::npos) {
            return std::nullopt;  // cut short
        }
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    static constexpr std::string_view kKeys[] = {"length=", "records=", "crc64=", "source=", "target=", "deletemode="};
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

bool ORVCrcFile::IsLoadedFile(const std::string& path, const ORVCrcFileOwner& owner,
                              const std::set<uint64_t>& leaveOut) const {
    if (!loaded_ || loaded_->path != path || !SameOwner(loaded_->seal.owner, owner)) {
        return false;
    }
    for (const uint64_t key : leaveOut) {
        if (Find(key)) {
            return false;
        }
    }
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == loaded_->device &&
           status.st_ino == loaded_->inode && status.st_size == loaded_->size &&
           SameTime(status.st_mtim, loaded_->modified) && SameTime(status.st_ctim, loaded_->changed);
}

ORVStatus ORVCrcFile::Save(const KXString& path, const ORVCrcFileOwner& owner,
                           const std::set<uint64_t>& leaveOut) const {
    const std::string target = path.AsUTF8();
    RemoveStaleTemporaries(target);
    if (IsLoadedFile(target, owner, leaveOut)) {
        return ORVStatus();
    }
    // What the file needs of each record is taken in the order the records lie in memory and then
    // sorted: records visited in key order would each be a cache miss.
    struct Row {
        uint64_t key;
        uint64_t objectCrc;
        std::span<const uint64_t> targets;
    };
    std::vector<Row> rows;
    rows.reserve(entries_.size());
    size_t size = 0;
    for (const auto& [key, record] : entries_) {
        if (!leaveOut.contains(key) && record.targetKeyCrcs.size() <= kMaxTargets) {
            rows.push_back({key, record.objectCrc, record.targetKeyCrcs});
            size += RecordSize(record.targetKeyCrcs);
        }
    }
    SortByKey(rows, [](const Row& row) { return row.key; });
    const auto bytes = std::make_unique_for_overwrite<char[]>(size);
    char* written = bytes.get();
    for (const Row& row : rows) {
        written = PutRecord(written, row.key, row.objectCrc, row.targets);
    }
    if (const int error = ReplaceFile(target, bytes.get(), size); error != 0) {
        return SaveWarning(path, error);
    }
    // After the file: a save cut short between the two leaves a check file that does not describe it.
    Seal seal;
    seal.length = size;
    seal.records = rows.size();
    ORVCrc64 crc;
    crc.Update(bytes.get(), size);
    seal.crc = crc.GetValue();
    seal.owner = owner;
    const std::string text = seal.Text();
    if (const int error = ReplaceFile(SealPath(target), text.data(), text.size()); error != 0) {
        return SaveWarning(Utf8(SealPath(target)), error);
    }
    return ORVStatus();
}

void ORVCrcFile::Delete(const KXString& path) {
    unlink(path.AsUTF8().c_str());
    unlink(SealPath(path.AsUTF8()).c_str());
}

std::vector<ORVCrcFile::Entry> ORVCrcFile::Entries() const {
    std::vector<Entry> entries;
    entries.reserve(entries_.size());
    for (const auto& [key, record] : entries_) {
        entries.emplace_back(key, &record);
    }
    SortByKey(entries, [](const Entry& entry) { return entry.first; });
    return entries;
}

size_t ORVCrcFile::Home(uint64_t key) const noexcept {
    // Fibonacci hashing: the high bits of the product, so that keys alike in their low bits spread.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
}

size_t ORVCrcFile::Probe(uint64_t key) const noexcept {
    const size_t mask = slots_.size() - 1;
    size_t at = Home(key);
    while (slots_[at].entry != 0 && slots_[at].key != key) {
        at = (at + 1) & mask;
    }
    return at;
}

void ORVCrcFile::Reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count) {
        capacity *= 2;
    }
    if (capacity <= slots_.size()) {
        return;
    }
    entries_.reserve(count);
    std::vector<Slot, ORVHugeTableAllocator<Slot>> old(capacity);
    old.swap(slots_);
    shift_ = 64 - std::countr_zero(capacity);
    for (const Slot& slot : old) {
        if (slot.entry != 0) {
            slots_[Probe(slot.key)] = slot;
        }
    }
}

void ORVCrcFile::Clear() noexcept {
    loaded_.reset();
    lastLoad_ = LoadCheck();
    slots_ = {};
    entries_ = {};
    shift_ = 64;
}

const ORVCrcRecord* ORVCrcFile::Find(uint64_t sourceKeyCrc) const {
    if (entries_.empty()) {
        return nullptr;
    }
    const Slot& slot = slots_[Probe(sourceKeyCrc)];
    return slot.entry != 0 ? &entries_[slot.entry - 1].second : nullptr;
}

ORVCrcRecord* ORVCrcFile::Find(uint64_t sourceKeyCrc) {
    loaded_.reset();
    return const_cast<ORVCrcRecord*>(std::as_const(*this).Find(sourceKeyCrc));
}

bool ORVCrcFile::IsUnchanged(uint64_t sourceKeyCrc, uint64_t objectCrc) const noexcept {
    if (entries_.empty()) {
        return false;
    }
    const Slot& slot = slots_[Probe(sourceKeyCrc)];
    return slot.entry != 0 && slot.objectCrc == objectCrc;
}

void ORVCrcFile::Prefetch(uint64_t sourceKeyCrc) const noexcept {
    if (!slots_.empty()) {
        __builtin_prefetch(&slots_[Home(sourceKeyCrc)]);
    }
}

void ORVCrcFile::RecordAll(std::vector<std::pair<uint64_t, ORVCrcRecord>> records) {
    if (!entries_.empty() || records.empty()) {
        Reserve(entries_.size() + records.size());
        for (auto& [key, record] : records) {
            Record(key, std::move(record));
        }
        return;
    }
    // The keys meet the table at random. Their slots are made first and sorted by the region of the
    // table they belong to (a stable counting sort by the high bits of their homes); entered region by
    // region, each insert finds its slot among those the inserts before it touched, instead of
    // waiting for memory each time.
    Reserve(records.size());
    constexpr int kRegionBits = 12;
    const int regionShift = std::max(0, std::countr_zero(slots_.size()) - kRegionBits);
    std::vector<uint32_t> starts((size_t{1} << kRegionBits) + 1);
    for (const auto& [key, record] : records) {
        ++starts[(Home(key) >> regionShift) + 1];
    }
    for (size_t region = 1; region < starts.size(); ++region) {
        starts[region] += starts[region - 1];
    }
    std::vector<Slot> sorted(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        sorted[starts[Home(records[i].first) >> regionShift]++] =
            Slot{records[i].first, records[i].second.objectCrc, i + 1};
    }
    entries_ = std::move(records);
    for (const Slot& made : sorted) {
        Slot& slot = slots_[Probe(made.key)];
        if (slot.entry != 0) {
            // The same key twice (a file this system did not write): entered one by one, in their order,
            // each replacing the one before.
            std::vector<std::pair<uint64_t, ORVCrcRecord>> again = std::move(entries_);
            Clear();
            for (auto& [key, record] : again) {
                Record(key, std::move(record));
            }
            return;
        }
        slot = made;
    }
}

void ORVCrcFile::Record(uint64_t sourceKeyCrc, ORVCrcRecord record) {
    loaded_.reset();
    Reserve(entries_.size() + 1);
    Slot& slot = slots_[Probe(sourceKeyCrc)];
    slot.objectCrc = record.objectCrc;
    if (slot.entry != 0) {
        entries_[slot.entry - 1].second = std::move(record);
        return;
    }
    entries_.emplace_back(sourceKeyCrc, std::move(record));
    slot.key = sourceKeyCrc;
    slot.entry = entries_.size();
}

bool ORVCrcFile::Remove(uint64_t sourceKeyCrc) {
    if (entries_.empty()) {
        return false;
    }
    const size_t mask = slots_.size() - 1;
    size_t hole = Probe(sourceKeyCrc);
    const size_t entry = slots_[hole].entry;
    if (entry == 0) {
        return false;
    }
    loaded_.reset();
    // Later entries of the probe run move back into the hole, so that no probe passes a gap.
    for (size_t next = (hole + 1) & mask; slots_[next].entry != 0; next = (next + 1) & mask) {
        const size_t home = Home(slots_[next].key);
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot();
    // The last entry fills the gap, so that the entries stay back to back.
    if (entry != entries_.size()) {
        entries_[entry - 1] = std::move(entries_.back());
        slots_[Probe(entries_[entry - 1].first)].entry = entry;
    }
    entries_.pop_back();
    return true;
}
