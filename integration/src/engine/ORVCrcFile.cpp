#include "engine/ORVCrcFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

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
    InFile in(path.AsUTF8());
    if (!in.Get()) {
        return errno == ENOENT ? ORVStatus() : LoadWarning(path, 0, std::strerror(errno));
    }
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
    RecordAll(std::move(read));
    if (wasEmpty && inOrder && result.IsOk() && offset == size) {
        loaded_ = LoadedFile{path.AsUTF8(), status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    return result;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool ORVCrcFile::IsLoadedFile(const std::string& path, const std::set<uint64_t>& leaveOut) const {
    if (!loaded_ || loaded_->path != path) {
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

ORVStatus ORVCrcFile::Save(const KXString& path, const std::set<uint64_t>& leaveOut) const {
    if (IsLoadedFile(path.AsUTF8(), leaveOut)) {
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
    const std::string target = path.AsUTF8();
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        return SaveWarning(path, errno);
    }
    // A file rewritten keeps the permissions it had, as when it was overwritten in place.
    struct stat status;
    if (stat(target.c_str(), &status) == 0) {
        fchmod(fd, status.st_mode & 07777);
    }
    std::FILE* out = fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return SaveWarning(path, error);
    }
    bool ok = std::fwrite(bytes.get(), 1, size, out) == size && std::fflush(out) == 0 && fsync(fd) == 0;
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
        return SaveWarning(path, error);
    }
    return ORVStatus();
}

void ORVCrcFile::Delete(const KXString& path) {
    unlink(path.AsUTF8().c_str());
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
