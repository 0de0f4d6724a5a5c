// The screen that windows open on in tests: the offscreen platform with one screen of the given size
// in device pixels. Boxes and dialogs size themselves by their screen, so the pictures show what a
// desktop of that size shows.
#pragma once

#include <string>

namespace orvtest {

// The value of QT_QPA_PLATFORM for such a screen; its description is written into `folder`.
std::string OffscreenPlatform(const std::string& folder, int width, int height);

}  // namespace orvtest
