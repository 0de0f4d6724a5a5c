// The hooks of one class: ORVClassUE around deleting objects by key or condition, ORVClassObjectUE
// around reading, creating, duplicating, saving and deleting single objects.
//
//   class KeepArchived : public ORVClassObjectUE {
//       void OnBeforeDelete(ORVStatus& status, ORVClass&, ORVObject& object) override {
//           if (Archived(object)) status.Add(ORVErrorFromMessage(3088));   // silently kept
//       }
//   } hook;
//   customerClass->ObjectUE().Advise(&hook);
//
// - Every firing follows ORVFireEvent (ORVUserExit.h): one status shared by all hooks, the library's
//   action only when the before-hooks left neither an error nor a 3088, the after-hooks always, every
//   3088 removed before the status leaves.
// - A before-new or before-duplicate hook may supply the object: the adapter is then not asked.
// - OnAfterGetObject may replace the object read; its status is dropped.
// - The reserved operations keep their slots and are never fired.
#pragma once

#include <cstdint>
#include <vector>

#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "hooks/ORVUserExit.h"

class ORVClass;
class ORVObject;

class ORV_LIB_API ORVClassUE : public virtual ORVUserExit {
public:
    ~ORVClassUE() override;
    virtual void OnBeforeDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition);
    virtual void OnAfterDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition);
    virtual void OnBeforeDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                                      const std::vector<ORVData>& keyValues);
    virtual void OnAfterDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                                     const std::vector<ORVData>& keyValues);
};

extern template class ORVUserExitList<ORVClassUE>;

class ORV_LIB_API ORVClassUEList : public ORVUserExitList<ORVClassUE> {
public:
    ~ORVClassUEList() override;
    void OnBeforeDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition);
    void OnAfterDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition);
    void OnBeforeDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                              const std::vector<ORVData>& keyValues);
    void OnAfterDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                             const std::vector<ORVData>& keyValues);
};

class ORV_LIB_API ORVClassObjectUE : public virtual ORVUserExit {
public:
    ~ORVClassObjectUE() override;
    virtual void OnReservedA(ORVStatus& status, ORVClass& owner, void*, void*, void*, void*);
    virtual void OnAfterGetObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnReservedB(ORVStatus& status, ORVClass& owner, void*, void*, void*);
    virtual void OnBeforeNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnAfterNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnBeforeDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object,
                                         const ORVObject& source);
    virtual void OnAfterDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object,
                                        const ORVObject& source);
    virtual void OnBeforeSave(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnBeforeDelete(ORVStatus& status, ORVClass& owner, ORVObject& object);
    virtual void OnAfterDelete(ORVStatus& status, ORVClass& owner, ORVObject& object);
};

extern template class ORVUserExitList<ORVClassObjectUE>;

class ORV_LIB_API ORVClassObjectUEList : public ORVUserExitList<ORVClassObjectUE> {
public:
    ~ORVClassObjectUEList() override;
    void OnAfterGetObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnBeforeNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnAfterNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnBeforeDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object, const ORVObject& source);
    void OnAfterDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object, const ORVObject& source);
    void OnBeforeSave(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnBeforeDelete(ORVStatus& status, ORVClass& owner, ORVObject& object);
    void OnAfterDelete(ORVStatus& status, ORVClass& owner, ORVObject& object);
};
