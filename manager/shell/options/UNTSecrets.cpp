#include "UNTSecrets.h"

namespace {

bool IsWordUnit(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The length of the secret key that begins at `at` ("PWD" or "Password" followed by blanks and
// "="), counted to just after the "="; 0 when none begins there.
qsizetype SecretKeyAt(const QString& text, qsizetype at) {
    if (at > 0 && IsWordUnit(text[at - 1])) {
        return 0;
    }
    for (const QLatin1StringView key : {QLatin1StringView("PWD"), QLatin1StringView("Password")}) {
        if (QStringView(text).mid(at, key.size()).compare(key, Qt::CaseInsensitive) != 0) {
            continue;
        }
        qsizetype end = at + key.size();
        while (end < text.size() && text[end] == u' ') {
            ++end;
        }
        if (end < text.size() && text[end] == u'=') {
            return end + 1 - at;
        }
    }
    return 0;
}

// Where the value that begins at `at` ends.
qsizetype ValueEnd(const QString& text, qsizetype at) {
    qsizetype start = at;
    while (start < text.size() && text[start] == u' ') {
        ++start;
    }
    if (start < text.size() && text[start] == u'{') {
        for (qsizetype i = start + 1; i < text.size(); ++i) {
            if (text[i] == u'}') {
                if (i + 1 < text.size() && text[i + 1] == u'}') {
                    ++i;
                    continue;
                }
                return i + 1;
            }
        }
        return text.size();
    }
    const qsizetype semicolon = text.indexOf(u';', at);
    return semicolon < 0 ? text.size() : semicolon;
}

}  // namespace

QString MaskSecrets(const QString& text) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const qsizetype key = SecretKeyAt(text, at);
        if (key == 0) {
            continue;
        }
        const qsizetype value = at + key;
        out += QStringView(text).mid(copied, value - copied);
        out += QString::fromUtf16(kMaskedSecret);
        copied = ValueEnd(text, value);
        at = copied - 1;
    }
    if (copied == 0) {
        return text;
    }
    out += QStringView(text).mid(copied);
    return out;
}
