/*
 * Saves an object as one INSERT or UPDATE. BuildStatement collects the values and finds or writes
 * the statement's shape, which the class caches; vSave then queues the statement with the object's
 * row keys or executes it at once. Shape and values are made separately and must agree: written
 * attributes in attribute order, then the non-null values of key 0. Texts too long for an Oracle
 * literal go in as '' and are appended afterwards through a recordset that finds the row by its
 * key.
 */
#include "OleDBObject.h"

#include "OleDBCatalogue.h"
#include "OleDBError.h"
#include "OleDBModel.h"
#include "OleDBTransaction.h"
#include "engine/ORVAdapter.h"

namespace orvoledb {

namespace {
constexpr int32_t kObjectFailed = 3049;
constexpr int32_t kNotModified = 3064;
constexpr int32_t kNoKey = 3060;
// Oracle takes string literals of up to 2000 characters; longer texts are appended after the statement.
constexpr size_t kLongestLiteral = 1999;
constexpr size_t kChunk = 65535;
// Borrows the buffer of text, so the view must not outlive it. RowKeys finishes its hash within
// the same expression for that reason.
std::u16string_view View(const KXString& text) {
    return std::u16string_view(text.c_str(), text.Length());
}

}  // namespace

// Field k of the resulting recordset is columns[k], which WriteLongTexts counts on. Columns a and
// b of table T with the condition id = 7 give "select a, b from T where id = 7".
std::u16string OleDBLongTextSelect(std::u16string_view table, const std::vector<std::u16string>& columns,
                                   std::u16string_view keyCondition) {
    std::u16string text = u"select ";
    for (size_t i = 0; i < columns.size(); ++i) {
        text += i == 0 ? u"" : u", ";
        text += columns[i];
    }
    text += u" from ";
    text += table;
    text += u" where ";
    text += keyCondition;
    return text;
}

// A text that AsString renders with 1999 characters still fits in the statement, one with 2000 is
// long. For providers other than Oracle the answer is false, so their saves have no long texts and
// may be queued.
bool OleDBIsLongText(const OleDBSqlForm& form, const ORVData& value) {
    return form.kind == OleDBProviderKind::Oracle && value.GetType() == ORV::String &&
           value.AsString(u"", u'\'', 0xFFFF).Length() > kLongestLiteral;
}

// Cuts text into pieces of at most 65535 characters: 150000 characters become 65535, 65535 and
// 18930. An empty text gives no pieces. The pieces are views, so text must stay alive while they
// are used.
std::vector<std::u16string_view> OleDBChunks(std::u16string_view text) {
    std::vector<std::u16string_view> chunks;
    for (size_t at = 0; at < text.size(); at += kChunk) {
        chunks.push_back(text.substr(at, kChunk));
    }
    return chunks;
}

OleDBObject::OleDBObject(OleDBClass& owner, std::vector<ORVData>&& values)
    : ORVInternalObjectImpl(owner, std::move(values)) {}

// Adds the condition that picks this object's row by the given key. When the key's values cannot
// be had, the status says so and text is left as it was.
ORVStatus OleDBObject::KeyCondition(OleDBStatementText& text, uint32_t keyIndex) const {
    const OleDBClass& owner = static_cast<const OleDBClass&>(GetClass());
    std::vector<ORVData> values;
    if (ORVStatus status = GetKey(keyIndex, values); !status.IsOk()) {
        return status;
    }
    text.AddKeyCondition(owner.Connection().SqlForm(), owner.KeyColumnNames(keyIndex), values);
    return ORVStatus();
}

namespace {

// Every save asks for its row keys: the thread's buffers, once grown, serve them all.
struct RowKeyBuffers {
    std::vector<uint64_t> keys;
    std::vector<ORVData> values;
};

// Out of line, so that the thread's block is looked up once per save rather than at every use.
[[gnu::noinline]] RowKeyBuffers& ThreadRowKeyBuffers() {
    thread_local RowKeyBuffers buffers;
    return buffers;
}

}  // namespace

// Gives one hash per key whose values can be read; a key that fails is left out, so the result may
// be shorter than the number of keys. The span points into the thread's buffer, and the next call
// on the same thread overwrites it.
std::span<const uint64_t> OleDBObject::RowKeys() const {
    const OleDBClass& owner = static_cast<const OleDBClass&>(GetClass());
    const OleDBSqlForm form = owner.Connection().SqlForm();
    // Hashed as RowKey's text of the key condition's literal text would be, without writing either.
    const uint64_t table = OleDBRowKeyHash(u"\n", OleDBRowKeyHash(View(owner.GetName())));
    RowKeyBuffers& buffers = ThreadRowKeyBuffers();
    std::vector<uint64_t>& keys = buffers.keys;
    std::vector<ORVData>& values = buffers.values;
    keys.clear();
    for (uint32_t k = 0; k < owner.GetNbKey(); ++k) {
        if (!GetKey(k, values).IsOk()) {
            continue;
        }
        const ORVKey& key = owner.GetKey(k);
        // Starts from the hash of the class name and a line break, so that equal key values in two
        // tables begin from different states.
        uint64_t hash = table;
        OleDBEachKeyConditionPiece(
            key.GetNbAttribute(),
            [&](size_t i) -> std::u16string_view {
                // The key's own position i is first mapped to the attribute's position in the
                // class, which is how ColumnNames is ordered.
                return owner.ColumnNames()[static_cast<size_t>(key.GetAttributeOrder(static_cast<uint32_t>(i)))];
            },
            values,
            [&](std::u16string_view sql) { hash = OleDBRowKeyHash(sql, hash); },
            [&](const ORVData& value) { hash = OleDBLiteralHash(form, value, hash); });
        keys.push_back(hash);
    }
    // Lets go of this object's key values instead of holding them until the thread's next save;
    // the vector's capacity stays for reuse.
    values.clear();
    return keys;
}

namespace {

// The statement of a save's shape: an INSERT of the written attributes, or an UPDATE of them by the
// values of key 0 (`key`, whose nulls the shape names).
void WriteShape(const OleDBClass& owner, const std::vector<ORVData>& key, OleDBSaveShape& shape) {
    OleDBStatementShape& st = shape.statement;
    auto name = [&](uint32_t i) -> std::u16string_view { return owner.ColumnNames()[i]; };
    size_t written = 0;
    size_t names = 0;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        if (shape.written.Test(i)) {
            ++written;
            // Five more characters per name cover " = " and ", ". Names of 4 and 6 characters thus
            // count 9 + 11 = 20.
            names += owner.ColumnNames()[i].size() + 5;
        }
    }
    // The key condition adds a value or two.
    st.Reserve(written + 2, names + 64 + owner.TableName().size());
    // A long text is written as the literal '' and takes no placeholder, because BuildStatement
    // leaves it out of the values. A placeholder here would shift the values that follow to the
    // wrong columns.
    auto value = [&](uint32_t i) {
        if (std::find(shape.longTexts.begin(), shape.longTexts.end(), i) != shape.longTexts.end()) {
            st.Add(u"''");
        } else {
            st.AddValue();
        }
    };
    // Each written attribute in attribute order, ", " between them.
    auto eachWritten = [&](auto&& write) {
        bool first = true;
        for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
            if (shape.written.Test(i)) {
                st.Add(first ? u"" : u", ");
                write(i);
                first = false;
            }
        }
    };
    // With a and b written this gives "insert into T (a, b) values (?, ?)", or "values (?, '')"
    // when b is a long text. An INSERT needs no key condition, so it ends here.
    if (!shape.isUpdate) {
        st.Add(u"insert into ");
        st.Add(owner.TableName());
        st.Add(u" (");
        eachWritten([&](uint32_t i) { st.Add(name(i)); });
        st.Add(u") values (");
        eachWritten(value);
        st.Add(u")");
        return;
    }
    st.Add(u"update ");
    st.Add(owner.TableName());
    st.Add(u" set ");
    eachWritten([&](uint32_t i) {
        st.Add(name(i));
        st.Add(u" = ");
        value(i);
    });
    st.Add(u" where ");
    // The key's values themselves do not enter the text: a placeholder stands for them, so the
    // cached shape can serve other objects with nulls in the same key positions.
    const std::vector<std::u16string> keyNames = owner.KeyColumnNames(0);
    OleDBEachKeyConditionPiece(
        keyNames.size(), [&](size_t i) -> std::u16string_view { return keyNames[i]; }, key,
        [&](std::u16string_view sql) { st.Add(sql); }, [&](const ORVData&) { st.AddValue(); });
}

}  // namespace

