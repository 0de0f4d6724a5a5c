// The class's generated SQL and the operations that read, count, create and delete its objects.
#include "OleDBCatalogue.h"
#include "OleDBError.h"
#include "OleDBIterator.h"
#include "OleDBModel.h"
#include "OleDBObject.h"
#include "engine/ORVAdapter.h"
#include "util/ORVNoCase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace orvoledb {

OleDBConnection& OleDBClass::Connection() const {
    return static_cast<OleDBConnection&>(GetConnection());
}

std::u16string OleDBClass::SelectText(const KXString& condition, const KXString& orderBy, bool lock) const {
    return OleDBSelectText(Connection().SqlForm(), static_cast<std::u16string>(GetName()), columnNames_,
                           static_cast<std::u16string>(condition), static_cast<std::u16string>(orderBy),
                           lock);
}

namespace {

std::vector<std::u16string> NamesOf(const ORVKey& key) {
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
        names.push_back(static_cast<std::u16string>(key.GetAttribute(i).GetName()));
    }
    return names;
}

}  // namespace

std::vector<std::u16string> OleDBClass::KeyColumnNames(uint32_t keyIndex) const {
    return NamesOf(GetKey(keyIndex));
}

std::u16string OleDBClass::RowKey(const std::u16string& keyCondition) const {
    return static_cast<std::u16string>(GetName()) + u'\n' + keyCondition;
}

int32_t OleDBClass::vGetCount(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        orvado::Recordset count =
            connection.Execute(OleDBCountText(connection.SqlForm(), static_cast<std::u16string>(GetName()),
                                              static_cast<std::u16string>(condition)));
        return static_cast<int32_t>(count[0].GetValue().AsInt());
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__));
        return -1;
    }
}

ORVStatus OleDBClass::vDeleteObjects(const KXString& condition) {
    OleDBConnection& connection = Connection();
    try {
        connection.Execute(OleDBDeleteText(connection.SqlForm(), static_cast<std::u16string>(GetName()),
                                           static_cast<std::u16string>(condition)));
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__);
    }
    return ORVStatus();
}

