// The class's generated SQL and the operations that read, count, create and delete its objects.
#include "OleDBCatalogue.h"
#include "OleDBError.h"
#include "OleDBIterator.h"
#include "OleDBLookUpSession.h"
#include "OleDBModel.h"
#include "OleDBObject.h"
#include "engine/ORVAdapter.h"
#include "util/ORVNoCase.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvoledb {

OleDBConnection& OleDBClass::Connection() const {
    return static_cast<OleDBConnection&>(GetConnection());
}

std::u16string OleDBClass::SelectText(const KXString& condition, const KXString& orderBy, bool lock) const {
    return OleDBSelectText(Connection().SqlForm(), readSource_, columnNames_,
                           static_cast<std::u16string>(condition), static_cast<std::u16string>(orderBy),
                           lock);
}

namespace {

std::vector<std::u16string> NamesOf(const ORVKey& key, const std::vector<std::u16string>& columns) {
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
        names.push_back(columns[static_cast<size_t>(key.GetAttributeOrder(i))]);
    }
    return names;
}

}  // namespace

std::vector<std::u16string> OleDBClass::KeyColumnNames(uint32_t keyIndex) const {
    return NamesOf(GetKey(keyIndex), columnNames_);
}

const std::vector<OleDBColumnFacts>& OleDBClass::ColumnFacts() const {
    if (columnFacts_) {
        return *columnFacts_;
    }
    columnFacts_.emplace();
    OleDBConnection& connection = Connection();
    if (connection.SqlForm().dialect != orvado::DialectKind::PostgreSQL) {
        return *columnFacts_;
    }
    // The table as a statement names it.
    const std::u16string table = *OleDBLiteral(connection.SqlForm(), ORVData(KXString(tableName_)));
    std::unordered_map<std::u16string, OleDBColumnFacts> byName;
    try {
        for (orvado::Recordset rs = connection.Execute(
                 u"select a.attname::text, case when b.typnamespace = 'pg_catalog'::regnamespace then "
                 u"b.typname::text else '' end, (exists (select 1 from pg_index i where i.indrelid = "
                 u"a.attrelid and i.indisvalid and i.indpred is null and i.indkey[0] = a.attnum))::int "
                 u"from pg_attribute a join pg_type t on t.oid = a.atttypid join pg_type b on b.oid = "
                 u"case when t.typtype = 'd' then t.typbasetype else t.oid end where a.attrelid = "
                 u"to_regclass(" + table + u") and a.attnum > 0 and not a.attisdropped");
             !rs.Eof(); rs.MoveNext()) {
            byName[rs[0].GetValue().ToText()] = {rs[1].GetValue().ToText(), rs[2].GetValue().AsInt() != 0};
        }
    } catch (const orvado::DbError&) {
        // Without the facts the key lists keep the form every database takes.
        return *columnFacts_;
    }
    if (byName.empty()) {
        return *columnFacts_;
    }
    for (uint32_t i = 0; i < GetNbAttribute(); ++i) {
        // The statements name each column as the catalogue spells it.
        const auto found = byName.find(static_cast<std::u16string>(GetAttribute(i).GetName()));
        columnFacts_->push_back(found == byName.end() ? OleDBColumnFacts() : found->second);
    }
    return *columnFacts_;
}

std::u16string OleDBClass::RowKey(const std::u16string& keyCondition) const {
    return static_cast<std::u16string>(GetName()) + u'\n' + keyCondition;
}

int32_t OleDBClass::vGetCount(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        orvado::Recordset count =
            connection.Execute(OleDBCountText(connection.SqlForm(), readSource_, static_cast<std::u16string>(condition)));
        return static_cast<int32_t>(count[0].GetValue().AsInt());
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__, &connection));
        return -1;
    }
}

ORVStatus OleDBClass::vDeleteObjects(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        connection.Execute(OleDBDeleteText(connection.SqlForm(), static_cast<std::u16string>(GetName()),
                                           static_cast<std::u16string>(condition)));
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__, &connection);
    }
    return ORVStatus();
}

ORVObject OleDBClass::vNewObject() {
    return NewRowObject({})->NewObject();
}

