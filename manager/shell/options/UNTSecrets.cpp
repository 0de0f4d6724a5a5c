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

// The length of a password switch that begins at `at` ("/password:" or "-password:" at the start of
// a word), counted to just after the ":"; 0 when none begins there.
qsizetype SecretSwitchAt(const QString& text, qsizetype at) {
    static constexpr QLatin1StringView kName("password:");
    if ((text[at] != u'/' && text[at] != u'-') || (at > 0 && !text[at - 1].isSpace())) {
        return 0;
    }
    return QStringView(text).mid(at + 1, kName.size()).compare(kName, Qt::CaseInsensitive) == 0 ? kName.size() + 1 : 0;
}

// Where a switch's value that begins at `at` ends: at a blank or tab outside double quotes, as the
// argument parser splits a line.
qsizetype SwitchValueEnd(const QString& text, qsizetype at) {
    bool quoted = false;
    for (qsizetype i = at; i < text.size(); ++i) {
        if (text[i] == u'"') {
            quoted = !quoted;
        } else if (!quoted && (text[i] == u' ' || text[i] == u'\t')) {
            return i;
        }
    }
    return text.size();
}

}  // namespace

QString MaskSecrets(const QString& text) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const qsizetype key = SecretKeyAt(text, at);
        const qsizetype option = key == 0 ? SecretSwitchAt(text, at) : 0;
        if (key == 0 && option == 0) {
            continue;
        }
        const qsizetype value = at + key + option;
        out += QStringView(text).mid(copied, value - copied);
        out += QString::fromUtf16(kMaskedSecret);
        copied = key != 0 ? ValueEnd(text, value) : SwitchValueEnd(text, value);
        at = copied - 1;
    }
    if (copied == 0) {
        return text;
    }
    out += QStringView(text).mid(copied);
    return out;
}
