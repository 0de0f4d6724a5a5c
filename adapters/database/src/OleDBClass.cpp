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

// The objects of a list of keys, in the order of the keys, each as the key look-up (vGetObject) finds
// it: the row, a null object when there is none, warning 3068 with the first row when several have
// the key. The rows come from one SELECT per piece of keys (kKeysPerSelect), matched to the keys
// by the text of their key conditions; a key that the answer cannot name for sure (a row it cannot
// match or read, a condition that differs only in case or blanks) is looked up alone.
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
                piece = PreparePiece(piece.start);
                piece.prepared = true;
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

    // The literals of the key's values when an array of each column's element type holds them: none
    // is Null and each literal reads as that type.
    std::optional<std::vector<std::u16string>> ArrayLiterals(const std::vector<ORVData>& values) const {
        if (elementTypes_.empty()) {
            return std::nullopt;
        }
        const OleDBSqlForm form = Owner().Connection().SqlForm();
        std::vector<std::u16string> literals;
        for (const ORVData& value : values) {
            std::optional<std::u16string> literal;
            if (value.GetType() != ORV::Null) {
                literal = OleDBLiteral(form, value);
            }
            // An infinite Float has no literal that reads as a number.
            if (!literal || (value.GetType() == ORV::Float && !std::isfinite(value.AsFloat()))) {
                return std::nullopt;
            }
            literals.push_back(std::move(*literal));
        }
        return literals;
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
    // first part is there, in which a row comes once for each key that finds it.
    std::u16string PieceSelect(const std::vector<size_t>& asked, size_t start,
                               const std::vector<std::u16string>& conditions, bool& byIndex) const {
        OleDBClass& owner = Owner();
        std::vector<std::vector<std::u16string>> arrayed;
        std::vector<size_t> plain;
        for (const size_t at : asked) {
            if (std::optional<std::vector<std::u16string>> literals = ArrayLiterals(Lists()[at])) {
                arrayed.push_back(std::move(*literals));
            } else {
                plain.push_back(at);
            }
        }
        byIndex = !arrayed.empty();
        std::u16string select;
        if (byIndex) {
            std::u16string columns;
            std::u16string match;
            select = u"select r.* from unnest(";
            for (size_t i = 0; i < names_.size(); ++i) {
                const std::u16string n = orvado::FromUtf8(std::to_string(i + 1));
                select += i == 0 ? u"ARRAY[" : u", ARRAY[";
                for (size_t k = 0; k < arrayed.size(); ++k) {
                    select += (k == 0 ? u"" : u", ") + arrayed[k][i];
                }
                select += u"]::" + elementTypes_[i] + u"[]";
                columns += (i == 0 ? u"v" : u", v") + n;
                match += (i == 0 ? u"" : u" AND ") + names_[i] + u" = k.v" + n;
            }
            std::u16string selected;
            for (const std::u16string& column : owner.ColumnNames()) {
                selected += (selected.empty() ? u"" : u", ") + column;
            }
            select += u") k(" + columns + u"), lateral (select " + selected + u" from " +
                      OleDBTableName(owner.Connection().SqlForm(), owner.ReadSource()) +
                      u" t where " + match + u" offset 0) r";
        }
        if (!plain.empty()) {
            select += (byIndex ? u" union all " : u"") +
                      owner.SelectText(KXString(PieceCondition(plain, start, conditions)), KXString(), false);
        }
        return select;
    }

    // A piece of the lists, ready to be answered: the keys asked in its SELECT, and those to be
    // looked up alone.
    struct Piece {
        size_t start = 0;
        std::vector<Answer> answers;
        std::vector<std::u16string> conditions;
        std::unordered_map<std::u16string, std::vector<size_t>> byCondition;
        std::u16string select;  // empty when no key is asked
        bool byIndex = false;
        bool prepared = false;  // read ahead: by the look-up session's worker
    };

    size_t KeysPerSelect() const { return elementTypes_.empty() ? kKeysPerSelect : kKeysPerIndexSelect; }

    // Reads nothing that the caller's thread may change meanwhile (see ReadAhead).
    Piece PreparePiece(size_t start) const {
        const ORVKeyLists& lists = Lists();
        Piece piece;
        piece.start = start;
        const size_t end = std::min(lists.size(), start + KeysPerSelect());
        piece.answers.assign(end - start, Answer());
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
            piece.select = PieceSelect(asked, start, piece.conditions, piece.byIndex);
        }
        return piece;
    }

    // Answers the piece from its SELECT's rows read ahead, or from the SELECT run now (`fetched` null).
    ORVStatus AnswerPiece(Piece& piece, const OleDBLookUpTicket::Rows* fetched) {
        OleDBClass& owner = Owner();
        pieceStart_ = piece.start;
        answers_ = std::move(piece.answers);
        const size_t end = pieceStart_ + answers_.size();
        bool unsure = false;
        std::unordered_set<std::u16string> foldedRows;
        if (!piece.select.empty()) {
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
            if (!piece.prepared) {
                // The look-up session gave up before it came to the piece.
                piece = PreparePiece(piece.start);
            }
            // A SELECT that the look-up session could not run runs here, as it would have without it.
            return AnswerPiece(piece, fetched);
        }
        LearnKeyOnce();
        Piece piece = PreparePiece(position_);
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
