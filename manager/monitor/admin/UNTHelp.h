// The manager's help: HTML pages in the documentation folder, opened in the desktop's browser.
//
//   ShowHelpTopics(this);                     // F1 and "Help Topics"
//   SetUrlOpener([&](const QUrl& url) { opened << url; return true; });   // tests: no browser starts
//
// - The index is GetDocumentationPath() + "ORV_Help/index.html"; the build puts the pages beside the
//   program and `cmake --install` beside the installed one.
// - ShowHelpTopics hands the index's file URL to the URL opener (QDesktopServices::openUrl unless one
//   is set); a missing index shows warning 2185 "Help file not found", a line break and its path.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

using UrlOpener = std::function<bool(const QUrl& url)>;

// Installs the opener and answers the one before; an empty one puts back the desktop's.
UrlOpener SetUrlOpener(UrlOpener opener);
QString HelpIndexFile();
void ShowHelpTopics();
