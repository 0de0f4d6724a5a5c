// Where the integration library lies and where its settings file ORV23.ini is.
//
//   bool devTree; KXString folder, ini;
//   ORVLocateInstallFolder(ORVAdapter::gGetInstH(), devTree, folder, ini);
//   KXString catalogueFolder = ORVReadIniValue(ini, u"MsgPath", u"ORVLibMsgFile");
//
// - The rules are those of ORVDllLoading.h, which the library loader shares: the folder of the
//   library's file with its trailing separator, the development-tree rule (a Windows path rule that
//   never matches a POSIX path), the drive-letter completion, and a settings file that other users
//   can write, which is not read.
// - The ini path is empty when no ORV23.ini can be read; a damaged or unreadable file counts as absent
//   and every value read from it is empty.
#pragma once

#include "KXString.h"
#include "ORVLibExport.h"

// The library's folder for the file path of a module, with the development-tree rule applied.
ORV_LIB_API KXString ORVInstallFolderOf(const KXString& modulePath, bool& developmentTree);
// The folder of the module holding `moduleAddress`, whether it is a development tree, and the path of
// its ORV23.ini (empty when there is none).
ORV_LIB_API void ORVLocateInstallFolder(const void* moduleAddress, bool& developmentTree, KXString& folder,
                                        KXString& iniPath);
// The value of the key, empty when the file, the section or the key is absent.
ORV_LIB_API KXString ORVReadIniValue(const KXString& iniPath, const KXString& section, const KXString& key);
