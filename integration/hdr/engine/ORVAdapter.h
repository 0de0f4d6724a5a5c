// ORVAdapter: the base of every adapter plug-in and the process-wide entry to adapters: a registry of
// adapters by name, the tables of open connections of each adapter and of the process, views, the
// three property sets (adapter, connect, delta), the hooks around opening, closing, getting and
// deleting adapters; and the library's message catalogue and the accumulated error, the container
// that collects the failures of operations returning a pointer, a value, a count or a text.
//
//   ORVAdapter* adapter = ORVAdapter::gGetInstance(u"OleDB");     // loads its plug-in on first use
//   ORVConnection* connection = adapter ? adapter->Open(u"Source", properties) : nullptr;
//   if (!connection) return ORVAdapter::gGetError(true);           // the reason
//
// - A plug-in derives its adapter, overrides the capabilities it has (the base answers false for
//   each, except vCommitOnErrors and vHasObjectCrcSupport) and constructs it with its name, which
//   registers it; an adapter of an equal name (any case) registered before is replaced there.
// - Counted references: connections and views hold one on their adapter, the registry none; an
//   adapter just made has the count 0, and the last Release deletes it.
// - Nothing here is locked but the accumulated error: the registry, the tables and the hook lists
//   are used from one thread at a time.
//
// The catalogue "ORVLibMsgFile" (language "ENU") opens when the library is loaded and closes when it
// is unloaded. InitMessageFile replaces it; a reader that holds the old one keeps it until it lets go.
//
//   ORVAdapter::gGetError(true);                       // drop what earlier calls left
//   ORVClass* found = connection.GetClass(name);
//   if (!found) return ORVAdapter::gGetError(true);    // the reason, taken out
//
// - Every add and every read holds one lock for its whole duration, so each is atomic: a take
//   (clear true) returns exactly what was added before it and leaves nothing behind.
// - Severities combine as in every list status: the container's severity is the highest it holds.
// - A read returns a new list of the same members, never the container itself, so that adds on
//   other threads never change what a reader holds. The container does not tell which thread added
//   a failure: a take may see another thread's failures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "message/ORVMessage.h"
#include "status/ORVStatus.h"
#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "engine/ORVPlugins.h"
#include "engine/ORVRegistration.h"
#include "hooks/ORVUserExit.h"
#include "util/ORVNoCase.h"

class ORVClass;
class ORVConnection;
class ORVView;

class ORV_LIB_API ORVAdapter : public ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase> {
public:
    ORVAdapter(const ORVAdapter&) = delete;
    ORVAdapter& operator=(const ORVAdapter&) = delete;

    KXString GetName() const { return name_; }
    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    virtual bool vIsWritable() const;
    virtual bool vIsReadable() const;
    virtual bool vHasBatchSupport() const;
    virtual bool vHasViewSupport() const;
    // Read by a transaction whose commit failed.
    virtual bool vCommitOnErrors() const;
    // Also what its connections answer by default.
    virtual bool vHasDeltaSupport() const;
    virtual bool vHasObjectCrcSupport() const;
    // Sets the language of the library catalogue; a plug-in also switches its own.
    virtual void vSetLanguage(const KXString& language);

    // Full path of the plug-in library that made the adapter; empty for one made otherwise.
    KXString GetDLLPath() const { return dllPath_; }
    // The hooks around opening and closing its connections.
    ORVAdapterUEList& UE() noexcept { return ue_; }

    // ---- Property sets -------------------------------------------------------------------------
    // Three sets of nine operations: adapter, connect and delta properties. A plug-in that has a set
    // overrides both internal gets to return it; the others work on that set: add (3011 without a
    // set, 3057 when it cannot be changed, 3048 for a name it holds), delete (3011, 3057, 3032),
    // set one (an existing property takes the value; a missing one is added, readable and writable),
    // set all (set one for each, failures gathered), get all (the empty collection without a set),
    // get one (the invalid property when absent), evaluate (adjusts a set a caller filled; OK).
    virtual ORVStatus vAddAdapterProperty(const ORVProperty& property);
    virtual ORVStatus vDelAdapterProperty(const KXString& name);
    virtual ORVStatus vSetAdapterProperties(const ORVPropertyCollection& properties);
    virtual ORVStatus vSetAdapterProperty(const KXString& name, const ORVData& value);
    virtual const ORVPropertyCollection& vGetAdapterProperties() const;
    virtual const ORVProperty& vGetAdapterProperty(const KXString& name) const;
    virtual ORVStatus vEvalAdapterProperties(ORVPropertyCollection& properties) const;

    virtual ORVStatus vSetConnectProperty(const KXString& name, const ORVData& value);
    virtual const ORVPropertyCollection& vGetConnectProperties() const;
    virtual const ORVProperty& vGetConnectProperty(const KXString& name) const;
    virtual ORVStatus vEvalConnectProperties(ORVPropertyCollection& properties) const;

