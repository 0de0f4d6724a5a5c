/*
 * Reduces an exception to a one-line reason and, for the error boxes, puts the localized lead-in
 * on a line above it.
 */
#include "UNTErrorText.h"

#include <QRegularExpression>

#include "Ado.h"
#include "DatasetError.h"
#include "UNTLanguage.h"

namespace {

// The string resource "The following error was reported:"
constexpr int32_t kFollowingError = 2063;

// A run of line breaks with its surrounding blanks becomes one blank: "a \r\n\r\n b" gives "a b".
QString OneLine(const QString& text) {
    static const QRegularExpression lineBreak(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    return QString(text).replace(lineBreak, QStringLiteral(" ")).trimmed();
}

}  // namespace

QString ErrorReason(const std::exception& e) {
    // The specific types are tried before what(), because their descriptions are UTF-16 and need
    // no UTF-8 decoding.
    if (const auto* db = dynamic_cast<const orvado::DbError*>(&e)) {
        return OneLine(QString::fromStdU16String(db->Description()));
    }
    if (const auto* data = dynamic_cast<const DatasetError*>(&e)) {
        return OneLine(QString::fromStdU16String(data->description()));
    }
    return OneLine(QString::fromUtf8(e.what()));
}

QString ReportedErrorText(const std::exception& e) {
    return GetLanguageString(kFollowingError) + QStringLiteral("\r\n") + ErrorReason(e);
}