OleDBObject* OleDBClass::NewRowObject(std::vector<ORVData>&& values) {
    return new OleDBObject(*this, std::move(values));
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize,
                                     bool lock) {
    return ORVIterator(new OleDBIterator(*this, condition, orderBy, batchSize, lock));
}

ORVIterator OleDBClass::vGetIterator(const KXString& condition, const KXString& orderBy, uint32_t batchSize) {
    return vGetIterator(condition, orderBy, batchSize, false);
}

namespace {

constexpr int32_t kSeveralRows = 3068;
// Keys per SELECT: SQLite refuses expressions nested deeper than 1000, and an OR of n conditions
// nests n deep. Kept small because PostgreSQL, not knowing a table's statistics yet (a target filled
// by this very transfer), scans the whole table for a long IN list rather than use the key's index.
constexpr size_t kKeysPerSelect = 100;
// Keys per SELECT where PostgreSQL looks each key up in the index, a plan that no number of keys
// changes: a read batch of the usual size in one round trip.
constexpr size_t kKeysPerIndexSelect = 1000;

// Lower case without blanks: texts that a case-blind collation or a padded column may still find
// equal; such a key is looked up alone.
std::u16string Folded(std::u16string_view text) {
    std::u16string folded;
    folded.reserve(text.size());
    ORVAppendLooselyFolded(folded, text);
    return folded;
}

// The PostgreSQL type of an array of a key column's values, chosen so that the column compared with
// an element picks the operator that it picks compared with the value's literal: the literal's own
// type, or for a quoted text, whose type the column decides, the column's text type. Empty where no
// array keeps that comparison.
std::u16string ElementType(ORV::DataType type, const OleDBColumnFacts& column) {
    switch (type) {
        case ORV::Integer:
            // An integer's literal beyond 32 bits is a bigint; int4 columns compare with int8 in their
            // index all the same.
            return u"int8";
        case ORV::Duration:
            return u"int4";
        case ORV::Float:
            return u"numeric";
        case ORV::DateTime:
            return u"timestamp";
        case ORV::Boolean:
            return u"boolean";
        case ORV::String:
            if (column.catalogType == u"text" || column.catalogType == u"varchar" ||
                column.catalogType == u"bpchar") {
                return column.catalogType;
            }
            return u"";
        default:
            return u"";
    }
}

// A value as an element of PostgreSQL's text form of an array of the type ElementType chose: what the
// value's literal reads as, cast to that type. Empty where the value has no literal that reads as it.
std::optional<std::u16string> ArrayElement(const OleDBSqlForm& form, const ORVData& value) {
    switch (value.GetType()) {
        case ORV::String: {
            std::u16string element = u"\"";
            for (const char16_t c : value.TextView()) {
                if (c == u'"' || c == u'\\') {
                    element += u'\\';
                }
                element += c;
            }
            return element + u'"';
        }
        case ORV::DateTime: {
            const std::optional<orvado::Timestamp> local = OleDBLocalTimestamp(value);
            if (!local || !local->IsValid()) {
                return std::nullopt;
            }
            return u"\"" + local->ToText() + u"\"";
        }
        case ORV::Float:
            // An infinite Float has no literal that reads as a number.
            if (!std::isfinite(value.AsFloat())) {
                return std::nullopt;
            }
            return OleDBLiteral(form, value);
        case ORV::Integer:
        case ORV::Duration:
        case ORV::Boolean:
            return OleDBLiteral(form, value);
        default:
            return std::nullopt;
    }
}

// Integer columns, whose keys a range of values holds exactly.
bool IsIntegerColumn(const OleDBColumnFacts& column) {
    return column.catalogType == u"int2" || column.catalogType == u"int4" || column.catalogType == u"int8";
}

// The objects of a list of keys, in the order of the keys, each as the key look-up (vGetObject) finds
// it: the row, a null object when there is none, warning 3068 with the first row when several have
// the key. The rows come from one SELECT per piece of keys (kKeysPerSelect), matched to the keys
// by the text of their key conditions; a key that the answer cannot name for sure (a row it cannot
// match or read, a condition that differs only in case or blanks) is looked up alone. On PostgreSQL's
// look-up session the SELECTs are prepared statements whose texts do not change with the keys: a
// range of integer keys when the piece's keys lie close together (the source read in key order), else
// the keys as arrays.
class OleDBKeysIterator : public ORVInternalIterator {
public:
    OleDBKeysIterator(OleDBClass& owner, uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> lists,
                      uint32_t batchSize)
        : ORVInternalIterator(owner), keyIndex_(keyIndex), lists_(std::move(lists)), batchSize_(batchSize) {}
    ~OleDBKeysIterator() override { LetTicketGo(); }

