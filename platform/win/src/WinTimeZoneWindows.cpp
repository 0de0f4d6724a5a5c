// Zones by their Windows names: ICU maps each Windows name to a tz database zone, whose file gives
// the rule; the registry's "Time Zones" keys are served from them.
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "WinText.h"
#include "WinTimeZone.h"
#include "WinTimeZoneInternal.h"

namespace orvwin::detail {

// Builds one table of Windows-named zones from ICU and the tz database files, then answers
// lookups, display texts and registry reads from it. The constructor groups ICU's canonical zones
// by Windows name, loads a rule for each name, composes its display text, and finally sorts and
// indexes what loaded. The table is made on first use and not changed afterwards, so the zone
// folder in ProcessTimeZoneSource must be settled before the first lookup. Names are compared by
// their folded case throughout. WindowsTimeZoneNameOf asks ICU directly, so it can return a name
// that the table dropped for want of a usable zone file.
std::u16string DaylightNameOf(std::u16string_view standardName) {
    std::u16string name(standardName);
    // Replaces the first "Standard", whose length is the 8 below: "W. Europe Standard Time"
    // becomes "W. Europe Daylight Time". A name without the word, such as "UTC", comes back
    // unchanged.
    if (const size_t at = name.find(u"Standard"); at != std::u16string::npos) {
        name.replace(at, 8, u"Daylight");
    }
    return name;
}

}  // namespace orvwin::detail

namespace {

using orvwin::WindowsTimeZone;

std::u16string WindowsIdOf(std::u16string_view zone) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucal_getWindowsTimeZoneID(zone.data(), static_cast<int32_t>(zone.size()), buffer, 128, &status);
    // A result of exactly 128 units fills the buffer without a NUL, which ICU reports as a warning
    // that U_SUCCESS accepts; the n < 128 test turns that into "no name" too.
    return U_SUCCESS(status) && n > 0 && n < 128 ? std::u16string(buffer, static_cast<size_t>(n))
                                                 : std::u16string();
}

// The zone ICU gives for a Windows name and a territory (null: the name's main zone).
std::u16string ZoneOfWindowsId(std::u16string_view id, const char* region) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    // The length is passed explicitly, so the view needs no terminating NUL.
    const int32_t n = ucal_getTimeZoneIDForWindowsID(id.data(), static_cast<int32_t>(id.size()), region,
                                                     buffer, 128, &status);
    return U_SUCCESS(status) && n > 0 && n < 128 ? std::u16string(buffer, static_cast<size_t>(n))
                                                 : std::u16string();
}

std::string Ascii(std::u16string_view text) {
    return orvwin::detail::ToUtf8(text);
}

