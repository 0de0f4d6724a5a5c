/*
 * Runs SQL written with :NAME parameters on a data layer that binds by position. The constructor
 * parses the text once into a form with question marks and a list of which name stands at each
 * mark. setParam stores values by name, and execute() and open() both go through bound(), which
 * checks that every name has a value and then fills the places.
 */
#include "SqlStatement.h"

#include "DatasetError.h"

namespace {

bool NameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool NamePart(char16_t c) {
    return NameStart(c) || (c >= u'0' && c <= u'9');
}

// Parameter names are ASCII: compared upper-cased.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (up(a[i]) != up(b[i])) {
            return false;
        }
    }
    return true;
}

// The position after the quoted part that opens at `at` with `quote` (a doubled quote stays inside).
size_t AfterQuoted(std::u16string_view sql, size_t at, char16_t quote) {
    size_t i = at + 1;
    while (i < sql.size()) {
        // In 'it''s' the doubled quote is stepped over as a pair, so the part ends at the last
        // quote. An unclosed quote runs to the end of the text.
        if (sql[i++] == quote) {
            if (i < sql.size() && sql[i] == quote) {
                ++i;
            } else {
                return i;
            }
        }
    }
    return sql.size();
}

}  // namespace

// "A = :X or B = :x or C = ':y'" gives "A = ? or B = ? or C = ':y'", the one name X and the
// occurrences 0, 0. Quoted parts and comments are copied unchanged, so a colon in them starts no
// parameter.
NamedParameters ParseNamedParameters(std::u16string_view sql) {
    NamedParameters out;
    out.positional.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char16_t c = sql[i];
        size_t end = i + 1;
        if (c == u'\'' || c == u'"') {
            end = AfterQuoted(sql, i, c);
        } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
            end = sql.find(u'\n', i);
            end = end == std::u16string_view::npos ? sql.size() : end;
        } else if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
            end = sql.find(u"*/", i + 2);
            end = end == std::u16string_view::npos ? sql.size() : end + 2;
        } else if (c == u':' && i + 1 < sql.size() && sql[i + 1] == u':') {
            // Both colons of a PostgreSQL cast are taken together; otherwise the second one in
            // A::text would start a parameter named text.
            end = i + 2;
        } else if (c == u':' && i + 1 < sql.size() && NameStart(sql[i + 1])) {
            end = i + 2;
            while (end < sql.size() && NamePart(sql[end])) {
                ++end;
            }
            const std::u16string_view name = sql.substr(i + 1, end - i - 1);
            size_t index = 0;
            while (index < out.names.size() && !SameName(out.names[index], name)) {
                ++index;
            }
            if (index == out.names.size()) {
                out.names.emplace_back(name);
            }
            out.occurrences.push_back(index);
            out.positional += u'?';
            i = end;
            continue;
        }
        out.positional.append(sql.substr(i, end - i));
        i = end;
    }
    return out;
}

// values_ and given_ take their size from parsed_, so parsed_ has to be initialised before them.
SqlStatement::SqlStatement(orvado::Connection connection, std::u16string_view sql)
    : connection_(std::move(connection)),
      parsed_(ParseNamedParameters(sql)),
      values_(parsed_.names.size()),
      given_(parsed_.names.size(), false) {}

SqlStatement::~SqlStatement() = default;

void SqlStatement::setParam(std::u16string_view name, orvado::Value value) {
    for (size_t i = 0; i < parsed_.names.size(); ++i) {
        if (SameName(parsed_.names[i], name)) {
            values_[i] = std::move(value);
            given_[i] = true;
            return;
        }
    }
    throw DatasetError(DatasetError::Kind::MissingParameter, std::u16string(name),
                       u"The statement has no parameter " + std::u16string(name) + u".");
}

orvado::Command& SqlStatement::bound() {
    // given_ is kept apart from the values because a null is a valid value to bind, while a
    // forgotten parameter is an error.
    for (size_t i = 0; i < given_.size(); ++i) {
        if (!given_[i]) {
            throw DatasetError(DatasetError::Kind::MissingParameter, parsed_.names[i],
                               u"The parameter " + parsed_.names[i] + u" has no value.");
        }
    }
    // Made on first use and kept. Values stay set between runs as well, so a repeated statement
    // needs only the changed ones set again.
    if (!command_) {
        command_ = std::make_unique<orvado::Command>(connection_, parsed_.positional);
    }
    for (size_t i = 0; i < parsed_.occurrences.size(); ++i) {
        command_->SetParameter(i, values_[parsed_.occurrences[i]]);
    }
    return *command_;
}

int64_t SqlStatement::execute() {
    // Stays -1 when the data layer reports no count.
    int64_t changed = -1;
    bound().Execute(&changed);
    return changed;
}

orvado::Recordset SqlStatement::open() {
    return bound().Execute();
}
