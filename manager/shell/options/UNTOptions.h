// The user's options, REG_DWORD booleans in the current user's Options key.
//
//   if (LoadOptions().AskOnExit && !ConfirmExit()) { ... }
//   SaveOptions(options, kOptionAskOnPurge);                   // writes that option only
//
// - LoadOptions starts from the defaults and reads each value on its own: a missing value keeps its
//   default; a value of another type takes its default, which alone is written back, so that the
//   user's other choices stay. Without the key nothing is written.
// - SaveOptions writes the options whose bit is in the mask, creating the key; registry failures
//   are dropped, since options never stop the program.
#pragma once

#include <cstdint>

struct TUserOptions {
    bool AskOnExit = true;
    bool AskOnExecute = true;
    bool AskOnPurge = true;
    bool RealTimeDrag = false;  // splitters redraw while dragged
    bool AskOnDirectionChanged = true;
    bool AskOnProfileChanged = true;

    friend bool operator==(const TUserOptions&, const TUserOptions&) = default;
};

inline constexpr uint32_t kOptionAskOnExit = 0x01;
inline constexpr uint32_t kOptionAskOnExecute = 0x02;
inline constexpr uint32_t kOptionAskOnPurge = 0x04;
inline constexpr uint32_t kOptionRealTimeDrag = 0x08;
inline constexpr uint32_t kOptionAskOnDirectionChanged = 0x10;
inline constexpr uint32_t kOptionAskOnProfileChanged = 0x20;
inline constexpr uint32_t kOptionsAll = 0x3F;

TUserOptions LoadOptions();
void SaveOptions(const TUserOptions& options, uint32_t mask);
// Writes one option: `bit` is one of the kOption values.
void SaveOption(uint32_t bit, bool value);