// Copies by length, because the buffer of a UnicodeString need not end in a NUL.
std::u16string FromUnicodeString(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

// Bias counts the minutes to add to local time to reach UTC, so its sign is the reverse of the one
// shown: 300 gives "(UTC-05:00) " and -330 gives "(UTC+05:30) ".
std::u16string OffsetText(int32_t bias) {
    const int32_t east = -bias;
    // Division and remainder of a negative number are negative too, so the sign is taken off first
    // and printed once.
    const int32_t magnitude = east < 0 ? -east : east;
    char text[32];
    std::snprintf(text, sizeof text, "(UTC%c%02d:%02d) ", east < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Nothing changes after construction, so pointers from Find and the reference from Zones stay
// valid until the process tears down its statics.
class ZoneTable {
public:
    static const ZoneTable& Instance() {
        // The first caller builds the table while other threads wait; later calls just read it and
        // need no lock.
        static const ZoneTable table;
        return table;
    }

    // Returns null for an unknown name. The zone pointed to belongs to the table.
    const WindowsTimeZone* Find(std::u16string_view name) const {
        const auto at = byName_.find(orvwin::detail::FoldCase(name));
        return at == byName_.end() ? nullptr : &zones_[at->second];
    }

    const std::vector<WindowsTimeZone>& Zones() const { return zones_; }

private:
    ZoneTable() {
        // The zones of each Windows name, from ICU's list of all zones.
        std::map<std::u16string, std::vector<std::u16string>> members;
        UErrorCode status = U_ZERO_ERROR;
        UEnumeration* all =
            ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, &status);
        if (U_SUCCESS(status)) {
            int32_t length = 0;
            // A null return means the end of the list or a failure; either way the zones gathered
            // so far are used.
            while (const UChar* zone = uenum_unext(all, &length, &status)) {
                const std::u16string_view id(zone, static_cast<size_t>(length));
                if (std::u16string windows = WindowsIdOf(id); !windows.empty()) {
                    // Stores a copy, since ICU's pointer holds only until the next uenum_unext
                    // call.
                    members[windows].emplace_back(id);
                }
            }
        }
        // Reached also when the list could not be opened; ICU accepts null here.
        uenum_close(all);

        // ICU calls return at once when handed a failed status, so an error from the enumeration
        // must not carry over into createInstance.
        status = U_ZERO_ERROR;
        std::unique_ptr<icu::TimeZoneNames> names(
            icu::TimeZoneNames::createInstance(icu::Locale::getEnglish(), status));
        // Without names Display finds no cities and falls back to the zone's long English name.
        if (U_FAILURE(status)) {
            names.reset();
        }
        const std::string& folder = orvwin::ProcessTimeZoneSource().zoneFolder;
        for (const auto& [id, zones] : members) {
            WindowsTimeZone zone;
            // A Windows name without a usable rule is left out, and so is missing from lookups and
            // from the registry keys.
            if (Load(id, folder, zone)) {
                zone.display = Display(id, zone, zones, names.get());
                zones_.push_back(std::move(zone));
            }
        }
        // Must come before the index below is filled, as byName_ stores positions in the sorted
        // vector.
        std::sort(zones_.begin(), zones_.end(), [](const WindowsTimeZone& a, const WindowsTimeZone& b) {
            return orvwin::detail::FoldCase(a.name) < orvwin::detail::FoldCase(b.name);
        });
        for (size_t i = 0; i < zones_.size(); ++i) {
            byName_.emplace(orvwin::detail::FoldCase(zones_[i].name), i);
        }
    }

    // The rule of the name's main zone, read from the first of its aliases that has a zone file
    // (ICU and the tz database do not always agree on which alias is the main one).
    static bool Load(const std::u16string& id, const std::string& folder, WindowsTimeZone& zone) {
        const std::u16string main = ZoneOfWindowsId(id, nullptr);
        if (main.empty()) {
            return false;
        }
        // The main zone is tried first, then ICU's equivalent ids in ICU's order. A repeated id
        // costs one more failed attempt and nothing else.
        std::vector<std::u16string> candidates{main};
        const icu::UnicodeString mainId(main.data(), static_cast<int32_t>(main.size()));
        for (int32_t i = 0, n = icu::TimeZone::countEquivalentIDs(mainId); i < n; ++i) {
            candidates.push_back(FromUnicodeString(icu::TimeZone::getEquivalentID(mainId, i)));
        }
        for (const std::u16string& candidate : candidates) {
            const std::string name = Ascii(candidate);
            std::string rule;
            // An alias counts only if its file yields a rule and that rule converts to Windows
            // form; otherwise the next one is tried.
            if (name.empty() || !orvwin::ReadZoneFileRule(folder + "/" + name, rule, nullptr) ||
                !orvwin::TimeZoneFromPosixRule(rule, zone.info, nullptr)) {
                continue;
            }
            zone.name = id;
            zone.standardName = id;
            zone.daylightName = orvwin::detail::DaylightNameOf(id);
            zone.zoneName = name;
            // Set after the rule has been converted into zone.info, so the record ends up with the
            // Windows names.
            orvwin::detail::SetZoneName(zone.info.StandardName, zone.standardName);
            orvwin::detail::SetZoneName(zone.info.DaylightName, zone.daylightName);
            return true;
        }
        return false;
    }

    // Composes the offset followed by city names: the main zone's city first, the rest in
    // code-unit order from the set.
    static std::u16string Display(const std::u16string& id, const WindowsTimeZone& zone,
                                  const std::vector<std::u16string>& members,
                                  const icu::TimeZoneNames* names) {
        // Covers the offset as well: "(UTC+01:00) " takes 12 units, which leaves 51 for cities and
        // separators.
        constexpr size_t kMaxLength = 63;
        const std::u16string main = ZoneOfWindowsId(id, nullptr);
        std::u16string mainCity;
        std::set<std::u16string> others;
        for (const std::u16string& member : members) {
            const icu::UnicodeString memberId(member.data(), static_cast<int32_t>(member.size()));
            char region[8] = {};
            UErrorCode status = U_ZERO_ERROR;
            // The region found here is passed back to ICU below, so a member counts only when it
            // is the zone ICU names for its own territory.
            icu::TimeZone::getRegion(memberId, region, sizeof region, status);
            // One city for each territory: the zone ICU names for it.
            if (names == nullptr || U_FAILURE(status) || ZoneOfWindowsId(id, region) != member) {
                continue;
            }
            icu::UnicodeString city;
            names->getExemplarLocationName(memberId, city);
            if (city.isEmpty()) {
                continue;
            }
            // Kept apart from the sorted set so that it can be placed first.
            if (member == main) {
                mainCity = FromUnicodeString(city);
            } else {
                others.insert(FromUnicodeString(city));
            }
        }
        std::u16string text = OffsetText(zone.info.Bias);
        const size_t prefix = text.size();
        const auto append = [&](const std::u16string& city) {
            const size_t extra = city.size() + (text.size() > prefix ? 2 : 0);
            // A city that does not fit is skipped whole, and a shorter one after it may still be
            // added. At 60 units, "Rome" needs 4 plus 2 for the separator and is left out.
            if (text.size() + extra <= kMaxLength) {
                text += (text.size() > prefix ? u", " : u"") + city;
            }
        };
        if (!mainCity.empty()) {
            // Another member can carry the same city name, which would otherwise appear twice.
            others.erase(mainCity);
            append(mainCity);
        }
        for (const std::u16string& city : others) {
            append(city);
        }
        // No city was found or none fitted. ICU's long standard-time name is used instead, and
        // kMaxLength is not applied to it.
        if (text.size() == prefix) {
            std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(
                icu::UnicodeString(main.data(), static_cast<int32_t>(main.size()))));
            icu::UnicodeString name;
            icuZone->getDisplayName(false, icu::TimeZone::LONG, icu::Locale::getEnglish(), name);
            text += FromUnicodeString(name);
        }
        return text;
    }

    // Sorted by folded name, which is also the order in which names are listed.
    std::vector<WindowsTimeZone> zones_;
    // Folded name to position in zones_.
    std::map<std::u16string, size_t> byName_;
};

// Writes UTF-16 low byte first whatever the host's byte order, then a two-byte NUL: "UTC" gives 8
// bytes.
std::vector<uint8_t> TextValue(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// A tree of two levels: the root lists the zone names as subkeys, and each zone key holds four
// values. It has no state of its own.
class TimeZoneTree final : public orvwin::RegVirtualTree {
public:
    bool ReadKey(const std::vector<std::u16string>& path, orvwin::RegKeyContent& out) const override {
        const ZoneTable& table = ZoneTable::Instance();
        if (path.empty()) {
            for (const WindowsTimeZone& zone : table.Zones()) {
                out.subKeys.push_back(zone.name);
            }
            return true;
        }
        // A path of more than one name cannot exist here, so it is reported as missing just like
        // an unknown zone.
        const WindowsTimeZone* zone = path.size() == 1 ? table.Find(path[0]) : nullptr;
        if (zone == nullptr) {
            return false;
        }
        const auto record = orvwin::EncodeTimeZoneRecord(zone->info);
        out.values = {{u"Display", orvwin::REG_SZ, TextValue(zone->display)},
                      {u"Dlt", orvwin::REG_SZ, TextValue(zone->daylightName)},
                      {u"Std", orvwin::REG_SZ, TextValue(zone->standardName)},
                      {u"TZI", orvwin::REG_BINARY, std::vector<uint8_t>(record.begin(), record.end())}};
        return true;
    }
};

}  // namespace

namespace orvwin {

std::vector<std::u16string> WindowsTimeZoneNames() {
    std::vector<std::u16string> names;
    for (const WindowsTimeZone& zone : ZoneTable::Instance().Zones()) {
        names.push_back(zone.name);
    }
    return names;
}

// Leaves `zone` untouched when the name is unknown.
bool FindWindowsTimeZone(std::u16string_view name, WindowsTimeZone& zone) {
    const WindowsTimeZone* found = ZoneTable::Instance().Find(name);
    if (found != nullptr) {
        zone = *found;
    }
    return found != nullptr;
}

std::u16string WindowsTimeZoneNameOf(std::string_view zoneName) {
    std::u16string id;
    // Text that is not valid UTF-8 gives an empty name, the same answer as a zone without a
    // Windows name.
    if (!detail::FromUtf8(zoneName, id)) {
        return {};
    }
    return WindowsIdOf(id);
}

std::u16string WindowsTimeZoneDisplayName(std::u16string_view name) {
    const WindowsTimeZone* zone = ZoneTable::Instance().Find(name);
    return zone ? zone->display : std::u16string();
}

// Packs three 4-byte biases and two dates of eight 2-byte fields: 12 + 32 = 44 bytes. The zone's
// names are not part of the record.
std::array<uint8_t, 44> EncodeTimeZoneRecord(const TIME_ZONE_INFORMATION& zone) {
    std::array<uint8_t, 44> record{};
    size_t at = 0;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Low byte first, so a Bias of -60 becomes C4 FF FF FF.
            record[at++] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put(static_cast<uint32_t>(zone.Bias), 4);
    put(static_cast<uint32_t>(zone.StandardBias), 4);
    put(static_cast<uint32_t>(zone.DaylightBias), 4);
    for (const SYSTEMTIME* date : {&zone.StandardDate, &zone.DaylightDate}) {
        // The order of the fields is the record's layout; the day of the week comes before the
        // day.
        for (const uint16_t field : {date->wYear, date->wMonth, date->wDayOfWeek, date->wDay, date->wHour,
                                     date->wMinute, date->wSecond, date->wMilliseconds}) {
            put(field, 2);
        }
    }
    return record;
}

LSTATUS RegMountTimeZones() {
    return RegMountVirtualTree(HKEY_LOCAL_MACHINE, kTimeZonesKey, std::make_shared<const TimeZoneTree>());
}

}  // namespace orvwin
