/*
 * Describes the classes and services of one configured instance as plain data.
 * BuildMetaInformationByName turns a name into an id and passes it to BuildMetaInformation, which
 * opens the instance's connection, lets FillClasses and FillServices read it, and closes it again.
 * Names and types are copied as text, so the result does not depend on the connection. Failures
 * come back as a status: exceptions are caught and turned into one, through the caller's handler
 * if there is one.
 */
#include "ServerMain/ORVMetaInformation.h"

#include <algorithm>
#include <map>
#include <vector>

#include "KXException.h"
#include "KXStringStream.h"
#include "ORVServer/ORVServerMessage.h"
#include "com/ORVComUtil.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMetaTree.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "model/ORVKey.h"

namespace {

std::u16string Units(const KXString& text) {
    return std::u16string(text.c_str(), text.Length());
}

bool IsShown(const ORVClass& owner) {
    // The type is a set of bits, and one of these three is enough for the class to be listed.
    return (owner.vGetType() & (ORV::cMainClass | ORV::cSubClass | ORV::cView)) != 0;
}

int32_t AccessOf(bool readable, bool writable) {
    return (readable ? ORVAttributeInfo::cAttrRead : 0) | (writable ? ORVAttributeInfo::cAttrWrite : 0);
}

int32_t CapabilityOf(const ORVClass& owner) {
    return (owner.vHasIteratorSupport() ? ORVClassInfo::cIteratorSupport : 0) |
           (owner.vHasOrderBySupport() ? ORVClassInfo::cOrderBySupport : 0) |
           (owner.vHasPerformantCustomIteratorSupport() ? ORVClassInfo::cPerformantCustomIteratorSupport
                                                        : 0) |
           (owner.vHasNetChangeIteratorSupport() ? ORVClassInfo::cNetChangeIteratorSupport : 0) |
           (owner.vHasFilterSupport() ? ORVClassInfo::cFilterSupport : 0) |
           (owner.vHasFastCountSupport() ? ORVClassInfo::cFastCountSupport : 0);
}

ORVAttributeInfo AttributeInfo(const ORVAttribute& attribute) {
    ORVAttributeInfo info;
    info.Name = Units(attribute.GetName());
    info.Type = Units(attribute.GetTypeName());
    // A foreign attribute is reported without write access, even when the attribute itself says it
    // is writable.
    info.Access = AccessOf(attribute.vIsReadable(), attribute.vIsWritable() && !attribute.IsForeign());
    // VectorClass stays empty for other types, and also for a vector without a related class.
    if (attribute.GetType() == ORV::ORVVector) {
        if (const ORVClass* vectorClass = attribute.vGetRelatedClassP()) {
            info.VectorClass = Units(vectorClass->GetName());
        }
    }
    return info;
}

// The tree's nodes before its first attributes group, each with its parent's place in the list.
std::vector<ORVWriteKeyInfo> WriteKeysOf(const ORVClass& owner) {
    KXSmartPtr<ORVMetaNode> root(new ORVMetaClassTarget(owner, 5));
    std::vector<ORVMetaNode*> nodes;
    root->GetVector(nodes, false, false, false);
    // Without such a group the search gives the end of the list, and all nodes are taken.
    const auto end = std::find_if(nodes.begin(), nodes.end(), [](ORVMetaNode* node) {
        return dynamic_cast<ORVMetaParentT<0>*>(node) != nullptr;
    });
    std::vector<ORVWriteKeyInfo> keys;
    std::map<const ORVMetaNode*, int32_t> placeOf;
    for (auto at = nodes.begin(); at != end; ++at) {
        ORVMetaNode* node = *at;
        // Recorded before the entry is added, so the size is exactly the index the entry will get.
        placeOf[node] = static_cast<int32_t>(keys.size());
        // The reference holds only for this pass, since the next emplace_back may move the
        // entries.
        ORVWriteKeyInfo& info = keys.emplace_back();
        KXStringStream title;
        node->Dump(title, 0, false);
        info.Title = Units(title.GetStr());
        const ORVMetaNode* parent = node->GetParentP();
        const auto parentPlace = placeOf.find(parent);
        // Parent places count from 1, and 0 means there is no parent in the list. For A below the
        // root, B below A and C below B, the entries at 0, 1 and 2 get the parent indexes 0, 1 and
        // 2.
        info.ParentIndex =
            parent == root.GetPtr() || parentPlace == placeOf.end() ? 0 : parentPlace->second + 1;
        // The first cast that succeeds supplies the name. A node of another kind keeps only its
        // title, and only attributes get a type.
        if (const auto* foreignKey = dynamic_cast<const ORVMetaFKey*>(node)) {
            info.Name = Units(foreignKey->GetForeignKey().GetName());
        } else if (const auto* key = dynamic_cast<const ORVMetaKey*>(node)) {
            info.Name = Units(key->GetKey().GetName());
        } else if (const auto* attribute = dynamic_cast<const ORVMetaAttribute*>(node)) {
            info.Name = Units(attribute->GetFullName());
            info.Type = Units(attribute->GetAttribute().GetTypeName());
        }
    }
    // Every entry holds copies of the texts, so the tree can be cleared before the list is
    // returned.
    root->Clear();
    return keys;
}

ORVClassInfo ClassInfo(const ORVClass& owner) {
    ORVClassInfo info;
    info.Name = Units(owner.GetName());
    info.Level = static_cast<int32_t>(owner.vGetLevel());
    info.Type = owner.vGetType();
    info.Abstract = owner.vIsAbstract();
    info.Access = AccessOf(owner.vIsReadable(), owner.vIsWritable());
    info.Capability = CapabilityOf(owner);
    // Attributes keep the order of their index in the class, as do the foreign keys below.
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        info.AttributesInfo.push_back(AttributeInfo(owner.GetAttribute(i)));
    }
    for (uint32_t i = 0; i < owner.GetNbForeignKey(); ++i) {
        const ORVForeignKey& key = owner.GetForeignKey(i);
        info.ForeignKeysInfo.push_back({Units(key.GetName()), Units(key.GetForeignClass().GetName())});
    }
    info.WriteKeysInfo = WriteKeysOf(owner);
    return info;
}

