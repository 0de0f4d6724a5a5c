// A folder of a test that holds the library loader, the libraries it loads and the database adapter,
// as an installation has them side by side; removed with the object.
#pragma once

#include <string>
#include <vector>

namespace loadertest {

// The files of an installation: the loader, the four libraries, the adapter and the catalogue.
inline const std::vector<std::string> kInstalled = {
    "libORV23-LibLdr.so", "libKXMemory.so",  "libORVPlatform.so",    "libTessaroCore.so",
    "libORV23-Lib.so",    "ORVA10-OleDB.so", "ORVLibMsgFile.enu.LAN"};

class LoaderFolder {
public:
    // The installed files but those named in `without`.
    explicit LoaderFolder(const std::vector<std::string>& without = {});
    ~LoaderFolder();
    LoaderFolder(const LoaderFolder&) = delete;
    LoaderFolder& operator=(const LoaderFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Loader() const { return File("libORV23-LibLdr.so"); }
    // Puts the built file `name` into the subfolder `folder` (made when missing) and returns its path.
    std::string Install(const std::string& name, const std::string& folder) const;
    // Writes `text` into ORV23.ini beside the loader with the mode given.
    void WriteIni(const std::string& text, unsigned mode = 0644) const;
    // The environment of a child that loads from this folder: its registry store below the folder.
    std::vector<std::string> Environment() const;

private:
    std::string path_;
};

}  // namespace loadertest