    ORVStatus vGetNext() override {
        current_ = ORVObject();
        if (position_ == Lists().size()) {
            vReset();
            return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
        }
        if (position_ == pieceStart_ + answers_.size()) {
            if (ORVStatus loaded = LoadPiece(); !loaded.IsOk()) {
                vReset();
                return loaded;
            }
        }
        const Answer& answer = answers_[position_++ - pieceStart_];
        current_ = answer.object;
        return answer.several ? ORVWarningAt(__FILE__, __LINE__, kSeveralRows) : ORVStatus();
    }
    using ORVInternalIterator::vGetData;
    ORVData vGetData(uint32_t index) override {
        return current_.IsValid() ? current_.GetData(index) : ORVData();
    }
    ORVObject vGetObject() override { return current_; }
    ORVStatus vReset() override {
        position_ = pieceStart_ = 0;
        answers_.clear();
        current_ = ORVObject();
        // A walk again reads the database again.
        LetTicketGo();
        nextAhead_ = 0;
        return ORVStatus();
    }

    // Sends every piece to the look-up session, whose worker prepares and reads them in turn; false
    // where there is none.
    bool ReadAhead() {
        LearnKeyOnce();
        for (size_t start = 0; start < Lists().size(); start += KeysPerSelect()) {
            ahead_.emplace_back().start = start;
        }
        if (ahead_.empty()) {
            return true;
        }
        // The worker writes only its piece, and reads the lists and what LearnKeyOnce learnt, which stay
        // as they are while the ticket lives.
        std::vector<OleDBLookUpTicket::Maker> selects;
        selects.reserve(ahead_.size());
        for (Piece& piece : ahead_) {
            selects.push_back([this, &piece] {
                piece = PreparePiece(piece.start, true);
                piece.made = true;
                return piece.select;
            });
        }
        ticket_ = Owner().Connection().SubmitLookUps(std::move(selects));
        return ticket_ != nullptr;
    }

private:
    struct Answer {
        ORVObject object;
        bool several = false;
        bool alone = false;
    };

    OleDBClass& Owner() const { return static_cast<OleDBClass&>(GetClass()); }
    const ORVKeyLists& Lists() const { return *lists_; }

    void LearnKeyOnce() {
        if (keyLearnt_) {
            return;
        }
        keyLearnt_ = true;
        const OleDBClass& owner = Owner();
        names_ = owner.KeyColumnNames(keyIndex_);
        const std::vector<OleDBColumnFacts>& columns = owner.ColumnFacts();
        if (columns.empty()) {
            return;
        }
        const ORVKey& key = owner.GetKey(keyIndex_);
        std::vector<std::u16string> types;
        for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
            const OleDBColumnFacts& column = columns[static_cast<size_t>(key.GetAttributeOrder(i))];
            types.push_back(ElementType(key.GetAttribute(i).GetType(), column));
            // Without an index to look a key up in, one scan of the table beats one per key.
            if (types.back().empty() || (i == 0 && !column.leadsIndex)) {
                return;
            }
        }
        elementTypes_ = std::move(types);
        integerKey_ = key.GetNbAttribute() == 1 && key.GetAttribute(0).GetType() == ORV::Integer &&
                      IsIntegerColumn(columns[static_cast<size_t>(key.GetAttributeOrder(0))]);
    }

    // Whether each value is Null or of its column's type. The database compares a value of another
    // type (the text '7' with the number 7) in ways that the texts of the conditions do not show.
    bool OfKeyTypes(const std::vector<ORVData>& values) const {
        const ORVKey& key = Owner().GetKey(keyIndex_);
        for (uint32_t i = 0; i < values.size(); ++i) {
            if (values[i].GetType() != ORV::Null && values[i].GetType() != key.GetAttribute(i).GetType()) {
                return false;
            }
        }
        return true;
    }

