// ORVAdapter: the base of every adapter plug-in, with its name, its count of references and its
// capabilities; and the process-wide parts: the library's message catalogue and the accumulated
// error, the container that collects the failures of operations returning a pointer, a value, a count
// or a text instead of a status.
//
// - A plug-in derives its adapter and overrides the capabilities it has; the base answers false for
//   each, except vCommitOnErrors and vHasObjectCrcSupport (true). Connections hold a reference on
//   their adapter; the last Release deletes it.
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
#include <memory>

#include "KXRefCount.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "message/ORVMessage.h"
#include "status/ORVStatus.h"

class ORVAdapterManagerUEList;
class ORVConnection;

class ORV_LIB_API ORVAdapter {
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

    // The open connection of that name in the process; none until adapters register connections.
    ORVConnection* GetConnectionP(const KXString& name) const;
    // Closes the registered connection of that name: 3030 when there is none.
    ORVStatus Close(const KXString& name);
    static ORVConnection* gGetConnectionP(const KXString& name);

    // The process's hooks on getting and deleting adapters.
    static ORVAdapterManagerUEList& gGetManager();

    // An address inside the library: the module whose file and folder the library reads.
    static const void* gGetInstH();
    // Opens the library catalogue anew for the module holding the address (its folder and ORV23.ini).
    static void InitMessageFile(const void* moduleAddress);
    static void CloseMessageFile();
    // The library catalogue; null outside the library's load.
    static std::shared_ptr<ORVMessage> GetMessageFile();

    // Adds the status; returns it.
    static ORVStatus gAddError(const ORVStatus& status);
    // Adds the Error of the catalogue number (without, or with, a source position); returns it.
    static ORVStatus gAddError(int32_t number);
    static ORVStatus gAddError(const char* file, uint32_t line, int32_t number);
    // The members so far; with clear the container is emptied in the same step.
    static ORVStatus gGetError(bool clear);

protected:
    explicit ORVAdapter(const KXString& name);
    virtual ~ORVAdapter();

private:
    KXString name_;
    KXSafeCounter references_;
};
