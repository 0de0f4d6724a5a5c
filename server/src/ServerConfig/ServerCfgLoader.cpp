/*
 * Fills a Cfg from a repository connection or, without one, from a binary image. LoadConfiguration
 * runs the stages in turn: type tables, scripts, components, system parameters, profiles; a stage
 * starts only if the one before ended well. The stages take their rows from ConfigRowReader::Next,
 * which hides where a row comes from. Rows name other records by id, so a table has to be read
 * after those it points at. Sealed values from the repository are opened on the way through
 * OpenSealed, which reads its key once and keeps it in the Cfg.
 */
#include <ostream>

#include "KXException.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerCfgRows.h"
#include "ServerCfgTypeTables.h"
#include "ServerConfig/ServerCfg.h"
#include "model/ORVIterator.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"
#include "output/ORVOutStream.h"

namespace ServerCfg {

namespace {

// The index has to be a valid position in ConfigTables(); a negative one would turn into a huge
// size_t.
const ConfigTable& TableOf(int32_t index) {
    return ConfigTables()[static_cast<size_t>(index)];
}

// "TYPELANGUAGE = '<language>'", the language quoted as an SQL literal.
KXString TypeTableCondition(const KXString& language) {
    KXString quoted = language;
    // Doubling the quote keeps it inside the literal: a language written x'y becomes 'x''y', where
    // a single quote would end the text early.
    quoted.Replace(u"'", u"''");
    return KXString(u"TYPELANGUAGE = '") + quoted + u"'";
}

// The component types.
void LoadCompTypes(Cfg& cfg) {
    using C = CompTypeColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        // An id that is already held is passed over, so the record of the first row stays and
        // pointers to it remain good.
        if (Known(cfg.compTypes, id)) {
            continue;
        }
        KXSmartPtr<CompType> type = new CompType;
        type->id = id;
        type->name = rows.Text(C::Name);
        type->adapterName = rows.Text(C::AdapterName);
        cfg.compTypes.emplace(id, type);
    }
}

// The class, service and connection scripts of the component types; a script of another type is
// error 5049, and the load goes on.
void LoadCompTypeScripts(Cfg& cfg, ORVStatus& status) {
    using C = ScriptCompTypeColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        // GetScriptP demands a record, so a row with script id 0 throws 5025 here and does not
        // reach the switch.
        Script* script = cfg.GetScriptP(rows.Int(C::ScriptId));
        const KXString name = rows.Text(C::Name);
        switch (script->scriptType) {
            case ClassScript:
                cfg.GetCompTypeP(rows.Int(C::CompTypeId))->AddClassScript(name, script);
                break;
            case ServiceScript:
                cfg.GetCompTypeP(rows.Int(C::CompTypeId))->AddServiceScript(name, script);
                break;
            case ConnectionScript:
                // A component type has one connection script, unlike the class and service scripts
                // added by name; with several rows the last one stays.
                cfg.GetCompTypeP(rows.Int(C::CompTypeId))->connectionScript = script;
                break;
            default:
                status.Add(ORVErrorCondition(ORV::Error, 5049, __FILE__, __LINE__, u"%s: %s: %d",
                                             ORVServerText(5049), name, script->scriptType));
        }
    }
}

// The couples of component types, found by their types either way round.
void LoadCompTypeCouples(Cfg& cfg) {
    using C = CompTypeCoupleColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        // Both types are looked up before the id is checked, so a row with an unknown type throws
        // even when its couple is already held.
        CompType* type1 = cfg.GetCompTypeP(rows.Int(C::CompType1Id));
        CompType* type2 = cfg.GetCompTypeP(rows.Int(C::CompType2Id));
        if (Known(cfg.compTypeCouples, id)) {
            continue;
        }
        KXSmartPtr<CompTypeCouple> couple = new CompTypeCouple;
        couple->id = id;
        couple->type1 = type1;
        couple->type2 = type2;
        cfg.compTypeCouples.emplace(id, couple);
        // Stored under both orders so that a search need not know which type came first. The map
        // holds raw pointers; compTypeCouples above owns the couple.
        cfg.compTypeCouplesByTypes[{type1, type2}] = couple.GetPtr();
        cfg.compTypeCouplesByTypes[{type2, type1}] = couple.GetPtr();
    }
}