    // The key's values when an array of each column's element type holds them (none is Null, each
    // reads as that type): as literals in an ARRAY[...] of the SQL text, or as elements of an array's
    // text form (`elements`), for a parameter.
    std::optional<std::vector<std::u16string>> Arrayed(const std::vector<ORVData>& values, bool elements) const {
        if (elementTypes_.empty()) {
            return std::nullopt;
        }
        const OleDBSqlForm form = Owner().Connection().SqlForm();
        std::vector<std::u16string> texts;
        for (const ORVData& value : values) {
            std::optional<std::u16string> text;
            if (value.GetType() != ORV::Null) {
                text = ArrayElement(form, value);
                if (text && !elements) {
                    text = OleDBLiteral(form, value);
                }
            }
            if (!text) {
                return std::nullopt;
            }
            texts.push_back(std::move(*text));
        }
        return texts;
    }

    std::u16string ConditionOf(const std::vector<ORVData>& values, bool& lacksLiteral) const {
        OleDBStatementText condition{OleDBStatementText::LiteralOnly()};
        condition.AddKeyCondition(Owner().Connection().SqlForm(), names_, values);
        lacksLiteral = condition.LacksDateLiteral();
        return condition.Text();
    }

    // The condition of a plain SELECT: "K in (1, 2) or K is Null" for a key of one column, else
    // "(A = 1 AND B = 'x') or (...)".
    std::u16string PieceCondition(const std::vector<size_t>& asked, size_t start,
                                  const std::vector<std::u16string>& conditions) const {
        const OleDBSqlForm form = Owner().Connection().SqlForm();
        std::u16string text;
        if (names_.size() == 1) {
            // Written once at the end: every Text() call writes the whole list anew.
            OleDBStatementText in{OleDBStatementText::LiteralOnly()};
            bool hasNull = false;
            bool listed = false;
            for (const size_t at : asked) {
                const ORVData& value = Lists()[at][0];
                if (value.GetType() == ORV::Null) {
                    hasNull = true;
                    continue;
                }
                if (listed) {
                    in.Add(u", ");
                } else {
                    in.Add(names_[0]);
                    in.Add(u" in (");
                }
                in.AddValue(form, value);
                listed = true;
            }
            if (listed) {
                text = in.Text() + u")";
            }
            if (hasNull) {
                text += (text.empty() ? u"" : u" or ") + names_[0] + u" is Null";
            }
            return text;
        }
        for (const size_t at : asked) {
            text += (text.empty() ? u"(" : u" or (") + conditions[at - start] + u")";
        }
        return text;
    }

    // The SELECT of the asked keys. On PostgreSQL the keys whose values arrays hold are looked up one
    // by one in the key's index, whatever the planner knows of the table:
    //   select r.* from unnest(ARRAY[1, 2]::int4[], ARRAY['x', 'y']::varchar[]) k(v1, v2),
    //     lateral (select <columns> from T t where A = k.v1 AND B = k.v2 offset 0) r
    // followed by " union all " and the plain SELECT of the other keys. `byIndex` tells whether the
    // first part is there, in which a row comes once for each key that finds it. With `prepared` (the
    // look-up session), where every key's values arrays hold, the same with one parameter per column,
    // the array's text form ("unnest(?::int8[], ?::varchar[])").
    OleDBLookUpSelect PieceSelect(const std::vector<size_t>& asked, size_t start,
                                  const std::vector<std::u16string>& conditions, bool prepared, bool& byIndex) const {
        OleDBClass& owner = Owner();
        byIndex = false;
        if (prepared) {
            if (std::optional<OleDBLookUpSelect> select = PreparedSelect(asked, byIndex)) {
                return std::move(*select);
            }
        } else if (std::optional<OleDBLookUpSelect> select = FixedInSelect(asked)) {
            return std::move(*select);
        }
        std::vector<std::vector<std::u16string>> arrayed;
        std::vector<size_t> plain;
        for (const size_t at : asked) {
            if (std::optional<std::vector<std::u16string>> literals = Arrayed(Lists()[at], false)) {
                arrayed.push_back(std::move(*literals));
            } else {
                plain.push_back(at);
            }
        }
        byIndex = !arrayed.empty();
        OleDBLookUpSelect select;
        if (byIndex) {
            std::vector<std::u16string> arrays;
            for (size_t i = 0; i < names_.size(); ++i) {
                std::u16string array = u"ARRAY[";
                for (size_t k = 0; k < arrayed.size(); ++k) {
                    array += (k == 0 ? u"" : u", ") + arrayed[k][i];
                }
                arrays.push_back(array + u"]");
            }
            select.text = ByIndexText(arrays);
        }
        if (!plain.empty()) {
            select.text += (byIndex ? u" union all " : u"") +
                           owner.SelectText(KXString(PieceCondition(plain, start, conditions)), KXString(), false);
        }
        return select;
    }