namespace {

// A text with a NUL, which the database would cut off or refuse: the object fails, naming its field.
ORVStatus RefusedText(const char16_t* source, const KXString& field, const char* file, uint32_t line) {
    // The DbError is built just to be translated and is not thrown. BuildStatement returns the
    // resulting status before any SQL is sent.
    ORVStatus failed = ORVErrorAt(file, line, kObjectFailed);
    failed.Add(OleDBTranslateError(
        orvado::DbError(orvado::hresult::InvalidArgument,
                        u"The field " + static_cast<std::u16string>(field) +
                            u" holds a text with a NUL character, which the database would cut off or refuse.",
                        source),
        file, line));
    return failed;
}

bool HoldsNul(const ORVData& value) {
    return value.GetType() == ORV::String && value.TextView().find(u'\0') != std::u16string_view::npos;
}

}  // namespace

// Fills save with values and shape, which have to match placeholder by placeholder. On a failed
// status save may be half filled and must not be executed.
ORVStatus OleDBObject::BuildStatement(OleDBSaveStatement& save, bool& lacksDateLiteral) const {
    const OleDBClass& owner = static_cast<const OleDBClass&>(GetClass());
    const OleDBSqlForm form = owner.Connection().SqlForm();
    const ORVBitSet& modified = GetModifiedFields();
    const ORVBitSet& nulls = GetNullFields();
    const bool isUpdate = !vIsNew();
    // An UPDATE finds its row by key 0, so a class without keys can insert objects but not update
    // them.
    if (isUpdate && owner.GetNbKey() == 0) {
        return ORVErrorAt(__FILE__, __LINE__, kNoKey);
    }
    std::vector<ORVData> key;
    if (isUpdate) {
        if (ORVStatus status = GetKey(0, key); !status.IsOk()) {
            return status;
        }
    }

    // The values in the order of their "?": the written attributes', then the key's that are not null.
    save.values.reserve(modified.Count(true) + key.size());
    lacksDateLiteral = false;
    std::vector<uint32_t> longTexts;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        if (!modified.Test(i)) {
            continue;
        }
        // The null flag wins over stored data: a field marked null is sent as ORV::Null without
        // its data being fetched.
        ORVData value = nulls.Test(i) ? ORVData(0, ORV::Null) : vGetData(i, 0, 0);
        if (HoldsNul(value)) {
            return RefusedText(owner.Connection().Rules().source, owner.GetAttribute(i).GetName(), __FILE__, __LINE__);
        }
        if (OleDBIsLongText(form, value)) {
            // Leaves no value behind, just the index, which tells WriteShape to write '' and vSave
            // to append the text later.
            longTexts.push_back(i);
            continue;
        }
        save.Add(form, std::move(value), lacksDateLiteral);
    }
    std::vector<bool> keyNulls;
    // Zero for an INSERT, which skips the loop below.
    const size_t keyCount = isUpdate ? std::min<size_t>(owner.GetKey(0).GetNbAttribute(), key.size()) : 0;
    for (size_t i = 0; i < keyCount; ++i) {
        if (HoldsNul(key[i])) {
            return RefusedText(owner.Connection().Rules().source,
                               owner.GetKey(0).GetAttribute(static_cast<uint32_t>(i)).GetName(), __FILE__, __LINE__);
        }
        // A null in the key is remembered in keyNulls but adds no value. The key (7, null) gives
        // keyNulls {false, true} and the single value 7. Null and non-null keys need different
        // SQL, so keyNulls is part of what a shape is looked up by.
        keyNulls.push_back(key[i].GetType() == ORV::Null);
        if (!keyNulls.back()) {
            // Copied rather than moved, because WriteShape may still need key below.
            save.Add(form, ORVData(key[i]), lacksDateLiteral);
        }
    }

    OleDBSaveShapes& shapes = owner.SaveShapes();
    // Two updates that write the same fields, with the same long texts and key nulls, share one
    // shape; one that writes a further field needs another.
    save.shape = shapes.Find(isUpdate, modified, longTexts, keyNulls);
    if (!save.shape) {
        auto shape = std::make_shared<OleDBSaveShape>();
        shape->isUpdate = isUpdate;
        shape->written = modified;
        shape->longTexts = std::move(longTexts);
        shape->keyNulls = std::move(keyNulls);
        shape->form = form;
        WriteShape(owner, key, *shape);
        // Set before the pointer is moved into the cache, so the statement and the cache share the
        // shape.
        save.shape = shape;
        shapes.Add(std::move(shape));
    }
    return ORVStatus();
}

