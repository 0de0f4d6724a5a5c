// The adapter's object: one row of a table or view, saved with a generated INSERT (new object) or
// UPDATE (by key 0) of its modified attributes.
//
//   insert into T (NAME, AGE) values ('O''Neil', 42)
//   update T set AGE = 43 where ID = 7
//
// - An unmodified object answers warning 3064 and writes nothing; an existing object of a class
//   without keys answers 3060.
// - Inside a write batch (OleDBTransaction.h) the statement waits in the connection's queue; else it
//   runs at once. A failure carries the statement as "SQL Statement"; the object stays unsaved.
// - The statement with "?" for its values is built on the class's first save of its shape (insert or
//   update, the attributes written, the key's nulls) and shared by the later ones: a save only copies
//   its values.
// - On Oracle a text whose quoted form is longer than 1999 characters is written as '' and then
//   appended through an updatable recordset in pieces of at most 65535 characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "OleDBSqlText.h"
#include "model/ORVObject.h"

namespace orvoledb {

class OleDBClass;

class OleDBObject : public ORVInternalObjectImpl {
public:
    // Takes the values (see ORVInternalObjectImpl).
    explicit OleDBObject(OleDBClass& owner, std::vector<ORVData>&& values = {});

    ORVStatus vSave() override;

private:
    // The save's shape and values; `lacksDateLiteral` when a date among them has no literal.
    ORVStatus BuildStatement(OleDBSaveStatement& save, bool& lacksDateLiteral) const;
    ORVStatus WriteLongTexts(const std::vector<uint32_t>& longTexts);
    ORVStatus KeyCondition(OleDBStatementText& text, uint32_t keyIndex = 0) const;
    // The row keys of every key of the class with the object's values (OleDBWriteQueue), valid until
    // the thread's next call.
    std::span<const uint64_t> RowKeys() const;
};

// The long-text SELECT of Oracle: "select A, B from T where <key condition>".
std::u16string OleDBLongTextSelect(std::u16string_view table, const std::vector<std::u16string>& columns,
                                   std::u16string_view keyCondition);
// Whether the statement writes the value as '' and the recordset appends it afterwards: a text whose
// quoted literal is longer than 1999 characters, on Oracle.
bool OleDBIsLongText(const OleDBSqlForm& form, const ORVData& value);
// The pieces AppendChunk sends: at most 65535 characters each, in order.
std::vector<std::u16string_view> OleDBChunks(std::u16string_view text);

}  // namespace orvoledb