    // "select r.* from unnest(<array>::<type>[], ...) k(v1, ...), lateral (...) r" over the arrays.
    std::u16string ByIndexText(const std::vector<std::u16string>& arrays) const {
        const OleDBClass& owner = Owner();
        std::u16string columns;
        std::u16string match;
        std::u16string text = u"select r.* from unnest(";
        for (size_t i = 0; i < names_.size(); ++i) {
            const std::u16string n = orvado::FromUtf8(std::to_string(i + 1));
            text += (i == 0 ? u"" : u", ") + arrays[i] + u"::" + elementTypes_[i] + u"[]";
            columns += (i == 0 ? u"v" : u", v") + n;
            match += (i == 0 ? u"" : u" AND ") + names_[i] + u" = k.v" + n;
        }
        std::u16string selected;
        for (const std::u16string& column : owner.ColumnNames()) {
            selected += (selected.empty() ? u"" : u", ") + column;
        }
        return text + u") k(" + columns + u"), lateral (select " + selected + u" from " +
               OleDBTableName(owner.Connection().SqlForm(), owner.ReadSource()) + u" t where " + match +
               u" offset 0) r";
    }

    // The prepared form of the asked keys' SELECT; none where a key's values are not all arrayed.
    std::optional<OleDBLookUpSelect> PreparedSelect(const std::vector<size_t>& asked, bool& byIndex) const {
        std::vector<std::u16string> arrays(names_.size(), u"{");
        for (const size_t at : asked) {
            std::optional<std::vector<std::u16string>> elements = Arrayed(Lists()[at], true);
            if (!elements) {
                return std::nullopt;
            }
            for (size_t i = 0; i < arrays.size(); ++i) {
                arrays[i] += (arrays[i].size() == 1 ? u"" : u",") + (*elements)[i];
            }
        }
        byIndex = true;
        OleDBLookUpSelect select{ByIndexText(std::vector<std::u16string>(names_.size(), u"?")), {}};
        for (std::u16string& array : arrays) {
            select.parameters.emplace_back(array + u"}");
        }
        return select;
    }

    // On SQLite, a key of one column whose asked values are integers, texts or dates, bound as the
    // layer binds them where the literal reads alike: "K in (?, ...)" of kKeysPerSelect parameters,
    // Null for those no key needs, whichever the keys.
    std::optional<OleDBLookUpSelect> FixedInSelect(const std::vector<size_t>& asked) const {
        const OleDBSqlForm form = Owner().Connection().SqlForm();
        if (form.dialect != orvado::DialectKind::SQLite || names_.size() != 1 || asked.size() > kKeysPerSelect) {
            return std::nullopt;
        }
        OleDBLookUpSelect select;
        for (const size_t at : asked) {
            const ORVData& value = Lists()[at][0];
            const ORV::DataType type = value.GetType();
            if (type != ORV::Integer && type != ORV::String && type != ORV::DateTime) {
                return std::nullopt;
            }
            select.parameters.push_back(OleDBBoundValue(form, value));
        }
        select.parameters.resize(kKeysPerSelect, orvado::Value::Null());
        std::u16string marks = u"?";
        for (size_t i = 1; i < kKeysPerSelect; ++i) {
            marks += u", ?";
        }
        select.text = Owner().SelectText(KXString(names_[0] + u" in (" + marks + u")"), KXString(), false);
        return select;
    }

