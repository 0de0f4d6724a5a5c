// ORVCrcFile: the per-action CRC map of a data transfer and the file it persists in between runs.
//
//   ORVCrcFile crcs;
//   crcs.SpillBeside(path);                           // where records made beyond a run's memory go
//   status.Add(crcs.Load(path));                      // a missing file is an empty map
//   if (crcs.IsUnchanged(keyCrc, objectCrc)) { ... }  // answered from the loaded file
//   crcs.Record(keyCrc, record);                      // replaces an existing entry
//   status.Add(crcs.Save(path, owner, warningKeys));  // a Warning when the file cannot be written
//
// - The map goes from a source object's unique-key CRC to its object CRC and the unique-key CRCs of
//   the targets it wrote. Its memory stays bounded whatever the number of entries:
//   - A loaded file in key order (as Save writes it) becomes columns of 16 bytes a record: the keys,
//     the object CRCs, and the target counts only where some record names targets, with a bit per
//     record removed or replaced since. A file out of order (not this system's) becomes a sorted
//     index of 24 bytes a record (key, object CRC, where the record lies and how many targets it
//     names). A record's targets are read from the file, which stays open, when they are asked
//     for. Find, IsUnchanged and TargetKeyCrcs answer from the loaded records only: what Record
//     adds is not looked up, what Remove takes out is gone.
//   - What Record and Remove do is kept in arrival order in a buffer of a run's size; a full buffer is
//     sorted and written as a run into a spill file, an unnamed file in the folder that SpillBeside
//     names (the temporary folder otherwise), which goes with the map however the process ends.
//   - Save and Entries merge the index with the runs in key order, each key's latest word winning.
// - File form, little-endian, no header, records back to back: source key CRC (low 32 bits, high 32
//   bits), object CRC (low, high), count n as 32 bits, then n target key CRCs (low, high). The seen
//   flag is not stored: loaded records start unseen. The same map always gives the same bytes.
// - Load stops when fewer than 20 bytes remain. A record whose count is above 65535 or needs more
//   bytes than remain ends the load: the records before it stay, the rest is ignored, and the result
//   is a Warning naming the file. An unreadable file is a Warning too; a missing one is OK.
// - Save writes a temporary file beside the target and renames it over the target, so a failed
//   write leaves the previous file whole. An entry with more than 65535 target CRCs cannot be
//   stored and is left out (its object is met as changed by the next run).
// - A map that is still exactly the file it was loaded from (loaded whole into an empty map, keys in
//   order, nothing recorded or removed since, nothing to leave out, its check file the one Save would
//   write) is not written again when saved to that file while the file is the one that was read: it
//   holds those bytes already. A run over unchanged objects then costs no rewrite and no sync.
// - The check file "<file>.sum", written by Save after the file and renamed into place the same way,
//   says what the file holds and whose it is: its length, record count and CRC-64 over its bytes, the
//   source and target class names and the delete mode it was written under. Check, after a Load,
//   answers whether the loaded records may be trusted by the transfer of an owner; the file's own
//   bytes stay as they are. Save first removes the temporary files that saves of the same file in
//   processes that no longer run left behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"
#include "util/ORVHugeTable.h"

struct ORVCrcRecord {
    static constexpr uint16_t kSeen = 1;

    uint64_t objectCrc = 0;
    uint16_t flags = 0;
    std::vector<uint64_t> targetKeyCrcs;

    bool IsSeen() const noexcept { return (flags & kSeen) != 0; }
    void MarkSeen() noexcept { flags |= kSeen; }
};

// The transfer a CRC file belongs to, and the delete mode its records were written under: only a file
// of delete mode 2 holds the targets' key CRCs that vouch for the targets of skipped objects.
struct ORVCrcFileOwner {
    KXString sourceClass;
    KXString targetClass;
    int32_t deleteMode = 0;
};

class ORV_LIB_API ORVCrcFile {
public:
    using Entry = std::pair<uint64_t, ORVCrcRecord>;

    static constexpr size_t kHeaderSize = 20;
    static constexpr size_t kTargetSize = 8;
    static constexpr uint32_t kMaxTargets = 65535;

    static constexpr uint32_t kDeleteUnreferenced = 2;
    // What the records made may take in memory before they go to the spill file.
    static constexpr size_t kDefaultRunBytes = size_t{32} << 20;