// The component instances, found by their connection names.
void LoadCompInstances(Cfg& cfg) {
    using C = CompInstanceColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        CompType* type = cfg.GetCompTypeP(rows.Int(C::CompTypeId));
        if (Known(cfg.compInstances, id)) {
            continue;
        }
        KXSmartPtr<CompInstance> instance =
            new CompInstance(id, rows.Text(C::Name), type, rows.Text(C::Server));
        cfg.compInstances.emplace(id, instance);
        // The key is what ConnectionName() returns, not the plain name column, because
        // FindCompInstanceByConnection searches with the name of a connection.
        cfg.compInstancesByName[instance->ConnectionName()] = instance.GetPtr();
    }
}

// The connect parameters of the instances: a sealed value is secure, and one that cannot be opened
// is noted on its instance.
void LoadConnectParams(Cfg& cfg) {
    using C = ConnectParamColumn;
    ConfigRows<C> rows(cfg);
    rows.MarkSealable(C::Value);
    while (rows.Next()) {
        CompInstance* instance = cfg.GetCompInstanceP(rows.Int(C::CompInstanceId));
        // Each parameter can be read and written; Secure is added when the row's value is marked
        // secret, which Next does for a sealed value read from the repository.
        const uint32_t flags = ORVProperty::Read | ORVProperty::Write |
                               (rows.IsSecret(C::Value) ? uint32_t(ORVProperty::Secure) : 0u);
        // A name given twice keeps its first value: the collection refuses the second.
        const ORVStatus added = instance->connectParams.Add(
            ORVProperty(rows.Text(C::Name), ORVData(rows.Text(C::Value)), flags, KXString()));
        // The reason is noted only if the parameter was taken. Otherwise a refused second row
        // would blame the first value, which may have been opened without trouble.
        if (added.IsOk() && !rows.Unopened().IsNull()) {
            instance->unopened.emplace_back(rows.Text(C::Name), rows.Unopened());
        }
    }
}

// The couples of instances, found by their instances either way round.
void LoadCompInstCouples(Cfg& cfg) {
    using C = CompInstCoupleColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        CompTypeCouple* typeCouple = cfg.GetCompTypeCoupleP(rows.Int(C::CompTypeCoupleId));
        CompInstance* instance1 = cfg.GetCompInstanceP(rows.Int(C::CompInstance1Id));
        CompInstance* instance2 = cfg.GetCompInstanceP(rows.Int(C::CompInstance2Id));
        if (Known(cfg.compInstCouples, id)) {
            continue;
        }
        KXSmartPtr<CompInstCouple> couple = new CompInstCouple(id, typeCouple, instance1, instance2);
        cfg.compInstCouples.emplace(id, couple);
        // Entered for both orders, since FindCompInstCouple is asked with source and destination,
        // and either can be instance1.
        cfg.compInstCouplesByInstances[{instance1, instance2}] = couple.GetPtr();
        cfg.compInstCouplesByInstances[{instance2, instance1}] = couple.GetPtr();
    }
}

// The class couples.
void LoadClassCouples(Cfg& cfg) {
    using C = ClassCoupleColumn;
    ConfigRows<C> rows(cfg);
    while (rows.Next()) {
        const int32_t id = rows.Int(C::Id);
        // Only a stored 1 means that the couple runs from the first side to the second; other
        // numbers give false.
        const bool direction = rows.Int(C::Direction) == 1;
        CompTypeCouple* typeCouple = cfg.GetCompTypeCoupleP(rows.Int(C::CompTypeCoupleId));
        // The script is optional: id 0 gives null, while an unknown id throws. The raw pointer
        // outlives the temporary smart pointer because cfg.scripts holds the record.
        Script* script = cfg.GetScript(rows.Int(C::ScriptId)).GetPtr();
        if (Known(cfg.classCouples, id)) {
            continue;
        }
        KXSmartPtr<ClassCouple> couple = new ClassCouple(
            id, typeCouple, rows.Text(C::Name), rows.Text(C::ClassSrcName), rows.Text(C::ClassDstName),
            direction, rows.Int(C::ReadBatchSize), rows.Int(C::WriteBatchSize), rows.Text(C::FilterSrc),
            rows.Flag(C::FilterExpSrc), rows.Text(C::FilterDst), rows.Flag(C::FilterExpDst), script);
        cfg.classCouples.emplace(id, couple);
    }
}

