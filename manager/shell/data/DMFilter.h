// The user's filters: which objects the configurator's tree and the execution dialog leave out, one
// registry key per kind of object under HKEY_CURRENT_USER "SOFTWARE\Vorn\Flowline\ORV\2.3\Filters",
// one REG_DWORD value per object name (1 shown, 0 hidden).
//
//   TFilterDM::DropFilterCache();                              // at the start of each fill
//   if (TFilterDM::ReadFilterFlag(name, kFilterProfile)) { ... show it ... }
//
// - ReadFilterFlag is true when the kind's key does not exist or has no value of that name, else the
//   stored value (non-zero is true; a value that is no number shows the object). Value names compare
//   without regard to case, as the registry's do.
// - Names: the lists of objects for the filter dialog's first-run preparation.
// - Each kind's key is read once and kept until DropFilterCache, so that a fill of thousands of
//   objects reads each key once. Window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "Ado.h"

inline constexpr int32_t kFilterCompType = 0;
inline constexpr int32_t kFilterCompTypeCouple = 1;
inline constexpr int32_t kFilterProfile = 2;
inline constexpr int32_t kFilterProfileGroup = 3;
inline constexpr int32_t kFilterScriptGlobal = 4;
inline constexpr int32_t kFilterScriptSpecific = 5;

class TFilterDM {
public:
    // The names of the objects of a filter kind, as the filters store them (a couple: "type1 -
    // type2"), on the repository connection.
    explicit TFilterDM(orvado::Connection connection) : connection_(connection) {}
    // Every object of the kind.
    QStringList AllNames(int32_t filterKind);
    // The objects of the kind that depend on the component type of that name: the type itself, the
    // couples it is part of, the profiles using its instances or instance couples and the scripts
    // those profiles run. None for profile groups.
    QStringList DependantNames(int32_t filterKind, const QString& typeName);
    // Writes 1 for every object of every kind.
    void MarkAllShown();

    // "\" and the key name of the kind ("\CompType", ... "\ScriptSpecific"); empty for another kind.
    static QString FilterKey(int32_t filterKind);
    static bool ReadFilterFlag(const QString& name, int32_t filterKind);
    static void DropFilterCache();
    // The registry path of a kind's key below HKEY_CURRENT_USER.
    static QString FilterPath(int32_t filterKind);

private:
    QStringList Names(const std::u16string& sql, const QString& typeName, bool couple);
    orvado::Connection connection_;
};
