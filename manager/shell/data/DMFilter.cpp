#include "DMFilter.h"

#include <QHash>

#include <array>
#include <optional>

#include "UNTRegistry.h"

namespace {

constexpr std::array<const char*, 6> kKeyNames = {"CompType",  "CompTypeCouple", "Profile",
                                                  "ProfileGroup", "ScriptGlobal", "ScriptSpecific"};

// A kind's stored choice, by case-folded name; none when the key does not exist.
using StoredChoice = std::optional<QHash<QString, bool>>;

std::array<std::optional<StoredChoice>, kKeyNames.size()>& Cache() {
    static std::array<std::optional<StoredChoice>, kKeyNames.size()> cache;
    return cache;
}

StoredChoice ReadChoice(int32_t filterKind) {
    TORVRegistry registry(orvwin::HKEY_CURRENT_USER, orvwin::KEY_READ);
    if (!registry.OpenKeyReadOnly(QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) +
                                  QStringLiteral("\\Filters") + TFilterDM::FilterKey(filterKind))) {
        return std::nullopt;
    }
    QHash<QString, bool> choice;
    for (const QString& name : registry.GetValueNames()) {
        if (registry.ValueType(name) == orvwin::REG_DWORD) {
            choice.insert(name.toCaseFolded(), registry.ReadInteger(name) != 0);
        }
    }
    return choice;
}

}  // namespace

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
            cached = ReadChoice(filterKind);
        } catch (const ERegistryException&) {
            cached = StoredChoice();  // a key that cannot be read shows everything
        }
    }
    if (!*cached) {
        return true;
    }
    return (*cached)->value(name.toCaseFolded(), true);
}

void TFilterDM::DropFilterCache() {
    for (std::optional<StoredChoice>& kind : Cache()) {
        kind.reset();
    }
}
