// Where a repository's secret key lies, and the file that holds it.
//
//   const std::string path = orvsecret::KeyFilePath("/data/repository.db");
//   orvsecret::WriteKeyFile(path, orvsecret::SecretKey::Make());   // orv-repository create, keys
//   orvsecret::SecretKey key = orvsecret::ReadKeyFile(path);        // the server's main
//
// - KeyFilePath(name): $ORV_SECRET_KEY_FILE when it is set and not empty; else
//   $XDG_CONFIG_HOME/orv23/keys/<name>.key, or ~/.config/orv23/keys/<name>.key when
//   XDG_CONFIG_HOME is not an absolute path (as the user's registry store lies). Each "/" and "\" of
//   the name becomes "_", so the file stays in that folder whatever the name. An empty name throws
//   BadKeyFile (only ORV_SECRET_KEY_FILE can name the file then). The environment is read once per
//   process; KeyFilePathFor is the same rule over given values.
// - The repository's name is the one the server lists it by: the file path of an SQLite
//   repository, the database of a PostgreSQL one (orvado::DatabaseNameOf of its connection string).
// - A key file is one line: the base64 of the 32 secret bytes and a line feed.
// - ReadKeyFile: NoKeyFile when nothing is there, BadKeyFile (with the system's reason) when it
//   cannot be read, is no regular file, or holds anything but one key; each text names the path.
// - WriteKeyFile makes missing folders with mode 0700 and the file with mode 0600, whole or not at
//   all (a temporary file in the folder, synced, then linked under its name, the folder synced). It
//   never replaces a file: one already there throws KeyFileExists. Other failures throw Unwritable.
#pragma once

#include <string>
#include <string_view>

#include "SecretSeal.h"

namespace orvsecret {

std::string KeyFilePath(std::string_view repositoryName);
// `keyFileVariable`, `configHome` and `home` stand for $ORV_SECRET_KEY_FILE, $XDG_CONFIG_HOME and
// $HOME; null for an unset one.
std::string KeyFilePathFor(std::string_view repositoryName, const char* keyFileVariable, const char* configHome,
                           const char* home);

SecretKey ReadKeyFile(const std::string& path);
void WriteKeyFile(const std::string& path, const SecretKey& key);

}  // namespace orvsecret
