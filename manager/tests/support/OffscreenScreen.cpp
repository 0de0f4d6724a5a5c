/*
 * Describes one screen in a JSON file named after its size and returns the platform string that
 * points Qt's offscreen plugin to it.
 */
#include "OffscreenScreen.h"

#include <fstream>

namespace orvtest {

std::string OffscreenPlatform(const std::string& folder, int width, int height) {
    const std::string file = folder + "/screen-" + std::to_string(width) + "x" + std::to_string(height) + ".json";
    // The temporary stream is closed at the end of this statement, so the file is complete on
    // return.
    std::ofstream(file) << "{\"screens\": [{\"name\": \"Desktop\", \"x\": 0, \"y\": 0, \"width\": " << width
                        << ", \"height\": " << height << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    return "offscreen:configfile=" + file;
}

}  // namespace orvtest
