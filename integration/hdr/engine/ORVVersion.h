// Component versions for the server's version display: one property collection per file, read from
// the file's version block (ORVVersionBlock.h) without loading it.
//
//   std::vector<ORVPropertyCollection> components;
//   ORVStatus status = ORVGetVersion(components, true);    // libORV23-Lib, then every plug-in found
//
// Each collection holds, in this order and with flags Read | Write: "FixedFileName" (the path given),
// "FixedProductVersion", "FixedFileVersion" ("2.3.0.15"), then "CompanyName", "FileDescription",
// "InternalName", "LegalCopyright", "ProductName", "ORVVersion", "BuildUser", "BuildHostName" from
// the string table of the user's language and ANSI code page, else from the first table; a key the
// table lacks gives the empty text.
//
// - A file that cannot be read or has no version block gives an Error naming the file and the cause;
//   one whose block has no string table "Invalid Ressource File: <file>". Nothing is appended then.
// - The user's language is that of the locale (LC_ALL, LC_MESSAGES, LANG; read once per process) as a
//   Windows language id, with the Windows ANSI code page of that language; an unknown locale counts
//   as English (United States), 1252.
#pragma once

#include <cstdint>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "status/ORVStatus.h"

struct ORVLanguage {
    uint16_t language = 0x0409;
    uint16_t codePage = 1252;
};

// The language of a POSIX locale name ("de_DE.UTF-8@euro", "fr", "C").
ORV_LIB_API ORVLanguage ORVLanguageOfLocale(const char* locale);
// The user's language, from the environment's locale.
ORV_LIB_API ORVLanguage ORVUserLanguage();

// Appends the collection of the file.
ORV_LIB_API ORVStatus ORVGetComponentVersion(std::vector<ORVPropertyCollection>& components, const KXString& file);
// libORV23-Lib's own file, then with `withAdapters` the file of every discovered plug-in, loaded or
// not; a failing file is left out and its status joins the returned one.
ORV_LIB_API ORVStatus ORVGetVersion(std::vector<ORVPropertyCollection>& components, bool withAdapters);
