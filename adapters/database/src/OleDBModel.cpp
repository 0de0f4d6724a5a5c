/*
 * Turns the schema of a freshly opened database into the model the engine works with: a class for
 * each table, with attributes, keys and foreign keys. The connection's constructor has OleDBOpen
 * do the opening, takes over the result, settles the SQL form and then makes the classes. That
 * order matters, because a class writes its table and column names in the connection's form while
 * it is being built. When the opening fails, the errors go to the adapter and the connection stays
 * without classes. Disconnecting drops pending work before it closes the database.
 */
#include "OleDBModel.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "OleDBError.h"
#include "OleDBCatalogue.h"
#include "OleDBObject.h"
#include "OleDBOpen.h"
#include "OleDBProperties.h"
#include "OleDBTransaction.h"
#include "engine/ORVAdapter.h"

namespace orvoledb {

// ---- Attributes -----------------------------------------------------------------------------------

OleDBAttribute::OleDBAttribute(ORVClass& owner, const OleDBColumn& column)
    : ORVAttribute(owner, KXString(column.name), column.dataType, static_cast<uint16_t>(column.length),
                   static_cast<uint16_t>(column.scale)),
      dbType_(column.dbType),
      nullable_(column.nullable) {}

// The attribute's text is first gathered in a stream of its own, because setw pads just the next
// insertion. Padding the finished string puts the type name in column 56, however many pieces Dump
// wrote.
void OleDBAttribute::vDump(std::wostream& stream) const {
    std::wostringstream base;
    Dump(base);
    std::wostringstream typeName;
    typeName << KXString(OleDBTypeName(dbType_));
    stream << std::left << std::setw(55) << base.str() << std::setw(20) << typeName.str() << L' '
           << (nullable_ ? L"    Null" : L"Not Null") << std::right;
}

// ---- Classes --------------------------------------------------------------------------------------

OleDBClass::OleDBClass(OleDBConnection& connection, const OleDBTable& table)
    : ORVClass(connection, KXString(table.name)),
      isView_(table.isView),
      tableName_(OleDBName(connection.SqlForm(), table.name)),
      readSource_(table.name) {
    // The three lists grow in step, so index i names the same column in columnNames_, attributes_
    // and the base class. OleDBObject relies on this when it looks up a column name by attribute
    // index.
    for (const OleDBColumn& column : table.columns) {
        columnNames_.push_back(OleDBName(connection.SqlForm(), column.name));
        attributes_.push_back(std::make_unique<OleDBAttribute>(*this, column));
        AddAttribute(*attributes_.back());
    }
    for (const OleDBKey& key : table.keys) {
        const std::vector<uint32_t> positions(key.positions.begin(), key.positions.end());
        AddKey(KXString(key.name), positions.data(), static_cast<uint32_t>(positions.size()));
    }
}

OleDBClass::~OleDBClass() = default;

// Must run after the classes of the whole schema exist, since referencedTable is an index into
// classes. That vector therefore has to be in the order of schema.tables. The class is locked at
// the end, once its foreign keys are in.
void OleDBClass::AddForeignKeys(const OleDBTable& table, const std::vector<OleDBClass*>& classes) {
    for (const OleDBForeignKey& foreignKey : table.foreignKeys) {
        const std::vector<uint32_t> positions(foreignKey.positions.begin(), foreignKey.positions.end());
        AddForeignKey(KXString(foreignKey.name), *classes[foreignKey.referencedTable],
                      static_cast<uint32_t>(foreignKey.referencedKey), positions.data());
    }
    Lock();
}

ORV::ClassType OleDBClass::vGetType() const {
    return isView_ ? ORV::cView : ORV::cMainClass;
}

// An invalid class still lists its attributes when asked; validity changes just the heading line.
void OleDBClass::vDump(std::wostream& stream, bool withAttributes) const {
    if (vIsValid()) {
        stream << GetName() << L" has " << attributes_.size() << L" field(s)";
    } else {
        stream << L"Invalid object";
    }
    stream << L'\n';
    if (withAttributes) {
        for (const auto& attribute : attributes_) {
            attribute->vDump(stream);
            stream << L'\n';
        }
    }
}

// ---- Connections ----------------------------------------------------------------------------------

OleDBConnection::OleDBConnection(ORVAdapter& adapter, const KXString& name,
                                 const ORVPropertyCollection& properties,
                                 const ORVPropertyCollection& adapterProperties)
    : OleDBConnection(OleDBDatabaseRules(), adapter, name, properties, adapterProperties) {}

// The address of rules is kept, so the rules must outlive the connection. OleDBDatabaseRules meets
// this with a static object.
OleDBConnection::OleDBConnection(const OleDBRules& rules, ORVAdapter& adapter, const KXString& name,
                                 const ORVPropertyCollection& properties,
                                 const ORVPropertyCollection& adapterProperties)
    : ORVConnection(adapter, name, properties), rules_(&rules) {
    // A connection that did not open has an empty queue all the same.
    writes_ = std::make_shared<OleDBWriteQueue>(database_);
    // OleDBOpen is noexcept: failures arrive in opened.errors and opened.open, so no handler is
    // needed here.
    OleDBOpened opened = OleDBOpen(rules, adapterProperties, properties);
    for (const ORVStatus& error : opened.errors) {
        ORVAdapter::gAddError(error);
    }
    if (!opened.open) {
        return;
    }
    database_ = std::move(opened.connection);
    kind_ = opened.kind;
    schemaOwner_ = std::move(opened.schemaOwner);
    bracketTableNames_ = opened.bracketTableNames;
    // The named provider kinds and the bracket form keep their names as they are.
    const std::u16string quote = database_.IdentifierQuote();
    // Names are quoted when the rules ask for it, the provider is of kind Other, brackets are not
    // in use and the provider reports a quote of exactly one character. A provider reporting "
    // thus gives that character; an empty or longer answer gives u'\0'.
    const bool quotes =
        rules.quoteNames && kind_ == OleDBProviderKind::Other && !bracketTableNames_ && quote.size() == 1;
    // Has to be set before EnsureStandardStrings, which reads the dialect, and before MakeClasses,
    // whose classes read the whole form.
    sqlForm_ = OleDBSqlForm{kind_, database_.GetDialect().Kind(), bracketTableNames_, quotes ? quote[0] : u'\0'};
    // Replaces the queue made above, now that database_ holds the opened connection.
    writes_ = std::make_shared<OleDBWriteQueue>(database_);
    if (!EnsureStandardStrings()) {
        database_.Close();
        return;
    }
    MakeClasses(opened.schema);
    // Set last, so that the early returns above leave the connection not open.
    open_ = true;
}

OleDBConnection::~OleDBConnection() = default;

namespace {

OleDBClass* NewDatabaseClass(OleDBConnection& connection, const OleDBTable& table) {
    return new OleDBClass(connection, table);
}

}  // namespace

const OleDBRules& OleDBDatabaseRules() {
    static const OleDBRules rules{.catalogue = kOleDBCatalogue,
                                  .source = u"ORVA10-OleDB",
                                  .evaluate = OleDBEvalConnectProperties,
                                  .fromText = OleDBPropertiesFromText,
                                  .plan = OleDBPlanStyle{},
                                  .naming = nullptr,
                                  .catalogueKeys = true,
                                  .quoteNames = true,
                                  .emptyOracleNullTexts = true,
                                  .newClass = NewDatabaseClass};
    return rules;
}

// PostgreSQL reads a backslash in a plain '...' literal as an escape unless
// standard_conforming_strings is on. The setting belongs to one session, so the statement is also
// kept in readerSettings_. An empty answer counts as not on; a failure is reported and makes the
// constructor close the database.
bool OleDBConnection::EnsureStandardStrings() {
    if (sqlForm_.dialect != orvado::DialectKind::PostgreSQL) {
        return true;
    }
    try {
        orvado::Recordset setting = database_.Execute(u"show standard_conforming_strings");
        if (setting.Eof() || setting[0].GetValue().ToText() != u"on") {
            database_.Execute(u"set standard_conforming_strings = on");
            readerSettings_.emplace_back(u"set standard_conforming_strings = on");
        }
        return true;
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__, this));
        return false;
    }
}