    ORVCrcFile() = default;
    ORVCrcFile(ORVCrcFile&& other) noexcept;
    ORVCrcFile& operator=(ORVCrcFile&& other) noexcept;
    ORVCrcFile(const ORVCrcFile&) = delete;
    ORVCrcFile& operator=(const ORVCrcFile&) = delete;
    ~ORVCrcFile();

    // Adds the file's records to the map, each replacing an entry with the same key, and reads its
    // check file.
    ORVStatus Load(const KXString& path);
    // After Load: OK when the file was whole, is the owner's and holds what the owner relies on (the
    // targets' key CRCs for delete mode 2), or when there was no file; else a Warning naming the file
    // and why its records cannot be trusted.
    ORVStatus Check(const ORVCrcFileOwner& owner) const;
    // Creates the file anew from every entry whose key is not in `leaveOut`, then its check file. The
    // map stays as it is and may be saved again.
    ORVStatus Save(const KXString& path, const ORVCrcFileOwner& owner, const std::set<uint64_t>& leaveOut = {});
    // Removes the file and its check file; missing ones are no error.
    static void Delete(const KXString& path);

    // Runs spill into the folder of `path` from now on: beside the file they will end in, on its file
    // system and within its owner's space.
    void SpillBeside(const KXString& path);
    // The memory the records made may take before they spill; at least one record is kept.
    void SetRunBytes(size_t bytes) noexcept { runBytes_ = bytes; }

    // The loaded record, its targets read from the file; nullopt when there is none or its targets
    // cannot be read.
    std::optional<ORVCrcRecord> Find(uint64_t sourceKeyCrc) const;
    // Whether there is a loaded record with this object CRC.
    bool IsUnchanged(uint64_t sourceKeyCrc, uint64_t objectCrc) const noexcept;
    // How many targets the loaded record names; 0 when there is none.
    size_t TargetCount(uint64_t sourceKeyCrc) const noexcept;
    // The loaded record's targets, read from the file into `targets`; false when there is no record or
    // the file cannot be read.
    bool TargetKeyCrcs(uint64_t sourceKeyCrc, std::vector<uint64_t>& targets) const;
    void Record(uint64_t sourceKeyCrc, ORVCrcRecord record);
    // Fetches where the key's loaded record would lie, ahead of a look-up among many keys.
    void Prefetch(uint64_t sourceKeyCrc) const noexcept;
    // Whether a loaded record was removed; a record made since the load is removed as well.
    bool Remove(uint64_t sourceKeyCrc);
    void Clear() noexcept;
    bool Empty() const noexcept;
    // Room for the first `count` records made, within a run's memory.
    void Reserve(size_t count);
    // Every entry in key order, merged into memory: for small maps.
    std::vector<Entry> Entries();

    // The file form of one entry, appended to `bytes`.
    static void AppendRecord(std::string& bytes, uint64_t sourceKeyCrc, const ORVCrcRecord& record);

private:
    // A loaded record: its key, object CRC and `place`, which packs where it lies in the file (high 47
    // bits), whether it was removed or replaced since (bit 16) and its target count (low 16 bits).
    struct Indexed {
        uint64_t key;
        uint64_t objectCrc;
        uint64_t place;
    };
    static constexpr uint64_t kGone = uint64_t{1} << 16;
    static constexpr int kOffsetShift = 17;

