// ORVCrcFile: the per-action CRC map of a data transfer and the file it persists in between runs.
//
//   ORVCrcFile crcs;
//   status.Add(crcs.Load(path));                     // a missing file is an empty map
//   if (const ORVCrcRecord* old = crcs.Find(keyCrc); old && old->objectCrc == objectCrc) { ... }
//   crcs.Record(keyCrc, record);                     // replaces an existing entry
//   status.Add(crcs.Save(path, warningKeys));        // a Warning when the file cannot be written
//
// - The map goes from a source object's unique-key CRC to its object CRC and the unique-key CRCs of
//   the targets it wrote. The entries lie back to back in the order they came (a loaded file's key
//   order), found through a small open-addressing table of keys; the file and Entries are in key
//   order, so the same map always gives the same bytes.
// - File form, little-endian, no header, records back to back: source key CRC (low 32 bits, high 32
//   bits), object CRC (low, high), count n as 32 bits, then n target key CRCs (low, high). The seen
//   flag is not stored: loaded records start unseen.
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
    using Entry = std::pair<uint64_t, const ORVCrcRecord*>;

    static constexpr size_t kHeaderSize = 20;
    static constexpr size_t kTargetSize = 8;
    static constexpr uint32_t kMaxTargets = 65535;

    static constexpr uint32_t kDeleteUnreferenced = 2;

    // Adds the file's records to the map, each replacing an entry with the same key, and reads its
    // check file.
    ORVStatus Load(const KXString& path);
    // After Load: OK when the file was whole, is the owner's and holds what the owner relies on (the
    // targets' key CRCs for delete mode 2), or when there was no file; else a Warning naming the file
    // and why its records cannot be trusted.
    ORVStatus Check(const ORVCrcFileOwner& owner) const;
    // Creates the file anew from every entry whose key is not in `leaveOut`, then its check file.
    ORVStatus Save(const KXString& path, const ORVCrcFileOwner& owner, const std::set<uint64_t>& leaveOut = {}) const;
    // Removes the file and its check file; missing ones are no error.
    static void Delete(const KXString& path);

    // Null when there is no entry; valid until the map changes. The object CRC changes only through
    // Record.
    const ORVCrcRecord* Find(uint64_t sourceKeyCrc) const;
    // The map no longer counts as its loaded file: the caller may change the record.
    ORVCrcRecord* Find(uint64_t sourceKeyCrc);
    // Whether there is an entry with this object CRC; answered from the key table alone, without a
    // second cache miss on the entry.
    bool IsUnchanged(uint64_t sourceKeyCrc, uint64_t objectCrc) const noexcept;
    void Record(uint64_t sourceKeyCrc, ORVCrcRecord record);
    // Fetches where the key's entry would lie, ahead of a Find or Record among many keys.
    void Prefetch(uint64_t sourceKeyCrc) const noexcept;
    // Whether an entry was removed.
    bool Remove(uint64_t sourceKeyCrc);
    void Clear() noexcept;
    bool Empty() const noexcept { return entries_.empty(); }
    // Room for `count` entries at most half full; nothing when there is room already. A map filled
    // from nothing otherwise grows at each doubling, moving every slot into a table faulted in anew.
    void Reserve(size_t count);
    // Every entry in key order; valid until the map changes.
    std::vector<Entry> Entries() const;

    // The file form of one entry, appended to `bytes`.
    static void AppendRecord(std::string& bytes, uint64_t sourceKeyCrc, const ORVCrcRecord& record);

private:
    // A key, its entry's object CRC and where its entry lies, plus one; 0 for a free slot.
    struct Slot {
        uint64_t key = 0;
        uint64_t objectCrc = 0;
        size_t entry = 0;
    };

    // Where the key's probe starts.
    size_t Home(uint64_t key) const noexcept;
    // The slot holding the key, or the free slot where the probe ends.
    size_t Probe(uint64_t key) const noexcept;
    // Records every entry in turn, as Record would.
    void RecordAll(std::vector<std::pair<uint64_t, ORVCrcRecord>> records);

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

    std::vector<Slot, ORVHugeTableAllocator<Slot>> slots_;  // a power of two in size, or empty
    std::vector<std::pair<uint64_t, ORVCrcRecord>> entries_;
    int shift_ = 64;  // 64 less the bits of a slot index; no probe runs while the table is empty
    std::optional<LoadedFile> loaded_;
    LoadCheck lastLoad_;
};