// The field couples of the class couples, in their stored order.
void LoadFieldCouples(Cfg& cfg) {
    using C = FieldCoupleColumn;
    ConfigRows<C> rows(cfg);
    // A class couple's field couples mostly come together: its record is looked up once.
    ClassCouple* couple = nullptr;
    while (rows.Next()) {
        const int32_t coupleId = rows.Int(C::ClassCoupleId);
        // For rows of the couples 5, 5, 8 the map is searched twice. Rows in mixed order still
        // land in the right couple and only cost more searches.
        if (!couple || couple->id != coupleId) {
            couple = cfg.GetClassCoupleP(coupleId);
        }
        couple->fieldCouples.push_back({rows.Text(C::FieldSrcName), rows.Text(C::FieldDstName),
                                        rows.Int(C::EditModeType), rows.Flag(C::ExpressionSrc)});
    }
}

}  // namespace

// ---- Reading one table ---------------------------------------------------------------------------

ORVClass* GetRepositoryClass(ORVConnection* connection, const KXString& className) {
    // Null means there is no repository and the rows come from an image. With a connection a
    // missing class is an error, so null cannot be mistaken for it.
    if (!connection) {
        return nullptr;
    }
    ORVClass* found = connection->GetClassP(className, true);
    if (!found) {
        throw ORVErrorAt(__FILE__, __LINE__, 3005, className);
    }
    return found;
}

ConfigRowReader::ConfigRowReader(Cfg& cfg, int32_t table, const KXString& condition)
    : cfg_(cfg), table_(table) {
    const ConfigTable& description = TableOf(table);
    class_ = GetRepositoryClass(cfg.connection, description.className);
    // Without a class the iterator stays unopened, and Next does not touch it as long as
    // cfg.connection is null.
    if (class_) {
        iterator_ = class_->GetIterator(condition, description.order, 0);
    }
    row_.reserve(description.columns.size());
    // Each column is given the address of iterator_, so the reader must stay in place while its
    // columns are in use. The columns follow the order of the table description, and the column
    // numbers used with row_ count in that order.
    for (const char16_t* column : description.columns) {
        row_.emplace_back(class_, &iterator_, column);
    }
}

void ConfigRowReader::MarkSecretBy(size_t column, const KXString& flagColumn) {
    secretColumn_ = column;
    // The flag is read from the iterator by its attribute number and is not a column of row_.
    // Without a class, -1 switches the test in Next off.
    secretFlag_ = class_ ? class_->GetAttributeOrder(flagColumn) : -1;
}

bool ConfigRowReader::Next() {
    // Cleared for each row, or the reason of one row would stick to the next.
    unopened_ = KXString();
    if (cfg_.connection) {
        // Once the iterator has ended or failed it is not asked again; further calls just return
        // false.
        if (ended_) {
            return false;
        }
        const ORVStatus step = iterator_.GetNext();
        if (!step.IsOk()) {
            ended_ = true;
            // The normal end of the rows also arrives as a status that is not OK. Only another
            // number is a failure, and it is thrown so that a broken read does not pass for a
            // short table.
            if (step.GetVal() != ORVStatusNumber::EndOfIteration) {
                throw step;
            }
            return false;
        }
        for (ConfigColumn& column : row_) {
            column.Fetch();
        }
        if (secretFlag_ >= 0) {
            row_[secretColumn_].SetSecret(
                iterator_.GetData(static_cast<uint32_t>(secretFlag_)).AsInteger(0) == 1);
        }
        // This comes after the flag column on purpose: a sealed value ends up secret even if its
        // flag says 0. If it cannot be opened, the column keeps the sealed text, is secret all the
        // same, and unopened_ tells why.
        if (ConfigColumn* column = SealedColumn()) {
            if (const std::optional<KXString> opened = cfg_.OpenSealed(column->AsString(), unopened_)) {
                column->SetData(ORVData(*opened));
            }
            column->SetSecret(true);
        }
        // The row is handed on with its value already opened and its secret mark set. The result
        // is also the answer of Next, so false ends the caller's loop.
        return TransferConfigRow(table_, cfg_.stream, row_, true);
    }
    // Without a connection this call fills row_ from the stream, and false means no further row
    // for this table.
    if (!TransferConfigRow(table_, cfg_.stream, row_, false)) {
        return false;
    }
    // A value still sealed in an image is not opened here; it gets text 5284 as its reason and
    // OpenSealed is not called.
    if (SealedColumn()) {
        unopened_ = ORVServerText(5284);
    }
    return true;
}

