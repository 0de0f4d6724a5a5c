/*
 * Builds the value names under which frames store their layout, and reads such values back with
 * anything unusable counted as absent.
 */
#include "UNTDisposition.h"

#include "UNTRegistry.h"

QString GridPrefix(const QString& frameCaption, const QString& frameName) {
    if (frameCaption == QLatin1StringView("ParentPropertyMasterFRM")) {
        return QStringLiteral("PropertyDefault");
    }
    if (frameCaption == QLatin1StringView("ChildPropertyMasterFRM")) {
        return QStringLiteral("PropertyOverride");
    }
    return frameName;
}

QString SplitterValueName(const QString& frameName, const QString& splitterName) {
    return frameName + u'.' + splitterName;
}

QString GridColumnValueName(const QString& prefix, const QString& gridName, int column) {
    // For example "PropertyDefault", "Grid" and 2 give "PropertyDefault.Grid.2".
    return prefix + u'.' + gridName + u'.' + QString::number(column);
}

std::optional<int32_t> ReadLayoutValue(const TORVRegistry& registry, const QString& name) {
    // Checking the type first sorts out foreign values without an exception; the catch below
    // covers a value that changes between the two calls.
    if (registry.ValueType(name) != orvwin::REG_DWORD) {
        return std::nullopt;
    }
    try {
        const int32_t value = registry.ReadInteger(name);
        return value != 0 ? std::optional<int32_t>(value) : std::nullopt;
    } catch (const ERegistryException&) {
        return std::nullopt;  // gone or changed since it was looked at
    }
}