ORVObject OleDBClass::vNewObject() {
    return (new OleDBObject(*this))->NewObject();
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

// Lower case without blanks: texts that a case-blind collation or a padded column may still find
// equal; such a key is looked up alone.
std::u16string Folded(std::u16string_view text) {
    std::u16string folded;
    folded.reserve(text.size());
    ORVAppendLooselyFolded(folded, text);
    return folded;
}

// The objects of a list of keys, in the order of the keys, each as the key look-up (vGetObject) finds
// it: the row, a null object when there is none, warning 3068 with the first row when several have
// the key. The rows come from one SELECT per piece of at most kKeysPerSelect keys, matched to the keys
// by the text of their key conditions; a key that the answer cannot name for sure (a row it cannot
// match or read, a condition that differs only in case or blanks) is looked up alone.
class OleDBKeysIterator : public ORVInternalIterator {
public:
    OleDBKeysIterator(OleDBClass& owner, uint32_t keyIndex, const std::vector<std::vector<ORVData>>& lists,
                      uint32_t batchSize)
        : ORVInternalIterator(owner), keyIndex_(keyIndex), lists_(lists), batchSize_(batchSize) {}

    ORVStatus vGetNext() override {
        current_ = ORVObject();
        if (position_ == lists_.size()) {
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
        return ORVStatus();
    }

private:
    struct Answer {
        ORVObject object;
        bool several = false;
        bool alone = false;
    };

    OleDBClass& Owner() const { return static_cast<OleDBClass&>(GetClass()); }

    std::u16string ConditionOf(const std::vector<ORVData>& values, bool& lacksLiteral) const {
        OleDBStatementText condition{OleDBStatementText::LiteralOnly()};
        condition.AddKeyCondition(Owner().Connection().SqlForm(), names_, values);
        lacksLiteral = condition.LacksDateLiteral();
        return condition.Text();
    }

    // The SELECT's condition: "K in (1, 2) or K is Null" for a key of one column, else
    // "(A = 1 AND B = 'x') or (...)".
    std::u16string PieceCondition(const std::vector<size_t>& asked,
                                  const std::vector<std::u16string>& conditions) const {
        const OleDBSqlForm form = Owner().Connection().SqlForm();
        std::u16string text;
        if (names_.size() == 1) {
            // Written once at the end: every Text() call writes the whole list anew.
            OleDBStatementText in{OleDBStatementText::LiteralOnly()};
            bool hasNull = false;
            bool listed = false;
            for (const size_t at : asked) {
                const ORVData& value = lists_[at][0];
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
            text += (text.empty() ? u"(" : u" or (") + conditions[at - pieceStart_] + u")";
        }
        return text;
    }

    ORVStatus LoadPiece() {
        OleDBClass& owner = Owner();
        if (names_.empty()) {
            names_ = owner.KeyColumnNames(keyIndex_);
        }
        pieceStart_ = position_;
        const size_t end = std::min(lists_.size(), pieceStart_ + kKeysPerSelect);
        answers_.assign(end - pieceStart_, Answer());
        std::vector<std::u16string> conditions(answers_.size());
        std::unordered_map<std::u16string, std::vector<size_t>> byCondition;
        std::vector<size_t> asked;
        for (size_t at = pieceStart_; at < end; ++at) {
            Answer& answer = answers_[at - pieceStart_];
            bool lacksLiteral = false;
            if (lists_[at].size() != names_.size()) {
                answer.alone = true;
                continue;
            }
            conditions[at - pieceStart_] = ConditionOf(lists_[at], lacksLiteral);
            std::vector<size_t>& same = byCondition[conditions[at - pieceStart_]];
            if (lacksLiteral) {
                answer.alone = true;
            } else if (same.empty()) {
                asked.push_back(at);
            }
            same.push_back(at);
        }

        bool unsure = false;
        std::unordered_set<std::u16string> foldedRows;
        if (!asked.empty()) {
            OleDBIterator rows(owner, KXString(PieceCondition(asked, conditions)), KXString(),
                               std::max<uint32_t>(batchSize_, static_cast<uint32_t>(asked.size())), false);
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
                for (uint32_t i = 0; i < key.size(); ++i) {
                    key[i] = row.GetData(static_cast<uint32_t>(index.GetAttributeOrder(i)));
                }
                bool lacksLiteral = false;
                const std::u16string condition = ConditionOf(key, lacksLiteral);
                const auto found = byCondition.find(condition);
                if (found == byCondition.end() || lacksLiteral) {
                    unsure = true;
                    foldedRows.insert(Folded(condition));
                    continue;
                }
                for (const size_t at : found->second) {
                    Answer& answer = answers_[at - pieceStart_];
                    answer.several = answer.object.IsValid();
                    if (!answer.several) {
                        answer.object = row;
                    }
                }
            }
        }
        for (size_t at = pieceStart_; at < end; ++at) {
            Answer& answer = answers_[at - pieceStart_];
            if (answer.alone || (!answer.object.IsValid() &&
                                 (unsure || foldedRows.count(Folded(conditions[at - pieceStart_]))))) {
                answer.object = owner.vGetObject(keyIndex_, lists_[at]);
            }
        }
        return ORVStatus();
    }

    uint32_t keyIndex_;
    std::vector<std::vector<ORVData>> lists_;
    uint32_t batchSize_;
    std::vector<std::u16string> names_;
    size_t position_ = 0;
    // The answers of the lists from pieceStart_ on.
    size_t pieceStart_ = 0;
    std::vector<Answer> answers_;
    ORVObject current_;
};

}  // namespace

ORVIterator OleDBClass::vGetIterator(uint32_t keyIndex, const std::vector<std::vector<ORVData>>& keyValueLists,
                                     uint32_t batchSize) {
    return ORVIterator(new OleDBKeysIterator(*this, keyIndex, keyValueLists, batchSize));
}

KXString OleDBClass::vConditionFromKey(const ORVKey& key, const std::vector<ORVData>& keyValues) const {
    if (keyValues.size() != key.GetNbAttribute()) {
        return KXString();
    }
    OleDBStatementText condition;
    condition.AddKeyCondition(Connection().SqlForm(), NamesOf(key), keyValues);
    if (condition.LacksDateLiteral()) {
        ORVAdapter::gAddError(OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider));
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
