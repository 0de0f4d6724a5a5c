// The connection tables of the adapters and of the process: opening, closing and finding connections
// and their classes by name. The tables are shared by every thread of the process (the main runs the
// members of a parallel group on threads of their own), so one lock guards them; it is never held
// while a connection opens or closes, or while a hook runs.
#include <mutex>

#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace {

constexpr char16_t kPathSeparator[] = u"::";

// "<connection>::<class>" split at the first "::"; false without one.
bool SplitClassPath(const KXString& path, KXString& connectionName, KXString& className) {
    // Only the first separator counts: "Sales::dbo::Order" gives the connection "Sales" and the
    // class "dbo::Order". Without a separator both outputs stay as they were.
    const uint32_t at = path.Find(kPathSeparator);
    if (at == KXString::npos) {
        return false;
    }
    connectionName = path.SubStr(0, at);
    className = path.SubStr(at + 2);
    return true;
}

// Recursive: letting go of an entry may free a connection whose destructor looks a table up.
std::recursive_mutex& TablesLock() {
    // Never destroyed: connections may still close while the process exits.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

using TablesGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

ORVAdapter::ConnectionTable& ORVAdapter::gConnections() {
    // The reference leads to the shared table itself, so callers hold TablesLock for as long as
    // they use it.
    static ConnectionTable connections;
    return connections;
}

// The base can open nothing: it records 3011 and returns null, and OpenWith then collects that
// error into its status.
ORVConnection* ORVAdapter::vNewConnection(const KXString&, const ORVPropertyCollection&) {
    gAddError(ORVErrorAt(__FILE__, __LINE__, 3011));
    return nullptr;
}

ORVConnection* ORVAdapter::vNewConnection(const KXString&, const KXString&) {
    gAddError(ORVErrorAt(__FILE__, __LINE__, 3011));
    return nullptr;
}

// Shared course of both Open overloads; only the making of the connection differs. Errors travel
// through the process-wide accumulator: they are taken out at the start, gathered again after the
// attempt, shown to the after hook and put back at the end, where the caller of Open finds them.
// The after hook runs whether or not a connection came about.
template <class MakeConnection>
ORVConnection* ORVAdapter::OpenWith(const MakeConnection& make) {
    // A failed open may release the last reference: an adapter nobody holds goes then.
    const KXSmartPtr<ORVAdapter> hold(this);
    // Whatever had accumulated before becomes the starting status, so an error left over from
    // earlier work keeps the connection from being made.
    ORVStatus status = gGetError(true);
    ORVConnection* connection = nullptr;
    ue_.OnBeforeOpen(status, this, connection);
    // The before hook can prevent the opening with an error, or with HookHandled when it has done
    // the work itself. A connection already present at this point is returned without being
    // registered here.
    if (!connection && !status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        if (ORVConnection* made = make()) {
            // The table key is the name the connection reports, which need not be the one passed
            // to Open.
            connection = RegisterConnection(made->GetName(), made);
        }
    }
    if (const ORVStatus failures = gGetError(true); !failures.IsOk()) {
        status.Add(failures);
    }
    ue_.OnAfterOpen(status, this, connection);
    // HookHandled is only a signal between the hook and this function, so it is removed before the
    // status reaches the accumulator.
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    gAddError(status);
    return connection;
}

ORVConnection* ORVAdapter::Open(const KXString& name, const ORVPropertyCollection& properties) {
    return OpenWith([&] { return vNewConnection(name, properties); });
}

ORVConnection* ORVAdapter::Open(const KXString& name, const KXString& connectString) {
    return OpenWith([&] { return vNewConnection(name, connectString); });
}

ORVConnection* ORVAdapter::RegisterConnection(const KXString& name, ORVConnection* connection) {
    // The earlier holder of the name is closed first, so that its hooks run and it leaves the
    // tables before the entry is written. A failure there is recorded but does not stop the
    // registration.
    if (gGetConnectionP(name) != nullptr) {
        if (const ORVStatus closed = gClose(name); !closed.IsOk()) {
            gAddError(closed);
        }
    }
    if (!connection) {
        return nullptr;
    }
    // Holding the connection here means that one which proves invalid, and which nobody else
    // holds, is freed on return.
    const KXSmartPtr<ORVConnection> held(connection);
    if (!connection->IsValid()) {
        return nullptr;
    }
    // Both tables change under one lock, so no reader finds the connection in just one of them.
    // The caller gets a plain pointer, kept alive by these entries until the connection is closed.
    const TablesGuard tables(TablesLock());
    connections_[name] = held;
    gConnections()[name] = held;
    return connection;
}

ORVStatus ORVAdapter::Close(const KXString& name) {
    // This reference keeps the connection alive after its table entries are erased, for its own
    // Close and for the after hook.
    const KXSmartPtr<ORVConnection> connection(GetConnectionP(name));
    if (connection.IsNull()) {
        return ORVErrorAt(__FILE__, __LINE__, 3030);
    }
    ORVStatus status;
    ue_.OnBeforeClose(status, connection.GetPtr());
    // An error or HookHandled from the before hook skips the closing and leaves the tables as they
    // are.
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        {
            // The table of the adapter that opened it, which may be another one than this.
            const TablesGuard tables(TablesLock());
            connection->GetAdapter().connections_.erase(name);
            gConnections().erase(name);
        }
        // The entries must be gone by now. A registered connection passes Close on to its adapter,
        // so closing it before the erase would lead back into this function. If this call fails,
        // the connection stays unregistered and the failure is added to the status.
        if (const ORVStatus closed = connection->Close(); !closed.IsOk()) {
            status.Add(closed);
        }
    }
    ue_.OnAfterClose(status, connection.GetPtr());
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    return status;
}