ConfigColumn* ConfigRowReader::SealedColumn() {
    if (sealable_ < 0) {
        return nullptr;
    }
    ConfigColumn& column = row_[static_cast<size_t>(sealable_)];
    const ORVData& value = column.GetData();
    // The type is tested first, so that only strings are checked for the seal. A value that is not
    // sealed gives null and passes through Next unchanged.
    return value.GetType() == ORV::String && orvsecret::IsSealed(value.AsString(u"").AsUTF8()) ? &column : nullptr;
}

// ---- The stages ----------------------------------------------------------------------------------

ORVStatus Cfg::LoadConfiguration() {
    // Reset first, so that a load that fails early does not leave the mark of an earlier good one.
    loaded_ = false;
    if (!connection && !stream) {
        return ORVErrorText(__FILE__, __LINE__,
                            u"A configuration needs a repository connection or an image to load.");
    }
    ORVStatus status;
    try {
        OutStream << ORVServerText(5014) << u"..." << std::endl;
        // The type tables come first because later stages check their type numbers against them.
        // An image is read front to back, so the order of the stages must also match the order of
        // its rows.
        status = LoadTypeTables();
        if (status.IsOk()) {
            status = LoadScripts();
        }
        if (status.IsOk()) {
            status = LoadComponents();
        }
        if (status.IsOk()) {
            status = LoadSystemParameters();
        }
        if (status.IsOk()) {
            OutStream << u"\n" << ORVServerText(5015) << u"..." << std::endl;
            status = LoadProfiles();
        }
        // Only an image read without a connection can have rows left over. The next value in it is
        // then the number of the table that no stage took, for instance when the image holds rows
        // in another order.
        if (status.IsOk() && !connection && !stream->EndOfFile()) {
            int32_t table = -1;
            KXBinaryStream_Get(*stream, table);
            status =
                ORVErrorText(__FILE__, __LINE__,
                             u"The configuration image holds a row of table %d that is not read.", table);
        }
    } catch (const KXException& failure) {
        // The stages turn a thrown ORVStatus into their result themselves; this catch is for a
        // KXException that gets past them.
        status = ORVCoreExceptionStatus(__FILE__, __LINE__, failure);
    }
    loaded_ = status.IsOk();
    return status;
}

std::optional<KXString> Cfg::OpenSealed(const KXString& sealed, KXString& reason) {
    if (!secretKeyRead_) {
        // Set before the attempt, so a missing or bad key file is tried once and not again for
        // each sealed value. The reason is kept and given for all of them.
        secretKeyRead_ = true;
        if (secretKeyFile.empty()) {
            secretKeyReason_ = ORVServerText(5285);
        } else {
            try {
                secretKey_ = std::make_unique<orvsecret::SecretKey>(orvsecret::ReadKeyFile(secretKeyFile));
            } catch (const orvsecret::SecretError& e) {
                secretKeyReason_.SetFromUTF8(e.what());
            }
        }
    }
    if (!secretKey_) {
        reason = secretKeyReason_;
        return std::nullopt;
    }
    try {
        std::string value = orvsecret::Open(sealed.AsUTF8(), *secretKey_);
        KXString opened;
        const bool text = opened.SetFromUTF8(value).Good();
        // Wiped before the result is tested, so the plain bytes are cleared on both ways out. The
        // value lives on only in opened.
        orvsecret::Wipe(value);
        if (!text) {
            // The seal opened, but its content is not valid UTF-8 and cannot become a KXString.
            reason = ORVServerText(5286);
            return std::nullopt;
        }
        return opened;
    } catch (const orvsecret::SecretError& e) {
        reason.SetFromUTF8(e.what());
        return std::nullopt;
    }
}

