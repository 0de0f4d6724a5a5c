// Where the integration library lies and where its settings file ORV23.ini is.
//
//   bool devTree; KXString folder, ini;
//   ORVLocateInstallFolder(ORVAdapter::gGetInstH(), devTree, folder, ini);
//   KXString catalogueFolder = ORVReadIniValue(ini, u"MsgPath", u"ORVLibMsgFile");
//
// - The folder is that of the library's file, with its trailing separator. Folders and values of any
//   length are kept whole.
// - The development-tree rule and the drive-letter completion are Windows path rules, kept as rules
//   on the text ("\" and "/" both separate folders); they never match a Linux path:
//   - a folder whose text from its second character on begins with ":\Products\Tamarlin_" (any case)
//     is a development tree; its settings live in "<first 12 characters>Tamarlin_Libraries_<the 3
//     characters before the next separator>\Tamarlin_Libraries\Program Files\Rel\", else in
//     "..\..\Sources\" below that;
//   - a value beginning with one "\" (not two) read from an ini file whose path begins with a drive
//     letter and a colon gets that drive letter and colon in front.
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
