/*
 * Turns raw log values into what the grids and the details pane show. CodeOf reduces a value to an
 * integer, and the word and picture functions look that code up in a fixed range, giving an empty
 * text or no picture outside it. CellText chooses by field name between nothing (a picture is
 * drawn instead), a code's word and the plain text of ValueText. The functions keep no state of
 * the log, and field names are compared without regard to case.
 */
#include "UNTJobLogTexts.h"

#include <array>

#include "UNTJobLogQuery.h"
#include "UNTLanguage.h"

namespace {

bool Is(std::u16string_view field, std::u16string_view name) { return SameWithoutCase(field, name); }

// The text of the code among `texts` (string numbers by code from `first`), or "".
template <size_t N>
QString Coded(const orvado::Value& value, int64_t first, const std::array<int32_t, N>& texts) {
    // The position in the array is the code less first. An action type of 3 with first 1 reads
    // entry 2, string 2077; a code of 0 or 4 is out of range and gives an empty text.
    const std::optional<int64_t> code = CodeOf(value);
    if (!code || *code < first || *code >= first + static_cast<int64_t>(N)) {
        return {};
    }
    return GetLanguageString(texts[static_cast<size_t>(*code - first)]);
}

}  // namespace

// A double loses its fraction, so 2.0 gives 2. A text gives nullopt even when it holds digits.
std::optional<int64_t> CodeOf(const orvado::Value& value) {
    switch (value.Kind()) {
        case orvado::ValueKind::Int:
            return value.AsInt();
        case orvado::ValueKind::Bool:
            return value.AsBool() ? 1 : 0;
        case orvado::ValueKind::Double:
            return static_cast<int64_t>(value.AsDouble());
        default:
            break;
    }
    return std::nullopt;
}

QString StatusText(const orvado::Value& status) {
    return Coded(status, 0, std::array<int32_t, 5>{2086, 2087, 2088, 2089, 2090});
}

QString CategoryText(const orvado::Value& category) { return Coded(category, 0, std::array<int32_t, 2>{2188, 2189}); }

QString ExecStatusText(const orvado::Value& execStatus) {
    return Coded(execStatus, 0, std::array<int32_t, 3>{2078, 2079, 2080});
}

QString ActionTypeText(const orvado::Value& actionType) {
    return Coded(actionType, 1, std::array<int32_t, 3>{2075, 2076, 2077});
}

QString TransactionTypeText(const orvado::Value& type) {
    // These words are fixed in the code and do not pass through GetLanguageString, unlike those of
    // the other codes.
    static const std::array<const char*, 4> names{"Delete", "Insert", "Update", "Unknown"};
    const std::optional<int64_t> code = CodeOf(type);
    return code && *code >= 0 && *code < 4 ? QString::fromLatin1(names[static_cast<size_t>(*code)]) : QString();
}

// CellText leaves these fields blank, so a field added here also needs a branch in PictureOf and
// PictureText, or its cells show neither picture nor word.
bool IsPictureField(std::u16string_view field) {
    return Is(field, u"ERRORCATEGORY") || Is(field, u"JOBSTATUS") || Is(field, u"TRANSACTYPE");
}

JobLogPicture PictureOf(std::u16string_view field, const orvado::Value& value) {
    const std::optional<int64_t> code = CodeOf(value);
    if (!code) {
        return JobLogPicture::None;
    }
    if (Is(field, u"JOBSTATUS") && *code >= 0 && *code <= 4) {
        // Relies on the enum listing Done to FatalError in the order of the codes: status 2 is
        // Done plus 2, Warning. Reordering JobLogPicture would change the pictures without an
        // error.
        return static_cast<JobLogPicture>(static_cast<int>(JobLogPicture::Done) + *code);
    }
    if (Is(field, u"ERRORCATEGORY") && (*code == 0 || *code == 1)) {
        return *code == 0 ? JobLogPicture::Functional : JobLogPicture::Technical;
    }
    if (Is(field, u"TRANSACTYPE") && *code >= 0 && *code <= 3) {
        // The same reckoning from Delete: type 1 gives Insert and type 3 gives Unknown.
        return static_cast<JobLogPicture>(static_cast<int>(JobLogPicture::Delete) + *code);
    }
    return JobLogPicture::None;
}

QString PictureText(std::u16string_view field, const orvado::Value& value) {
    if (Is(field, u"JOBSTATUS")) {
        return StatusText(value);
    }
    if (Is(field, u"ERRORCATEGORY")) {
        return CategoryText(value);
    }
    if (Is(field, u"TRANSACTYPE")) {
        return TransactionTypeText(value);
    }
    return {};
}

QString ValueText(const orvado::Value& value) {
    switch (value.Kind()) {
        case orvado::ValueKind::Empty:
        case orvado::ValueKind::Null:
            return {};
        case orvado::ValueKind::Timestamp: {
            // Works on a copy, so the value keeps its fraction for other uses, such as a sort
            // anchor.
            orvado::Timestamp whole = value.AsTimestamp();
            whole.fraction = 0;
            return QString::fromStdU16String(whole.ToText());
        }
        case orvado::ValueKind::Text:
            return QString::fromStdU16String(value.AsText());
        default:
            break;
    }
    return QString::fromStdU16String(value.ToText());
}

// Picture fields are tested first, then the two fields shown as words; what is left is shown as
// its own text.
QString CellText(std::u16string_view field, const orvado::Value& value) {
    if (IsPictureField(field)) {
        return {};
    }
    if (Is(field, u"JOBEXECSTATUS")) {
        return ExecStatusText(value);
    }
    if (Is(field, u"ACTIONTYPE")) {
        return ActionTypeText(value);
    }
    QString text = ValueText(value);
    if (Is(field, u"NOTE") || Is(field, u"SOURCE") || Is(field, u"TARGET")) {
        // Each character is replaced by one blank, so the length stays the same and a carriage
        // return with a line feed becomes two blanks.
        for (QChar& c : text) {
            if (c == u'\r' || c == u'\n' || c == u'\t') {
                c = u' ';
            }
        }
    }
    return text;
}

QString DetailsStatusText(const orvado::Value& status, const orvado::Value& category) {
    const QString word = StatusText(status);
    if (CodeOf(status) == std::nullopt) {
        return {};
    }
    // A null category is read as 0 before CodeOf sees it: status 2 with a null category gives
    // "Functional Warning". A category such as 5, or one that is no number, leaves the status word
    // alone.
    const std::optional<int64_t> kind = category.IsNull() || category.IsEmpty() ? 0 : CodeOf(category);
    if (kind == 0) {
        return GetLanguageString(2188) + u' ' + word;
    }
    if (kind == 1) {
        return GetLanguageString(2189) + u' ' + word;
    }
    return word;
}