ORVStatus Cfg::LoadTypeTables() {
    // TypeTables belongs to no single Cfg: a new load empties the texts that other configurations
    // are printed with.
    TypeTables::Clear();
    ORVStatus status;
    try {
        for (int32_t table = 0; table < kTypeTableCount; ++table) {
            TypeTables::Reset(table);
            const KXString language = ORVServerMessageFile().GetLanguage();
            ConfigRows<TypeColumn> rows(*this, table, TypeTableCondition(language));
            while (rows.Next()) {
                TypeTables::Add(table, rows.Int(TypeColumn::Number), rows.Text(TypeColumn::Name),
                                rows.Text(TypeColumn::Description));
            }
            // A table without rows in the server's language is fatal, but the loop goes on, so one
            // load names all the empty tables. For the same reason the errors are added to status
            // and not returned at once.
            if (TypeTables::Count(table) == 0) {
                status.Add(ORVServerStatus(ORV::Fatal, 5048, __FILE__, __LINE__,
                                           KXString(TableOf(table).className), language));
            }
        }
    } catch (const ORVStatus& thrown) {
        status = thrown;
    }
    return status;
}

ORVStatus Cfg::LoadScripts() {
    try {
        using C = ScriptColumn;
        ConfigRows<C> rows(*this);
        while (rows.Next()) {
            const int32_t id = rows.Int(C::Id);
            const int32_t type = rows.Int(C::ScriptType);
            // The result is not used; the call is there to check the type number before a record
            // is made from it.
            CfgRecordById(ScriptTypeTable, type);
            if (Known(scripts, id)) {
                continue;
            }
            KXSmartPtr<Script> script = new Script;
            script->id = id;
            script->name = rows.Text(C::Name);
            script->scriptType = type;
            script->textReadOnly = rows.Flag(C::TextReadOnly);
            script->text = rows.Text(C::Text);
            scripts.emplace(id, script);
        }
    } catch (const ORVStatus& thrown) {
        return thrown;
    }
    return ORVStatus();
}

ORVStatus Cfg::LoadComponents() {
    ORVStatus status;
    try {
        // Order matters: scripts attach to types, couples and instances need types, connect
        // parameters need instances, class couples need type couples, and field couples need class
        // couples. LoadScripts has to be done before.
        LoadCompTypes(*this);
        LoadCompTypeScripts(*this, status);
        LoadCompTypeCouples(*this);
        LoadCompInstances(*this);
        LoadConnectParams(*this);
        LoadCompInstCouples(*this);
        LoadClassCouples(*this);
        LoadFieldCouples(*this);
    } catch (const ORVStatus& thrown) {
        status = thrown;
    }
    return status;
}

ORVStatus Cfg::LoadSystemParameters() {
    try {
        {
            using C = SysParamColumn;
            // The block ends this reader before the one for the properties starts, and lets C name
            // other columns there.
            ConfigRows<C> rows(*this);
            while (rows.Next()) {
                const int32_t id = rows.Int(C::Id);
                if (Known(sysParams, id)) {
                    continue;
                }
                KXSmartPtr<SysParam> parameter = new SysParam;
                parameter->id = id;
                parameter->paramNumber = rows.Int(C::ParamNumber);
                parameter->value = rows.Value(C::ParamValue);
                sysParams.emplace(id, parameter);
            }
        }
        {
            using C = PropertiesColumn;
            ConfigRows<C> rows(*this);
            // Two things make a property secret: the PASSWORD column of its row, or a value that
            // is sealed.
            rows.MarkSecretBy(C::Value, u"PASSWORD");
            rows.MarkSealable(C::Value);
            while (rows.Next()) {
                KXSmartPtr<PropertyRow> row = new PropertyRow;
                row->id = rows.Int(C::Id);
                row->tableName = rows.Text(C::TableName);
                row->recordId = rows.Int(C::RecordId);
                row->name = rows.Text(C::Name);
                row->value = rows.Value(C::Value);
                row->secret = rows.IsSecret(C::Value);
                row->unopened = rows.Unopened();
                // Rows are kept as a list in the order read and without a check for repeated ids;
                // GetProperties picks them by table and record.
                properties.push_back(row);
            }
        }
    } catch (const ORVStatus& thrown) {
        return thrown;
    }
    return ORVStatus();
}

}  // namespace ServerCfg