    virtual ORVStatus vSetDeltaProperty(const KXString& name, const ORVData& value);
    virtual const ORVPropertyCollection& vGetDeltaProperties() const;
    virtual const ORVProperty& vGetDeltaProperty(const KXString& name) const;
    virtual ORVStatus vEvalDeltaProperties(ORVPropertyCollection& properties) const;

    // ---- The registry ----------------------------------------------------------------------------
    // The adapter registered under the name (any case; "Q4" is "Kellmarsh", "Datacourt211"
    // "Datacourt"), else one that a manager hook supplies, else one that the discovered plug-in of
    // that name makes; null with the reason in the accumulated error.
    static ORVAdapter* gGetInstance(const KXString& name);
    // The registered adapters, appended in the order of their names; OK.
    static ORVStatus gGetAdapterList(std::vector<ORVAdapter*>& adapters);
    static ORVStatus gGetAdapterList(std::vector<KXString>& names);

    // ---- Connections ------------------------------------------------------------------------------
    // Connection names are unique in the process: the adapter's table holds its own connections, a
    // process-wide table every open connection, each entry one reference.
    //
    // Open: the accumulated error is taken into the working status for the call; OnBeforeOpen may
    // supply the connection (an error or 3088 prevents the adapter's own); vNewConnection's
    // connection is registered under its own name (an open one of that name, on any adapter, is
    // closed first; one that is not valid is destroyed); OnAfterOpen; every 3088 removed, the working
    // status added back. Null with the reason in the accumulated error.
    ORVConnection* Open(const KXString& name, const ORVPropertyCollection& properties);
    ORVConnection* Open(const KXString& name, const KXString& connectString);
    // OnBeforeClose (an error or 3088 keeps it open), the connection out of both tables and closed,
    // OnAfterClose; 3030 when no connection of that name is open.
    ORVStatus Close(const KXString& name);
    // The open connection of that name in the process, whatever its adapter.
    ORVConnection* GetConnectionP(const KXString& name) const;
    // The adapter's own connections, appended in the order of their names.
    ORVStatus GetConnectionList(std::vector<ORVConnection*>& connections) const;
    ORVStatus GetConnectionList(std::vector<KXString>& names) const;
    // The class of an open connection, made on first use; a path is "<connection>::<class>".
    ORVClass* GetClassP(const KXString& connectionName, const KXString& className) const;
    ORVClass* GetClassP(const KXString& classPath) const;

    // ---- Views --------------------------------------------------------------------------------------
    // Named projections of a source (ORVView.h); the adapter's table holds a reference on each.
    // CreateView: with failIfExists a present name answers 3045 into the accumulated error and null
    // (the old view stays), else the old view is replaced. ReplaceView: with mustExist an absent
    // name answers 3069, else as CreateView. DeleteView: 3069 when absent.
    ORVView* CreateView(const KXString& name, const KXString& sourceName, const KXString* names,
                        const KXString* sourceNames, bool failIfExists);
    ORVView* ReplaceView(const KXString& name, const KXString& sourceName, const KXString* names,
                         const KXString* sourceNames, bool mustExist);
    ORVStatus DeleteView(const KXString& name);
    ORVView* GetViewP(const KXString& name) const;
    // The same on the adapter that gGetInstance gives for the adapter name; null (3023 for the
    // delete) when there is none.
    static ORVView* gCreateView(const KXString& adapterName, const KXString& name, const KXString& sourceName,
                                const KXString* names, const KXString* sourceNames, bool failIfExists);
    static ORVView* gReplaceView(const KXString& adapterName, const KXString& name, const KXString& sourceName,
                                 const KXString* names, const KXString* sourceNames, bool mustExist);
    static ORVStatus gDeleteView(const KXString& adapterName, const KXString& name);
    static ORVView* gGetViewP(const KXString& adapterName, const KXString& name);