// Searches the table of the process, not the adapter's own, so connections opened by other
// adapters are found too.
ORVConnection* ORVAdapter::GetConnectionP(const KXString& name) const {
    return gGetConnectionP(name);
}

ORVStatus ORVAdapter::GetConnectionList(std::vector<ORVConnection*>& connections) const {
    // Appends to the caller's list without clearing it. The pointers carry no reference, so a
    // caller that closes connections while walking the list must hold them first, as gCloseAll
    // does.
    const TablesGuard tables(TablesLock());
    for (const auto& [name, connection] : connections_) {
        connections.push_back(connection.GetPtr());
    }
    return ORVStatus();
}

ORVStatus ORVAdapter::GetConnectionList(std::vector<KXString>& names) const {
    const TablesGuard tables(TablesLock());
    for (const auto& [name, connection] : connections_) {
        names.push_back(connection->GetName());
    }
    return ORVStatus();
}

ORVClass* ORVAdapter::GetClassP(const KXString& connectionName, const KXString& className) const {
    const ORVConnection* connection = GetConnectionP(connectionName);
    return connection ? connection->GetClassP(className, true) : nullptr;
}

ORVClass* ORVAdapter::GetClassP(const KXString& classPath) const {
    // The adapter's own name selects the adapter for the lookup. The result is null if the path
    // has no separator or the connection is not found.
    return gGetClassP(name_, classPath);
}

// ---- Process-wide ------------------------------------------------------------------------------------

ORVConnection* ORVAdapter::gOpen(const KXString& adapterName, const KXString& name,
                                 const ORVPropertyCollection& properties) {
    // An unknown adapter is recorded as 3023 in the accumulator, and no hook runs because there is
    // no adapter to run it.
    ORVAdapter* adapter = gGetInstance(adapterName);
    if (!adapter) {
        gAddError(ORVErrorAt(__FILE__, __LINE__, 3023));
        return nullptr;
    }
    return adapter->Open(name, properties);
}

ORVConnection* ORVAdapter::gOpen(const KXString& adapterName, const KXString& name, const KXString& connectString) {
    ORVAdapter* adapter = gGetInstance(adapterName);
    if (!adapter) {
        gAddError(ORVErrorAt(__FILE__, __LINE__, 3023));
        return nullptr;
    }
    return adapter->Open(name, connectString);
}

ORVStatus ORVAdapter::gClose(const KXString& adapterName, const KXString& name) {
    // Held for the whole call, since closing drops the references of the tables.
    const KXSmartPtr<ORVConnection> connection(gGetConnectionP(adapterName, name));
    // The connection comes back to its adapter's Close while it is registered.
    return connection.IsNull() ? ORVErrorAt(__FILE__, __LINE__, 3030) : connection->Close();
}

ORVStatus ORVAdapter::gClose(const KXString& name) {
    return gClose(KXString(), name);
}

