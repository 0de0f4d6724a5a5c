/*
 * Decides whether a named object of a filter kind is shown, from choices stored per user in the
 * registry, and reads the matching names from the repository. A kind's choices are read on the
 * first question about it and kept in a process-wide cache, so a later registry change is seen
 * only after DropFilterCache. The name queries supply the labels that MarkAllShown writes back as
 * registry values before it drops the cache.
 */
#include "DMFilter.h"

#include <QHash>

#include <array>
#include <optional>

#include "SqlStatement.h"
#include "UNTRegistry.h"

namespace {

// Indexed by filter kind, so the order must follow the kFilter constants. Each text is also a
// registry subkey, and changing one would leave the choices already stored under it unread.
constexpr std::array<const char*, 6> kKeyNames = {"CompType",  "CompTypeCouple", "Profile",
                                                  "ProfileGroup", "ScriptGlobal", "ScriptSpecific"};

// A kind's stored choice, by case-folded name; none when the key does not exist.
using StoredChoice = std::optional<QHash<QString, bool>>;

// Two levels of optional keep two states apart: an empty outer one means the kind has not been
// read yet, an empty inner one that it was read and has no stored choice.
std::array<std::optional<StoredChoice>, kKeyNames.size()>& Cache() {
    static std::array<std::optional<StoredChoice>, kKeyNames.size()> cache;
    return cache;
}

StoredChoice ReadChoice(int32_t filterKind) {
    TORVRegistry registry(orvwin::HKEY_CURRENT_USER, orvwin::KEY_READ);
    if (!registry.OpenKeyReadOnly(TFilterDM::FilterPath(filterKind))) {
        return std::nullopt;
    }
    QHash<QString, bool> choice;
    for (const QString& name : registry.GetValueNames()) {
        // Values of another type are skipped, so their names count as shown.
        if (registry.ValueType(name) == orvwin::REG_DWORD) {
            // Folding here and in ReadFilterFlag makes the lookup ignore case: a stored "Nightly"
            // = 0 also hides "NIGHTLY".
            choice.insert(name.toCaseFolded(), registry.ReadInteger(name) != 0);
        }
    }
    return choice;
}

}  // namespace

// Index 2 gives "\Profile". A kind out of range gives an empty text, which makes FilterPath end at
// "\Filters".
QString TFilterDM::FilterKey(int32_t filterKind) {
    if (filterKind < 0 || static_cast<size_t>(filterKind) >= kKeyNames.size()) {
        return QString();
    }
    return QStringLiteral("\\") + QLatin1StringView(kKeyNames[static_cast<size_t>(filterKind)]);
}

bool TFilterDM::ReadFilterFlag(const QString& name, int32_t filterKind) {
    if (filterKind < 0 || static_cast<size_t>(filterKind) >= kKeyNames.size()) {
        return true;
    }
    std::optional<StoredChoice>& cached = Cache()[static_cast<size_t>(filterKind)];
    if (!cached) {
        try {
            // A missing key is cached as well, so a list of many names does not open the registry
            // again for each.
            cached = ReadChoice(filterKind);
        } catch (const ERegistryException&) {
            cached = StoredChoice();  // a key that cannot be read shows everything
        }
    }
    if (!*cached) {
        return true;
    }
    // A name without a stored value is shown, so an object created after the choice was made stays
    // visible.
    return (*cached)->value(name.toCaseFolded(), true);
}

void TFilterDM::DropFilterCache() {
    for (std::optional<StoredChoice>& kind : Cache()) {
        kind.reset();
    }
}

QString TFilterDM::FilterPath(int32_t filterKind) {
    return QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) + QStringLiteral("\\Filters") +
           FilterKey(filterKind);
}