    // An empty adapter name means every adapter (the process-wide table).
    static ORVConnection* gOpen(const KXString& adapterName, const KXString& name,
                                const ORVPropertyCollection& properties);
    static ORVConnection* gOpen(const KXString& adapterName, const KXString& name, const KXString& connectString);
    static ORVStatus gClose(const KXString& adapterName, const KXString& name);
    static ORVStatus gClose(const KXString& name);
    // Closes every connection of the adapter (or of the process); the failures gathered.
    static ORVStatus gCloseAll(const KXString& adapterName);
    static ORVConnection* gGetConnectionP(const KXString& adapterName, const KXString& name);
    static ORVConnection* gGetConnectionP(const KXString& name);
    // 3029 when no adapter has that name.
    static ORVStatus gGetConnectionList(std::vector<ORVConnection*>& connections, const KXString& adapterName);
    static ORVStatus gGetConnectionList(std::vector<KXString>& names, const KXString& adapterName);
    static ORVClass* gGetClassP(const KXString& adapterName, const KXString& connectionName,
                                const KXString& className);
    static ORVClass* gGetClassP(const KXString& adapterName, const KXString& classPath);
    static ORVClass* gGetClassP(const KXString& classPath);
    // The classes of the connection of that name (3030 when none is open), or of every open
    // connection for an empty name.
    static ORVStatus gGetClassList(std::vector<KXString>& names, const KXString& connectionName, int32_t scope);
    static ORVStatus gGetClassList(std::vector<ORVClass*>& classes, const KXString& connectionName, int32_t scope);
    static size_t gGetNbConnection();

    // The process's hooks on getting and deleting adapters.
    static ORVAdapterManagerUEList& gGetManager();

    // An address inside the library: the module whose file and folder the library reads.
    static const void* gGetInstH();
    // Opens the library catalogue anew for the module holding the address (its folder and ORV23.ini).
    static void InitMessageFile(const void* moduleAddress);
    static void CloseMessageFile();
    // The library catalogue; null outside the library's load.
    static std::shared_ptr<ORVMessage> GetMessageFile();

    // A discovered plug-in (ORVPlugins.h).
    using AdapterDll = ORVAdapterDll;
    // The adapter names of the discovered plug-ins, appended in discovery order; loads none.
    static ORVStatus gGetRegisteredAdapterList(std::vector<KXString>& names);
    // The whole list of discovered plug-ins, replacing the vector's content.
    static ORVStatus gGetRegisteredAdapterList(std::vector<AdapterDll>& plugins);

    // Adds the status; returns it.
    static ORVStatus gAddError(const ORVStatus& status);
    // Adds the Error of the catalogue number (without, or with, a source position); returns it.
    static ORVStatus gAddError(int32_t number);
    static ORVStatus gAddError(const char* file, uint32_t line, int32_t number);
    // The members so far; with clear the container is emptied in the same step.
    static ORVStatus gGetError(bool clear);
    // Whether anything was added since the last clear: the reads that run per value ask this first.
    static bool gHasError() noexcept;

protected:
    // Registers the adapter under its name, replacing one registered under that name before.
    explicit ORVAdapter(const KXString& name);
    // A plug-in's adapter fires the manager's delete hooks first; the libraries the plug-in depends on
    // are unloaded, last first, and the registry entry goes. The plug-in itself stays loaded.
    ~ORVAdapter() override;

    virtual ORVStatus vAddConnectProperty(const ORVProperty& property);
    virtual ORVStatus vDelConnectProperty(const KXString& name);
    virtual ORVStatus vSetConnectProperties(const ORVPropertyCollection& properties);
    virtual ORVStatus vAddDeltaProperty(const ORVProperty& property);
    virtual ORVStatus vDelDeltaProperty(const KXString& name);
    virtual ORVStatus vSetDeltaProperties(const ORVPropertyCollection& properties);

private:
    using ConnectionTable = std::map<KXString, KXSmartPtr<ORVConnection>, ORVNoCase>;
    static ConnectionTable& gConnections();

    // Both answer 3011 into the accumulated error and null.
    virtual ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties);
    virtual ORVConnection* vNewConnection(const KXString& name, const KXString& connectString);
    template <class MakeConnection>
    ORVConnection* OpenWith(const MakeConnection& make);
    // Into both tables under the name; null for a null or invalid connection.
    ORVConnection* RegisterConnection(const KXString& name, ORVConnection* connection);

    virtual const ORVPropertyCollection* vInternalGetAdapterProperties() const;
    virtual ORVPropertyCollection* vInternalGetAdapterProperties();
    virtual const ORVPropertyCollection* vInternalGetConnectProperties() const;
    virtual ORVPropertyCollection* vInternalGetConnectProperties();
    virtual const ORVPropertyCollection* vInternalGetDeltaProperties() const;
    virtual ORVPropertyCollection* vInternalGetDeltaProperties();

    KXString name_;
    // The plug-in library that made the adapter, its path and the libraries it depends on.
    void* libraryHandle_ = nullptr;
    KXString dllPath_;
    std::unique_ptr<ORVDllLoader> dependencies_;
    ORVAdapterUEList ue_;
    ConnectionTable connections_;
    std::map<KXString, KXSmartPtr<ORVView>, ORVNoCase> views_;
    KXSafeCounter references_;
};

// The registry's map lives in this library.
template <>
ORV_LIB_API ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase>::Map&
ORVRegistrationClass<KXString, ORVAdapter, ORVNoCase>::Elements();