// Runs after the row has been written, as the select must find it by key. The key goes in as
// literals, since the recordset is opened from plain text without separate values.
ORVStatus OleDBObject::WriteLongTexts(const std::vector<uint32_t>& longTexts) {
    const OleDBClass& owner = static_cast<const OleDBClass&>(GetClass());
    OleDBStatementText condition(OleDBStatementText::LiteralOnly{});
    if (ORVStatus status = KeyCondition(condition); !status.IsOk()) {
        return status;
    }
    std::vector<std::u16string> columns;
    for (uint32_t i : longTexts) {
        columns.push_back(owner.ColumnNames()[i]);
    }
    const std::u16string select = OleDBLongTextSelect(owner.TableName(), columns, condition.Text());
    try {
        orvado::Recordset rows =
            orvado::Recordset::Open(owner.Connection().Database(), select, orvado::LockType::Optimistic);
        for (size_t k = 0; k < longTexts.size(); ++k) {
            // A string of its own, because the pieces below are views into it.
            const std::u16string text(vGetData(longTexts[k], 0, 0).AsCharP(u""));
            orvado::Field field = rows[k];
            for (std::u16string_view piece : OleDBChunks(text)) {
                field.AppendChunk(piece);
            }
        }
        rows.Update();
    } catch (const orvado::DbError& e) {
        return OleDBStatementError(e, select, __FILE__, __LINE__, &owner.Connection());
    }
    return ORVStatus();
}