// A null adapter name closes the connections of the whole process. One failure does not stop the
// rest: each is added to the result. An unknown adapter gives an empty list, so only its 3029
// comes back.
ORVStatus ORVAdapter::gCloseAll(const KXString& adapterName) {
    std::vector<ORVConnection*> listed;
    ORVStatus result = gGetConnectionList(listed, adapterName);
    // Held first: closing one may let go of others.
    const std::vector<KXSmartPtr<ORVConnection>> connections(listed.begin(), listed.end());
    for (const KXSmartPtr<ORVConnection>& connection : connections) {
        if (const ORVStatus closed = connection->Close(); !closed.IsOk()) {
            result.Add(closed);
        }
    }
    return result;
}

ORVConnection* ORVAdapter::gGetConnectionP(const KXString& adapterName, const KXString& name) {
    // A null adapter name means the process table; an unknown adapter gives null and records no
    // error.
    if (adapterName.IsNull()) {
        return gGetConnectionP(name);
    }
    const ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->GetConnectionP(name) : nullptr;
}

ORVConnection* ORVAdapter::gGetConnectionP(const KXString& name) {
    // The lock covers the search only. The returned pointer holds no reference, so callers that go
    // on to close the connection wrap it in a smart pointer.
    const TablesGuard tables(TablesLock());
    const ConnectionTable& connections = gConnections();
    const auto found = connections.find(name);
    return found == connections.end() ? nullptr : found->second.GetPtr();
}

ORVStatus ORVAdapter::gGetConnectionList(std::vector<ORVConnection*>& connections, const KXString& adapterName) {
    if (adapterName.IsNull()) {
        const TablesGuard tables(TablesLock());
        for (const auto& [name, connection] : gConnections()) {
            connections.push_back(connection.GetPtr());
        }
        return ORVStatus();
    }
    const ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->GetConnectionList(connections) : ORVErrorAt(__FILE__, __LINE__, 3029);
}

ORVStatus ORVAdapter::gGetConnectionList(std::vector<KXString>& names, const KXString& adapterName) {
    std::vector<ORVConnection*> connections;
    const ORVStatus status = gGetConnectionList(connections, adapterName);
    // Names are read from the connections after the lock is released. With an unknown adapter the
    // list is empty and the loop adds nothing.
    for (const ORVConnection* connection : connections) {
        names.push_back(connection->GetName());
    }
    return status;
}

ORVClass* ORVAdapter::gGetClassP(const KXString& adapterName, const KXString& connectionName,
                                 const KXString& className) {
    const ORVConnection* connection = gGetConnectionP(adapterName, connectionName);
    return connection ? connection->GetClassP(className, true) : nullptr;
}

ORVClass* ORVAdapter::gGetClassP(const KXString& adapterName, const KXString& classPath) {
    KXString connectionName, className;
    return SplitClassPath(classPath, connectionName, className) ? gGetClassP(adapterName, connectionName, className)
                                                                : nullptr;
}

ORVClass* ORVAdapter::gGetClassP(const KXString& classPath) {
    return gGetClassP(KXString(), classPath);
}

namespace {

// One body for lists of names and lists of class pointers; the type of the list picks the
// vGetClassList overload. A named connection returns its own status, or 3030 if it is not
// registered. A null name appends the classes of all registered connections and returns a plain OK
// status.
template <class List>
ORVStatus ClassList(List& list, const KXString& connectionName, int32_t scope) {
    if (!connectionName.IsNull()) {
        const ORVConnection* connection = ORVAdapter::gGetConnectionP(connectionName);
        return connection ? connection->vGetClassList(list, scope) : ORVErrorAt(__FILE__, __LINE__, 3030);
    }
    std::vector<ORVConnection*> connections;
    // The connections are listed first and asked afterwards, so the table lock is not held while
    // they collect their classes.
    ORVAdapter::gGetConnectionList(connections, KXString());
    for (const ORVConnection* connection : connections) {
        connection->vGetClassList(list, scope);
    }
    return ORVStatus();
}

}  // namespace

ORVStatus ORVAdapter::gGetClassList(std::vector<KXString>& names, const KXString& connectionName, int32_t scope) {
    return ClassList(names, connectionName, scope);
}

ORVStatus ORVAdapter::gGetClassList(std::vector<ORVClass*>& classes, const KXString& connectionName, int32_t scope) {
    return ClassList(classes, connectionName, scope);
}

size_t ORVAdapter::gGetNbConnection() {
    // Even reading the size needs the lock, as another thread may be inserting or erasing.
    const TablesGuard tables(TablesLock());
    return gConnections().size();
}