    // The SELECT of the distinct integer `values` of a key of one integer column (integerKey_): on the
    // look-up session (`prepared`) the range "K >= ?::int8 and K <= ?::int8" when they lie close
    // together (`range`), else the array parameter "unnest(?::int8[])"; else the same with the array
    // in the text.
    OleDBLookUpSelect IntegerSelect(const std::vector<int64_t>& values, bool prepared, bool& range) const {
        range = false;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        // As many rows at most as there are keys: the range costs less than a probe of the index per key.
        if (prepared && static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low) < 2 * static_cast<uint64_t>(values.size())) {
            range = true;
            return OleDBLookUpSelect{
                Owner().SelectText(KXString(names_[0] + u" >= ?::int8 and " + names_[0] + u" <= ?::int8"), KXString(),
                                   false),
                {orvado::Value(*low), orvado::Value(*high)}};
        }
        std::u16string array;
        for (const int64_t value : values) {
            array += (array.empty() ? u"" : prepared ? u"," : u", ") + Decimal(value);
        }
        if (prepared) {
            return OleDBLookUpSelect{ByIndexText({u"?"}), {orvado::Value(u"{" + array + u"}")}};
        }
        return OleDBLookUpSelect{ByIndexText({u"ARRAY[" + array + u"]"}), {}};
    }

    static std::u16string Decimal(int64_t value) {
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return std::u16string(static_cast<char*>(digits), end);
    }

    // A piece of the lists, ready to be answered: the keys asked in its SELECT, and those to be
    // looked up alone.
    struct Piece {
        size_t start = 0;
        std::vector<Answer> answers;
        std::vector<std::u16string> conditions;
        std::unordered_map<std::u16string, std::vector<size_t>> byCondition;
        OleDBLookUpSelect select;  // an empty text when no key is asked
        bool byIndex = false;
        // Keys of one integer column without a Null (integerKey_): the asked keys' values with their
        // places in the piece, sorted; a row is the answer of the keys of its value, and no other
        // value equals them. No condition texts are made.
        bool byValue = false;
        std::vector<std::pair<int64_t, uint32_t>> integers;
        // A range of integer keys: it also holds rows that no key asked for.
        bool range = false;
        bool made = false;  // read ahead: made by the look-up session's worker
    };

    size_t KeysPerSelect() const { return elementTypes_.empty() ? kKeysPerSelect : kKeysPerIndexSelect; }

    // Reads nothing that the caller's thread may change meanwhile (see ReadAhead). `prepared`: for the
    // look-up session, which prepares its SELECTs.
    Piece PreparePiece(size_t start, bool prepared) const {
        const ORVKeyLists& lists = Lists();
        Piece piece;
        piece.start = start;
        const size_t end = std::min(lists.size(), start + KeysPerSelect());
        piece.answers.assign(end - start, Answer());
        if (integerKey_ && IntegerPiece(piece, end, prepared)) {
            return piece;
        }
        piece.conditions.resize(piece.answers.size());
        std::vector<size_t> asked;
        for (size_t at = start; at < end; ++at) {
            Answer& answer = piece.answers[at - start];
            bool lacksLiteral = false;
            if (Lists()[at].size() != names_.size()) {
                answer.alone = true;
                continue;
            }
            std::u16string& condition = piece.conditions[at - start];
            condition = ConditionOf(Lists()[at], lacksLiteral);
            std::vector<size_t>& same = piece.byCondition[condition];
            if (lacksLiteral || !OfKeyTypes(Lists()[at])) {
                answer.alone = true;
            } else if (same.empty()) {
                asked.push_back(at);
            }
            same.push_back(at);
        }
        if (!asked.empty()) {
            piece.select = PieceSelect(asked, start, piece.conditions, prepared, piece.byIndex);
        }
        return piece;
    }

    // The piece by value when none of its keys is Null: a key of another type than Integer is looked
    // up alone, as OfKeyTypes has it. False, leaving the piece as it was, otherwise.
    bool IntegerPiece(Piece& piece, size_t end, bool prepared) const {
        const ORVKeyLists& lists = Lists();
        for (size_t at = piece.start; at < end; ++at) {
            if (lists[at].size() != 1 || lists[at][0].GetType() == ORV::Null) {
                return false;
            }
        }
        piece.byValue = true;
        for (size_t at = piece.start; at < end; ++at) {
            const auto offset = static_cast<uint32_t>(at - piece.start);
            if (lists[at][0].GetType() == ORV::Integer) {
                piece.integers.emplace_back(lists[at][0].AsInteger64(), offset);
            } else {
                piece.answers[offset].alone = true;
            }
        }
        std::sort(piece.integers.begin(), piece.integers.end());
        // Each value once, in the order the keys first ask for it.
        std::vector<uint32_t> firsts;
        for (size_t k = 0; k < piece.integers.size(); ++k) {
            if (k == 0 || piece.integers[k].first != piece.integers[k - 1].first) {
                firsts.push_back(piece.integers[k].second);
            }
        }
        std::sort(firsts.begin(), firsts.end());
        std::vector<int64_t> values;
        values.reserve(firsts.size());
        for (const uint32_t offset : firsts) {
            values.push_back(lists[piece.start + offset][0].AsInteger64());
        }
        if (!values.empty()) {
            piece.select = IntegerSelect(values, prepared, piece.range);
            piece.byIndex = !piece.range;
        }
        return true;
    }

    // Answers the piece from its SELECT's rows read ahead, or from the SELECT run now (`fetched` null).
    ORVStatus AnswerPiece(Piece& piece, const OleDBLookUpTicket::Rows* fetched) {
        OleDBClass& owner = Owner();
        pieceStart_ = piece.start;
        answers_ = std::move(piece.answers);
        const size_t end = pieceStart_ + answers_.size();
        bool unsure = false;
        std::unordered_set<std::u16string> foldedRows;
        if (!piece.select.text.empty()) {
            const uint32_t batch = std::max<uint32_t>(batchSize_, static_cast<uint32_t>(answers_.size()));
            OleDBIterator rows =
                fetched ? OleDBIterator(owner, *fetched) : OleDBIterator(owner, piece.select, batch);
            const ORVKey& index = owner.GetKey(keyIndex_);
            for (ORVStatus step = rows.vGetNext(); !step.Is(ORVStatusNumber::EndOfIteration);
                 step = rows.vGetNext()) {
                if (step.Is(ORVStatusNumber::ObjectFailed)) {
                    unsure = true;  // a row that cannot be read: which key it has is unknown
                    continue;
                }
                if (!step.IsOk()) {
                    return step;
                }
                const ORVObject row = rows.vGetObject();
                if (piece.byValue) {
                    AnswerByValue(piece, row, unsure);
                    continue;
                }
                std::vector<ORVData> key(names_.size());
                bool hasNull = false;
                for (uint32_t i = 0; i < key.size(); ++i) {
                    key[i] = row.GetData(static_cast<uint32_t>(index.GetAttributeOrder(i)));
                    hasNull = hasNull || key[i].GetType() == ORV::Null;
                }
                bool lacksLiteral = false;
                const std::u16string condition = ConditionOf(key, lacksLiteral);
                // A key that differs from the row's only in case or blanks may have found it.
                foldedRows.insert(Folded(condition));
                const auto found = piece.byCondition.find(condition);
                if (found == piece.byCondition.end() || lacksLiteral) {
                    unsure = true;
                    continue;
                }
                for (const size_t at : found->second) {
                    Answer& answer = answers_[at - pieceStart_];
                    if (!answer.object.IsValid()) {
                        answer.object = row;
                    } else if (piece.byIndex && !hasNull) {
                        // Found again, maybe the same row through another key.
                        answer.alone = true;
                    } else {
                        answer.several = true;
                    }
                }
            }
        }
        for (size_t at = pieceStart_; at < end; ++at) {
            Answer& answer = answers_[at - pieceStart_];
            if (answer.alone ||
                (!answer.object.IsValid() &&
                 (unsure ||
                  (!foldedRows.empty() && foldedRows.count(Folded(piece.conditions[at - pieceStart_])))))) {
                answer.several = false;
                answer.object = owner.vGetObject(keyIndex_, Lists()[at]);
            }
        }
        return ORVStatus();
    }

    // A row of a piece by value: the answer of each key of its value; a second row of a value makes the
    // keys' answers several.
    void AnswerByValue(const Piece& piece, const ORVObject& row, bool& unsure) {
        const ORVData value = row.GetData(static_cast<uint32_t>(Owner().GetKey(keyIndex_).GetAttributeOrder(0)));
        if (value.GetType() == ORV::Null) {
            return;  // no key asked for Null
        }
        if (value.GetType() != ORV::Integer) {
            unsure = true;
            return;
        }
        const int64_t number = value.AsInteger64();
        auto at = std::lower_bound(piece.integers.begin(), piece.integers.end(), std::pair<int64_t, uint32_t>(number, 0));
        if (at == piece.integers.end() || at->first != number) {
            // Only a range holds rows that no key asked for.
            unsure = unsure || !piece.range;
            return;
        }
        for (; at != piece.integers.end() && at->first == number; ++at) {
            Answer& answer = answers_[at->second];
            if (!answer.object.IsValid()) {
                answer.object = row;
            } else {
                answer.several = true;
            }
        }
    }

    // The worker frees the pieces with what it read for them, once done with the ticket. Either way they
    // go only after the ticket, whose end waits for a piece being prepared.
    void LetTicketGo() noexcept {
        std::shared_ptr<void> pieces;
        if (ticket_ && !ahead_.empty()) {
            try {
                pieces = std::make_shared<std::vector<Piece>>(std::move(ahead_));
                ticket_->LeaveBehind(pieces);
            } catch (const std::bad_alloc&) {
                // Freed here.
            }
        }
        ticket_.reset();
        ahead_.clear();
    }

    ORVStatus LoadPiece() {
        if (nextAhead_ < ahead_.size()) {
            const size_t at = nextAhead_++;
            const OleDBLookUpTicket::Rows* fetched = ticket_->Wait(at);
            Piece& piece = ahead_[at];
            if (!piece.made || !fetched) {
                // The look-up session gave up before it came to the piece, or could not run it: the piece
                // runs here, as it would have without that session.
                piece = PreparePiece(piece.start, false);
            }
            return AnswerPiece(piece, fetched);
        }
        LearnKeyOnce();
        Piece piece = PreparePiece(position_, false);
        return AnswerPiece(piece, nullptr);
    }

    uint32_t keyIndex_;
    std::shared_ptr<const ORVKeyLists> lists_;
    uint32_t batchSize_;
    bool keyLearnt_ = false;
    std::vector<std::u16string> names_;
    // On PostgreSQL, per key column, the type of an array of its values; empty when the keys are not
    // looked up in an index one by one.
    std::vector<std::u16string> elementTypes_;
    // The key is one integer column, so that a range of values holds exactly the keys within it.
    bool integerKey_ = false;
    size_t position_ = 0;
    // The answers of the lists from pieceStart_ on.
    size_t pieceStart_ = 0;
    std::vector<Answer> answers_;
    ORVObject current_;
    // Every piece sent to the look-up session, and the next to answer.
    std::vector<Piece> ahead_;
    size_t nextAhead_ = 0;
    // Last, so that it goes first: letting it go waits for the worker, which may be preparing a piece.
    std::shared_ptr<OleDBLookUpTicket> ticket_;
};

}  // namespace

