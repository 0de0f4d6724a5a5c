/*
 * Builds the path of the help index, checks that the page exists and passes its file URL to a
 * replaceable opener, or to the desktop when none is set.
 */
#include "UNTHelp.h"

#include <QDesktopServices>
#include <QFileInfo>

#include "UNTLanguage.h"
#include "UNTRegistry.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kHelpFileNotFound = 2185;

// Being a function-local static, it is constructed on first use, so a call made during another
// file's static initialisation finds it ready.
UrlOpener& Opener() {
    static UrlOpener opener;
    return opener;
}

}  // namespace

UrlOpener SetUrlOpener(UrlOpener opener) {
    // Moving from a std::function leaves it valid but unspecified; the assignment that follows
    // gives it a definite value again.
    UrlOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

QString HelpIndexFile() { return GetDocumentationPath() + QStringLiteral("ORV_Help/index.html"); }

void ShowHelpTopics() {
    const QString file = HelpIndexFile();
    if (!QFileInfo(file).isFile()) {
        // The line break as the message has always had it.
        UserPrompt::warning(GetLanguageString(kHelpFileNotFound) + QStringLiteral("\n\r") + file);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(file);
    if (Opener()) {
        Opener()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}