namespace {

// The ids of the profiles that use an instance of type :NAME, alone or in an instance couple.
constexpr char16_t kProfilesOfType[] =
    u"SELECT U.PROFILEID FROM ORV_COMPINSTPROF U "
    u"LEFT JOIN ORV_COMPINSTANCE I ON I.COMPINSTANCEID = U.COMPINSTANCEID "
    u"LEFT JOIN ORV_COMPINSTCOUPLE C ON C.COMPINSTCOUPLEID = U.COMPINSTCOUPLEID "
    u"LEFT JOIN ORV_COMPINSTANCE I1 ON I1.COMPINSTANCEID = C.COMPINSTANCE1ID "
    u"LEFT JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID "
    u"JOIN ORV_COMPTYPE T ON T.COMPTYPEID IN (I.COMPTYPEID, I1.COMPTYPEID, I2.COMPTYPEID) WHERE T.NAME = :NAME";

// The left joins keep a couple whose type row is missing; its half of the label is then empty, as
// in " - B".
constexpr char16_t kCouples[] =
    u"SELECT T1.NAME AS NAME1, T2.NAME AS NAME2 FROM ORV_COMPTYPECOUPLE C "
    u"LEFT JOIN ORV_COMPTYPE T1 ON T1.COMPTYPEID = C.COMPTYPE1ID "
    u"LEFT JOIN ORV_COMPTYPE T2 ON T2.COMPTYPEID = C.COMPTYPE2ID";

// The script type is written into the text as 4 or 0, which leaves :NAME from the inner query as
// the only parameter. DISTINCT is needed because one script can serve several actions.
std::u16string ScriptsOfProfiles(int32_t scriptType) {
    return u"SELECT DISTINCT S.NAME FROM ORV_SCRIPT S JOIN ORV_SCRIPTACTION SA ON SA.SCRIPTID = S.SCRIPTID "
           u"JOIN ORV_ACTION A ON A.ACTIONID = SA.SCRIPTACTIONID WHERE S.SCRIPTTYPE = " +
           std::u16string(scriptType == 4 ? u"4" : u"0") + u" AND A.PROFILEID IN (" + kProfilesOfType +
           u") ORDER BY S.NAME";
}

}  // namespace

QStringList TFilterDM::Names(const std::u16string& sql, const QString& typeName, bool couple) {
    SqlStatement query(connection_, sql);
    // AllNames passes statements without parameters, and only those of DependantNames take the
    // type name.
    if (!query.paramNames().empty()) {
        query.setParam(u"NAME", typeName.toStdU16String());
    }
    QStringList names;
    const auto text = [](const orvado::Value& v) {
        return v.IsNull() || v.IsEmpty() ? QString() : QString::fromStdU16String(v.ToText());
    };
    for (orvado::Recordset rows = query.open(); !rows.Eof(); rows.MoveNext()) {
        names << (couple ? text(rows[u"NAME1"].GetValue()) + QStringLiteral(" - ") + text(rows[u"NAME2"].GetValue())
                         : text(rows[u"NAME"].GetValue()));
    }
    return names;
}

// Couples come back as "A - B", and MarkAllShown stores that label as the value name, so
// ReadFilterFlag must be asked with the same form.
QStringList TFilterDM::AllNames(int32_t filterKind) {
    switch (filterKind) {
        case kFilterCompType:
            return Names(u"SELECT NAME FROM ORV_COMPTYPE ORDER BY NAME", QString(), false);
        case kFilterCompTypeCouple:
            return Names(std::u16string(kCouples) + u" ORDER BY T1.NAME, T2.NAME", QString(), true);
        case kFilterProfile:
            return Names(u"SELECT NAME FROM ORV_PROFILE ORDER BY NAME", QString(), false);
        case kFilterProfileGroup:
            return Names(u"SELECT NAME FROM ORV_PROFGROUP ORDER BY NAME", QString(), false);
        case kFilterScriptGlobal:
            return Names(u"SELECT NAME FROM ORV_SCRIPT WHERE SCRIPTTYPE = 4 ORDER BY NAME", QString(), false);
        case kFilterScriptSpecific:
            return Names(u"SELECT NAME FROM ORV_SCRIPT WHERE SCRIPTTYPE = 0 ORDER BY NAME", QString(), false);
        default:
            return {};
    }
}

// Profile groups have no case here and give an empty list, although AllNames lists them.
QStringList TFilterDM::DependantNames(int32_t filterKind, const QString& typeName) {
    switch (filterKind) {
        case kFilterCompType:
            return Names(u"SELECT NAME FROM ORV_COMPTYPE WHERE NAME = :NAME", typeName, false);
        case kFilterCompTypeCouple:
            return Names(std::u16string(kCouples) + u" WHERE T1.NAME = :NAME OR T2.NAME = :NAME ORDER BY T1.NAME, T2.NAME",
                         typeName, true);
        case kFilterProfile:
            return Names(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID IN (" + std::u16string(kProfilesOfType) +
                             u") ORDER BY NAME",
                         typeName, false);
        case kFilterScriptGlobal:
        case kFilterScriptSpecific:
            return Names(ScriptsOfProfiles(filterKind == kFilterScriptGlobal ? 4 : 0), typeName, false);
        default:
            return {};
    }
}

// Overwrites a stored 0 with 1 for every name now in the repository; values of names no longer
// there stay untouched. The loop relies on the kFilter constants being consecutive.
void TFilterDM::MarkAllShown() {
    for (int32_t kind = kFilterCompType; kind <= kFilterScriptSpecific; ++kind) {
        TORVRegistry registry;
        if (!registry.OpenKey(FilterPath(kind), true)) {
            continue;
        }
        for (const QString& name : AllNames(kind)) {
            registry.WriteInteger(name, 1);
        }
    }
    // Without this, kinds already cached would go on answering with the old choices.
    DropFilterCache();
}