void OleDBConnection::MakeClasses(const OleDBSchema& schema) {
    std::vector<OleDBClass*> classes;
    classes.reserve(schema.tables.size());
    for (const OleDBTable& table : schema.tables) {
        // classes[i] comes from schema.tables[i]; the second loop and the foreign keys' table
        // indexes both depend on that pairing.
        classes.push_back(rules_->newClass(*this, table));
        AddClass(*classes.back());
    }
    if (!rules_->catalogueKeys) {
        // Open for what the configuration adds: keys, and vector attributes.
        return;
    }
    // Once every class exists, so that foreign keys may refer to any of them.
    for (size_t i = 0; i < classes.size(); ++i) {
        classes[i]->AddForeignKeys(schema.tables[i], classes);
    }
}

ORVClass* OleDBConnection::vNewClass(const KXString&) {
    return nullptr;
}

// Look-ups, readers, queued writes and the lock recordset are let go while database_ is still
// open; closing it first would pull the connection from under them.
ORVStatus OleDBConnection::vDisconnect() {
    lookUps_.Close();
    readers_.Close();
    // Writes of a transaction that was never committed go with it.
    writes_->Discard();
    lockRecordset_.Close();
    database_.Close();
    prepared_.Clear();
    // Closed, it is no longer valid: a holder that tests it opens a new one.
    open_ = false;
    return ORVStatus();
}

// Hands out the address of a member, so the pointer is good for no longer than this object.
void* OleDBConnection::vGetPhysicalConnection() const {
    return const_cast<orvado::Connection*>(&database_);
}

}  // namespace orvoledb