ORVIterator OleDBClass::vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                                     uint32_t batchSize) {
    return ORVIterator(new OleDBKeysIterator(*this, keyIndex,
                                             std::make_shared<const ORVKeyLists>(keyValueLists), batchSize));
}

ORVIterator OleDBClass::vGetIteratorAhead(uint32_t keyIndex, std::shared_ptr<const ORVKeyLists> keyValueLists,
                                          uint32_t batchSize) {
    auto* keys = new OleDBKeysIterator(*this, keyIndex, std::move(keyValueLists), batchSize);
    ORVIterator iterator(keys);
    if (!keys->ReadAhead()) {
        return ORVIterator();
    }
    return iterator;
}

KXString OleDBClass::vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const {
    if (keyValues.size() != key.GetNbAttribute()) {
        return KXString();
    }
    OleDBStatementText condition;
    condition.AddKeyCondition(Connection().SqlForm(), NamesOf(key, columnNames_), keyValues);
    if (condition.LacksDateLiteral()) {
        ORVAdapter::gAddError(
            OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider, Connection().Rules().catalogue));
    }
    KXString text(condition.Text());
    // Only a unique key's condition selects one row whose key the write queue knows; a foreign key's
    // selects rows the queue does not name.
    bool unique = false;
    for (uint32_t i = 0; i < GetNbKey() && !unique; ++i) {
        unique = &GetKey(i) == &key;
    }
    lastKeyCondition_ = unique ? text : KXString();
    return text;
}

}  // namespace orvoledb