void FillClasses(const ORVConnection& connection, ORVMetaInfo& result) {
    std::vector<ORVClass*> classes;
    connection.vGetClassList(classes, ORV::cConcreteClasses);
    // With no concrete classes at all, ClassesInfo stays unset. It is set but empty when there are
    // classes and none of them is of a shown kind.
    if (classes.empty()) {
        return;
    }
    // Sorted by name, so that the result does not depend on the order in which the connection
    // lists its classes.
    std::stable_sort(classes.begin(), classes.end(),
                     [](const ORVClass* a, const ORVClass* b) { return a->GetName() < b->GetName(); });
    std::erase_if(classes, [](const ORVClass* owner) { return !IsShown(*owner); });
    result.ClassesInfo.emplace();
    for (const ORVClass* owner : classes) {
        result.ClassesInfo->push_back(ClassInfo(*owner));
    }
}

void FillServices(const ORVConnection& connection, ORVMetaInfo& result) {
    std::vector<KXString> names;
    connection.vListService(names);
    for (const KXString& name : names) {
        // The reference stays valid through the pass, because ServicesInfo grows only here.
        ORVServiceInfo& service = result.ServicesInfo.emplace_back();
        service.Name = Units(name);
        // A new collection for each service keeps the parameters of the previous one out.
        ORVParameterCollection parameters;
        connection.vGetServiceInfo(name, service.Asynchronous, parameters);
        for (const ORVParameter& parameter : parameters) {
            const ORVData value = parameter.Value();
            // A null default is given as empty text, so the reader cannot tell it from an empty
            // string.
            service.ParamsInfo.push_back(
                {Units(parameter.Name()), value.IsNull() ? std::u16string() : Units(value.AsString(u"")),
                 CORVCOMUtil::ORVDataType2DataTypeEnum(parameter.GetType()), parameter.GetDirection()});
        }
    }
}

ORVStatus NoConfiguration() {
    return ORVServerStatus(ORV::Fatal, 5088, __FILE__, __LINE__);
}

