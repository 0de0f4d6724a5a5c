/*
 * Links the records of the configuration to one another and opens and closes the connection of a
 * component instance. Instances, instance couples and class couples enter themselves into their
 * type or type couple while being constructed, so the parent must exist first. A class couple is
 * later found by a key made of its two class names and its direction. Opening a connection refuses
 * values that are still sealed, lets an exit adjust the connect properties, then goes through the
 * adapter that the component type names.
 */
#include "ServerConfig/ServerCfgRecords.h"

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"

namespace ServerCfg {

// The first script of a name stays: a second one leaves the map as it was and returns false. The
// map compares names without regard to case, so "Order" and "ORDER" collide.
bool CompType::AddClassScript(const KXString& className, Script* script) {
    return classScripts.emplace(className, script).second;
}

bool CompType::AddServiceScript(const KXString& serviceName, Script* script) {
    return serviceScripts.emplace(serviceName, script).second;
}

KXString CompTypeCouple::ClassCoupleKey(const KXString& sourceClass, const KXString& destinationClass,
                                        bool forward) {
    // Order to Invoice gives "Order-Invoice-1" forward and "Order-Invoice-0" backward, so both
    // directions can be held at once.
    return sourceClass + u"-" + destinationClass + (forward ? u"-1" : u"-0");
}

void CompTypeCouple::AddClassCouple(ClassCouple* couple) {
    // Unlike the script maps, a later couple with the same key takes the place of the earlier one.
    classCouples[ClassCoupleKey(couple->sourceClass, couple->destinationClass, couple->direction)] = couple;
}

ClassCouple* CompTypeCouple::FindClassCouple(const KXString& sourceClass, const KXString& destinationClass,
                                             bool forward) const {
    const auto found = classCouples.find(ClassCoupleKey(sourceClass, destinationClass, forward));
    return found == classCouples.end() ? nullptr : found->second;
}

CompInstance::CompInstance(int32_t id, const KXString& name, CompType* type, const KXString& server)
    : id(id), name(name), server(server), compType(type) {
    compType->instances.push_back(this);
}

ORVStatus CompInstance::UnopenedSealedValue(const Cfg& configuration) const {
    const auto failed = [&](const KXString& property, const KXString& reason) {
        return ORVServerStatus(ORV::Fatal, 5283, __FILE__, __LINE__, property, ConnectionName(), reason);
    };
    // Only the first sealed value is reported, those of the instance itself before the rows of the
    // configuration.
    if (!unopened.empty()) {
        return failed(unopened.front().first, unopened.front().second);
    }
    for (const KXSmartPtr<PropertyRow>& row : configuration.properties) {
        // The id alone does not identify a record: type 7 and instance 7 may both exist, so the
        // table name is compared too.
        if (!row->unopened.IsNull() &&
            ((row->recordId == compType->id && ORVNoCaseEqual(row->tableName, u"ORV_CompType")) ||
             (row->recordId == id && ORVNoCaseEqual(row->tableName, u"ORV_CompInstance")))) {
            return failed(row->name, row->unopened);
        }
    }
    return ORVStatus();
}

KXString CompInstance::ConnectionName() const {
    return compType->name + u"." + name;
}

ORVStatus CompInstance::OpenConnection(Cfg& configuration, ConnectionExit* cache, ORVStatus* exitStatus) {
    // A connection gone invalid is dropped first, otherwise the next test would take it for an
    // open one.
    if (connection && !connection->IsValid()) {
        CloseConnection();
    }
    if (connection) {
        return ORVStatus();
    }
    if (const ORVStatus unopened = UnopenedSealedValue(configuration); !unopened.IsOk()) {
        ORVAdapter::gAddError(unopened);
        return ORVAdapter::gGetError(false);
    }
    ORVStatus status;
    if (ORVAdapter* adapter = ORVAdapter::gGetInstance(compType->adapterName)) {
        const KXSmartPtr<ORVPropertyCollection> properties = new ORVPropertyCollection(connectParams);
        if (cache) {
            // The connection exit may change the connect properties; the open goes ahead whatever it says.
            const ORVStatus exit = cache->BeforeOpenConnection(*this, properties);
            // A failed exit makes the returned status not OK even when the open succeeds;
            // exitStatus lets the caller tell the two apart.
            if (!exit.IsOk()) {
                status.Add(exit);
                if (exitStatus) {
                    exitStatus->Add(exit);
                }
            }
        }
        connection = adapter->Open(ConnectionName(), *properties);
        if (connection) {
            connection->SetSchemaType(compType->name);
            // The type's properties are set before the instance's, so for a name in both the
            // instance's value is set last.
            for (const auto& [table, recordId] :
                 {std::pair<const char16_t*, int32_t>{u"ORV_CompType", compType->id},
                  {u"ORV_CompInstance", id}}) {
                const KXSmartPtr<ORVPropertyCollection> recordProperties =
                    configuration.GetProperties(table, recordId);
                for (const ORVProperty& property : *recordProperties) {
                    connection->SetConnectionProperty(property.Name(), property.Value());
                }
            }
        }
    } else {
        status.Add(ORVServerStatus(ORV::Fatal, 5022, __FILE__, __LINE__, compType->adapterName));
    }
    status.Add(ORVAdapter::gGetError(false));
    return status;
}

ORVStatus CompInstance::CloseConnection() {
    if (!connection) {
        return ORVStatus();
    }
    const ORVStatus status = connection->Close();
    // Cleared even when Close fails, so the next OpenConnection starts afresh.
    connection = nullptr;
    return status;
}

CompInstCouple::CompInstCouple(int32_t id, CompTypeCouple* typeCouple, CompInstance* instance1,
                               CompInstance* instance2)
    : id(id), typeCouple(typeCouple), instance1(instance1), instance2(instance2) {
    typeCouple->instanceCouples.push_back(this);
}

// With direction true the source is type1 and the destination type2; false swaps them. Negative
// batch sizes become 0, so -5 is kept as 0 and 20 as 20.
ClassCouple::ClassCouple(int32_t id, CompTypeCouple* typeCouple, const KXString& name,
                         const KXString& sourceClass, const KXString& destinationClass, bool direction,
                         int32_t readBatchSize, int32_t writeBatchSize, const KXString& filterSrc,
                         bool filterExpSrc, const KXString& filterDst, bool filterExpDst, Script* script)
    : id(id),
      typeCouple(typeCouple),
      sourceType(direction ? typeCouple->type1 : typeCouple->type2),
      destinationType(direction ? typeCouple->type2 : typeCouple->type1),
      name(name),
      sourceClass(sourceClass),
      destinationClass(destinationClass),
      filterSrc(filterSrc),
      filterDst(filterDst),
      readBatchSize(readBatchSize > 0 ? readBatchSize : 0),
      writeBatchSize(writeBatchSize > 0 ? writeBatchSize : 0),
      script(script),
      filterExpSrc(filterExpSrc),
      filterExpDst(filterExpDst),
      direction(direction) {
    // The key is built from the class names and direction, so this has to follow their
    // initialization.
    typeCouple->AddClassCouple(this);
}

}  // namespace ServerCfg