    // A record made, or a removal, in the buffer: its key and where its file form lies in bytes_.
    struct Made {
        uint64_t key;
        uint64_t at;
    };
    // Where a run lies in the spill file.
    struct Run {
        uint64_t offset;
        uint64_t length;
    };
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd) noexcept : fd_(fd) {}
        Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
        Fd& operator=(Fd&& other) noexcept;
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        ~Fd();
        int Get() const noexcept { return fd_; }
        explicit operator bool() const noexcept { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    // A loaded record that is still there: which of them it is, and what it says.
    struct Hit {
        size_t at;  // in index_, or in the columns
        uint64_t objectCrc;
        uint64_t offset;  // in the file
        uint32_t count;   // of its targets
    };
    // The loaded record of the key, when it is not gone.
    std::optional<Hit> Locate(uint64_t key) const noexcept;
    std::optional<Hit> LocateInColumns(uint64_t key) const noexcept;
    // Where the column record `at` lies in the file.
    uint64_t OffsetOf(size_t at) const noexcept;
    // The loaded record is removed or replaced.
    void MarkGone(const Hit& hit) noexcept;
    // Makes the table that narrows a look-up to a few neighbouring ones of `count` sorted keys.
    template <class KeyAt>
    void MakeBuckets(size_t count, KeyAt keyAt);
    // Indexes the records of the file's first `end` bytes into index_.
    int IndexPrefix(int fd, uint64_t end);

    // Appends a record's file form (a removal: a count of all ones) to the buffer, spilling it when full.
    void Append(uint64_t key, uint64_t objectCrc, const std::vector<uint64_t>* targets);
    // Sorts the buffer by key, keeping each key's latest.
    void SortBuffer();
    // Writes the buffer as a run; too many runs are merged into one, so that a merge reads few.
    void SpillBuffer();
    void MergeRuns();
    static constexpr size_t kMostRuns = 32;
    // Calls emit(key, recordBytes, length) for every entry and removal in key order, of the runs alone
    // when `runsOnly`; answers 0 or an errno.
    template <class Emit>
    int Merge(Emit&& emit, bool runsOnly = false);

    // What the check file of a CRC file says.
    struct Seal {
        uint64_t length = 0;
        uint64_t records = 0;
        uint64_t crc = 0;
        ORVCrcFileOwner owner;

        // The check file's text.
        std::string Text() const;
        // nullopt for a text that is not a check file's.
        static std::optional<Seal> FromText(const std::string& text);
        // The same bytes.
        bool Describes(const Seal& file) const noexcept {
            return length == file.length && records == file.records && crc == file.crc;
        }
    };

    // The file a map was loaded from, while the map still holds exactly its bytes.
    struct LoadedFile {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        Seal seal;  // of its check file, which describes it
    };
    bool IsLoadedFile(const std::string& path, const ORVCrcFileOwner& owner, const std::set<uint64_t>& leaveOut) const;
    // The seal of the file's check file; nullopt when it is missing or not a check file.
    static std::optional<Seal> ReadSeal(const std::string& path);

    // What the last Load found: the file's path (empty when there was none), the file as it was read,
    // and its check file's seal, when there was a readable one.
    struct LoadCheck {
        KXString path;
        Seal read;
        bool readWhole = false;  // every byte of the file was read as records
        std::optional<Seal> sealed;
    };

    // Met at random, a look-up a source row: in huge pages, so that a look-up misses the cache but
    // not the TLB as well.
    std::vector<Indexed, ORVHugeTableAllocator<Indexed>> index_;  // by key, each key once (out of order)
    // A loaded file in key order, in columns; the offset of every kBlockRecords-th record, where
    // records name targets.
    static constexpr size_t kBlockRecords = 32;
    bool columns_ = false;
    std::vector<uint64_t, ORVHugeTableAllocator<uint64_t>> keys_;
    std::vector<uint64_t, ORVHugeTableAllocator<uint64_t>> objectCrcs_;
    std::vector<uint16_t, ORVHugeTableAllocator<uint16_t>> counts_;  // empty: none names targets
    std::vector<uint64_t> blockOffsets_;
    std::vector<uint64_t> goneBits_;
    // Where the keys of each range of high bits start in index_ or keys_, or empty.
    std::vector<uint32_t, ORVHugeTableAllocator<uint32_t>> buckets_;
    int bucketShift_ = 64;
    size_t live_ = 0;              // loaded records not removed or replaced
    Fd loadedFd_;                  // the file index_ was read from
    std::vector<char> bytes_;      // the buffer's file forms
    std::vector<Made> made_;       // the buffer, in arrival order until sorted
    size_t sortedMade_ = 0;        // made_ is sorted and unique up to here
    std::vector<Run> runs_;        // oldest first
    Fd spill_;
    uint64_t spillEnd_ = 0;
    int spillError_ = 0;           // why a run could not spill: the buffer keeps growing instead
    std::string spillFolder_;
    size_t runBytes_ = kDefaultRunBytes;
    std::optional<LoadedFile> loaded_;
    LoadCheck lastLoad_;
};
