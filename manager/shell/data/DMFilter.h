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
// - Each kind's key is read once and kept until DropFilterCache, so that a fill of thousands of
//   objects reads each key once. Window thread only.
#pragma once

#include <QString>

#include <cstdint>

inline constexpr int32_t kFilterCompType = 0;
inline constexpr int32_t kFilterCompTypeCouple = 1;
inline constexpr int32_t kFilterProfile = 2;
inline constexpr int32_t kFilterProfileGroup = 3;
inline constexpr int32_t kFilterScriptGlobal = 4;
inline constexpr int32_t kFilterScriptSpecific = 5;

class TFilterDM {
public:
    // "\" and the key name of the kind ("\CompType", ... "\ScriptSpecific"); empty for another kind.
    static QString FilterKey(int32_t filterKind);
    static bool ReadFilterFlag(const QString& name, int32_t filterKind);
    static void DropFilterCache();
};
