// The manager's texts by number: the table made at build time from resources/ORVManagerStrings.txt.
//
//   UserPrompt::information(GetLanguageString(2143));
//
// - A number without a text gives "" (the ids that never had one, and any other).
// - A text is given at most kMaxLanguageStringLength UTF-16 units long, cut there, as the program's
//   texts always were; a cut never leaves half of a surrogate pair behind.
// - Texts keep their line breaks as "\r\n", "\r" or "\n", as the table holds them.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <string_view>

inline constexpr qsizetype kMaxLanguageStringLength = 1999;

struct ORVStringEntry {
    int32_t id;
    std::u16string_view text;
};

// The manager's table, ordered by id.
std::span<const ORVStringEntry> ORVManagerStringTable();

// The text of `id` in a table ordered by id, cut as above.
QString FindLanguageString(std::span<const ORVStringEntry> table, int32_t id);

QString GetLanguageString(int32_t id);

// The text of `id` with each "%s" replaced by the next argument ("" when they run out) and "%%" by
// "%", as the texts' formats have always been filled.
QString FormatLanguageString(int32_t id, const QStringList& arguments);
QString FormatText(const QString& format, const QStringList& arguments);