bool IsLoaded(const KXSmartPtr<ServerCfg::Cfg>& configuration) {
    return configuration && configuration->IsLoaded();
}

}  // namespace

// Callers must check the status before using the result. The result is emptied first, so nothing
// from an earlier call remains, but an exception midway leaves in it what was gathered up to then.
ORVStatus BuildMetaInformation(KXSmartPtr<ServerCfg::Cfg> configuration, int32_t instanceId,
                               ORVMetaInfo& result, const ORVMetaExceptionHandler& onException) {
    result = ORVMetaInfo();
    if (!IsLoaded(configuration)) {
        return NoConfiguration();
    }
    // The caller's handler replaces the default one entirely; either way it is expected to fill in
    // the status that is returned.
    const auto handle = [&](ORV::ExceptionType kind, const void* exception, ORVStatus& status) {
        if (onException) {
            onException(__FILE__, __LINE__, kind, exception, status);
        } else {
            ORVExceptionHandler(__FILE__, __LINE__, kind, exception, status);
        }
    };
    ORVStatus status;
    // Declared outside the try block because the handler for a lost connection needs it. It is
    // still null if the failure came before the instance was found.
    KXSmartPtr<ServerCfg::CompInstance> instance;
    try {
        const auto found = configuration->compInstances.find(instanceId);
        if (found == configuration->compInstances.end()) {
            KXString id;
            id.Format(u"%d", instanceId);
            return ORVServerStatus(ORV::Error, 5096, __FILE__, __LINE__, id);
        }
        instance = found->second;
        status = instance->OpenConnection(*configuration, nullptr);
        // Held here too: another call for the instance may close and drop the record's reference.
        const KXSmartPtr<ORVConnection> connection = instance->connection;
        // Success is judged by the connection, not by the status. A status that came with a usable
        // connection is kept and returned at the end.
        if (!connection) {
            status = ORVFatalAt(__FILE__, __LINE__, 3018);
            status.Add(ORVAdapter::gGetError(true));
            return status;
        }
        FillClasses(*connection, result);
        FillServices(*connection, result);
        instance->CloseConnection();
    } catch (ORVCommFailureException& failure) {
        // A lost connection bypasses the caller's handler: its own status is returned, and the
        // connection is closed so that it is not used again.
        status = failure.GetStatus();
        if (ORVConnection* lost = failure.GetConnectionP()) {
            // Through the record when it is the instance's, so that the next call opens anew.
            if (instance && instance->connection.GetPtr() == lost) {
                instance->CloseConnection();
            } else {
                lost->Close();
            }
        }
        ORVCommFailureException::ClearGlbCommFailureException();
    } catch (ORVStatus& thrown) {
        handle(ORV::StatusException, &thrown, status);
    } catch (KXException& exception) {
        handle(ORV::CoreException, &exception, status);
    } catch (std::exception& exception) {
        handle(ORV::StdException, &exception, status);
    } catch (ORVCOMExceptionWithStack& exception) {
        handle(ORV::ComErrorWithStack, &exception, status);
    } catch (orvcom::ComError& exception) {
        handle(ORV::ComError, &exception, status);
    } catch (...) {
        // There is no object to pass on here, so a handler must accept a null exception for this
        // kind.
        handle(ORV::OtherException, nullptr, status);
    }
    return status;
}

ORVStatus BuildMetaInformationByName(KXSmartPtr<ServerCfg::Cfg> configuration, const KXString& instanceName,
                                     ORVMetaInfo& result, const ORVMetaExceptionHandler& onException) {
    result = ORVMetaInfo();
    if (!IsLoaded(configuration)) {
        return NoConfiguration();
    }
    const auto found = configuration->compInstancesByName.find(instanceName);
    if (found == configuration->compInstancesByName.end()) {
        // The same message number as for an unknown id, with the name in place of the number.
        return ORVServerStatus(ORV::Error, 5096, __FILE__, __LINE__, instanceName);
    }
    // Moving the pointer is compatible with reading found in the same call: the reference then
    // sits in the parameter of the called function, so the map stays alive whichever argument is
    // evaluated first.
    return BuildMetaInformation(std::move(configuration), found->second->id, result, onException);
}
