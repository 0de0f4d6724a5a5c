// Script files: the user-exit scripts of the repository kept as a tree of VBScript files, moved into
// the repository (IMPORTSCRIPT), out of it (EXPORTSCRIPT) and deleted from it (DELETESCRIPT) by the
// members of ServerCfg::Cfg (ServerCfg.h).
//
//   ORVStatus status = cfg.ExportScriptFiles(u"");              // into DefaultScriptsFolder()
//   status = cfg.ImportDevEnvScripts(u"/srv/scripts", false, false);
//
// The tree below a root; the fixed names (Global, Specific, Classes, Services, Mapping,
// Connection.vbs) and the extension "vbs" are found without regard to case, names from the
// configuration too; the export writes them as spelled where nothing of that name exists yet:
//
//   Global/<name>.vbs                     global script (type 4)
//   Specific/<name>.vbs                   specific script (type 0)
//   <type>/Connection.vbs                 the component type's connection script (5), "<type>.SCRIPT_CONNECT"
//   <type>/Classes/<class>.vbs            its class script (1), linked under the class name in upper case
//   <type>/Services/<service>.vbs         its service script (2), "::" of the name written "__"
//   Mapping/<types>/<classes>.vbs         a class couple's mapping script (3), "<classes> :<types>", where
//                                         <types> is "<source type>-<destination type>" and <classes>
//                                         "<source class>-<destination class>"
//
// - Paths use "/"; a "\" in a folder given is read as one. A name that cannot be a file name (empty,
//   holding "/", "\" or NUL, or "." or "..") is never made into a path: the export refuses the script
//   with an error naming it and goes on, the import does not look for its files (warning 5249 names
//   it); nothing is read or written outside a root. The export makes its root with its parents.
// - Links are never followed: below the root every folder and file is opened from its folder's
//   descriptor without following a link, and a link met where a folder or script file is read or
//   written is skipped with warning 5301 naming it (once). The root itself is taken as given.
// - Files hold one byte per character (Latin-1): the export writes a character above U+00FF as "?"
//   and warns, the import reads each byte as the character of that number and ends a text at a zero
//   byte. A file the export replaces keeps its previous content as "<name>.bak" beside it.
// - Import: the files of the types and class couples of the configuration are planned first (an
//   existing script whose text is edited in the repository is kept unless FORCE: warning 5156), then
//   the new scripts' ids are reserved from ORV_SEQUENCE in one block and each file is written in a
//   transaction "CreateScript" of its own: a file that fails leaves the repository as it was, the
//   others go on. TEXTREADONLY becomes "not DATABASEEDIT". Two roots holding a script of one kind and
//   name plan it twice; the repository's unique name refuses the second. At verbosity 2 every other
//   ".vbs" file below a root is named (warning 5155).
// - Statuses carry the message text with its parameters filled in and the number -1, except the
//   warnings 5155 and 5156 (number 0, no source).
#pragma once

#include <vector>

#include "KXString.h"
#include "ORVServerExport.h"
#include "status/ORVStatus.h"

namespace ServerCfg {

// ORVSCRIPTS when it is set and not empty, else "Scripts" in the server's files folder
// (ORVServerFiles.h). Without a trailing "/".
ORV_SERVER_API KXString DefaultScriptsFolder();

// Writes the text as the file, one byte per character; an existing file (found without regard to
// case) becomes "<name>.bak" first, an older ".bak" is removed; an existing link is skipped (5301). Prints "Saving <path>". A file that
// cannot be replaced, created or written is error 5250 with the system's reason; characters above
// U+00FF are written "?" with warning 5251.
ORV_SERVER_API ORVStatus SaveScriptFile(const KXString& path, const KXString& text);

// The roots of an import: in a development tree, with no folder given and an ORV23.ini, those of
// DevEnvScriptRoots; otherwise the folder, or DefaultScriptsFolder when it is empty, which must exist
// (else fatal 5161 and no root).
ORV_SERVER_API std::vector<KXString> ScriptImportRoots(const KXString& folder, ORVStatus& status);

// The projects of a development tree, the values of the keys "1", "2", ... of the section
// "DevEnvScripts" of the ini file up to the first empty one (at most 63 characters each): each root is
// "<program folder><value>/<value without its last 4 characters>/Script Files". A root that does not
// exist adds warning 5161 and is left out.
ORV_SERVER_API std::vector<KXString> DevEnvScriptRoots(const KXString& programFolder, const KXString& iniPath,
                                                       ORVStatus& status);

}  // namespace ServerCfg