// Sends or queues the object's changes. The object is marked saved on success alone, so after a
// failure it can be saved again; an unmodified object gives a warning and sends nothing.
ORVStatus OleDBObject::vSave() {
    if (!vIsModified()) {
        return ORVStatus(ORV::Warning, kNotModified);
    }
    OleDBClass& owner = static_cast<OleDBClass&>(GetClass());
    OleDBConnection& connection = owner.Connection();
    OleDBSaveStatement save;
    bool lacksDateLiteral = false;
    if (ORVStatus status = BuildStatement(save, lacksDateLiteral); !status.IsOk()) {
        return status;
    }
    const OleDBSaveShape& shape = *save.shape;
    // Reports the error but carries on; the statement is then executed at once and does not enter
    // the queue.
    if (lacksDateLiteral) {
        ORVAdapter::gAddError(
            OleDBMessageError(__FILE__, __LINE__, OleDBMessage::UnknownProvider, connection.Rules().catalogue));
    } else if (shape.longTexts.empty() && connection.QueuesWrites()) {
        // Long texts keep a save out of the queue, because their select needs the row in the
        // database already. Here the object counts as saved as soon as its statement is queued.
        connection.QueueWrite(std::move(save), RowKeys());
        SetSaved();
        return ORVStatus();
    }
    const std::u16string text = save.Text();
    try {
        // Stays -1 if Execute sets no count. The count is checked for an UPDATE, whose condition
        // may miss the row, and not for an INSERT.
        int64_t affected = -1;
        connection.Execute(text, &affected);
        if (shape.isUpdate) {
            if (ORVStatus status = OleDBCheckUpdateCount(affected, save); !status.IsOk()) {
                return status;
            }
        }
    } catch (const orvado::DbError& e) {
        return OleDBStatementError(e, text, __FILE__, __LINE__, &connection);
    }
    if (!shape.longTexts.empty()) {
        if (ORVStatus status = WriteLongTexts(shape.longTexts); !status.IsOk()) {
            return status;
        }
    }
    SetSaved();
    return ORVStatus();
}

}  // namespace orvoledb
