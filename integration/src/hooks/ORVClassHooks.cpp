/*
 * Gives the class and object hook interfaces empty default bodies and gives their lists the
 * forwarders for the events. A forwarder hands a hook's member pointer and its own arguments to
 * Dispatch and leaves the walk over the hooks to it. ORVClass calls the lists around deletion,
 * creation and duplication and after a fetch by key, so the status and object references that a
 * hook receives are the caller's own.
 */
#include "hooks/ORVClassHooks.h"

// Explicit instantiation puts the members of both list templates into this translation unit.
template class ORVUserExitList<ORVClassUE>;
template class ORVUserExitList<ORVClassObjectUE>;

ORVClassUE::~ORVClassUE() = default;
// Empty bodies let a hook override just the events it cares about.
void ORVClassUE::OnBeforeDeleteObjects(ORVStatus&, ORVClass&, const KXString&) {}
void ORVClassUE::OnAfterDeleteObjects(ORVStatus&, ORVClass&, const KXString&) {}
void ORVClassUE::OnBeforeDeleteObject(ORVStatus&, ORVClass&, uint32_t, const std::vector<ORVData>&) {}
void ORVClassUE::OnAfterDeleteObject(ORVStatus&, ORVClass&, uint32_t, const std::vector<ORVData>&) {}

ORVClassUEList::~ORVClassUEList() = default;
// ORVClass::DeleteObjects returns the status object that it passes here, so what a hook adds can
// reach its caller.
void ORVClassUEList::OnBeforeDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition) {
    Dispatch(&ORVClassUE::OnBeforeDeleteObjects, status, owner, condition);
}
void ORVClassUEList::OnAfterDeleteObjects(ORVStatus& status, ORVClass& owner, const KXString& condition) {
    Dispatch(&ORVClassUE::OnAfterDeleteObjects, status, owner, condition);
}
// ORVClass::DeleteObject has checked keyIndex by now but not the number of values, so a hook that
// indexes keyValues must look at its size.
void ORVClassUEList::OnBeforeDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                                          const std::vector<ORVData>& keyValues) {
    Dispatch(&ORVClassUE::OnBeforeDeleteObject, status, owner, keyIndex, keyValues);
}
void ORVClassUEList::OnAfterDeleteObject(ORVStatus& status, ORVClass& owner, uint32_t keyIndex,
                                         const std::vector<ORVData>& keyValues) {
    Dispatch(&ORVClassUE::OnAfterDeleteObject, status, owner, keyIndex, keyValues);
}

ORVClassObjectUE::~ORVClassObjectUE() = default;
void ORVClassObjectUE::OnReservedA(ORVStatus&, ORVClass&, void*, void*, void*, void*) {}
void ORVClassObjectUE::OnAfterGetObject(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnReservedB(ORVStatus&, ORVClass&, void*, void*, void*) {}
void ORVClassObjectUE::OnBeforeNewObject(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnAfterNewObject(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnBeforeDuplicateObject(ORVStatus&, ORVClass&, ORVObject&, const ORVObject&) {}
void ORVClassObjectUE::OnAfterDuplicateObject(ORVStatus&, ORVClass&, ORVObject&, const ORVObject&) {}
void ORVClassObjectUE::OnBeforeSave(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnAfterSave(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnBeforeDelete(ORVStatus&, ORVClass&, ORVObject&) {}
void ORVClassObjectUE::OnAfterDelete(ORVStatus&, ORVClass&, ORVObject&) {}

ORVClassObjectUEList::~ORVClassObjectUEList() = default;
// The caller gets the object as the hooks leave it, so a hook may exchange it.
void ORVClassObjectUEList::OnAfterGetObject(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnAfterGetObject, status, owner, object);
}
// object arrives empty. A hook that puts a valid object there takes the place of vNewObject,
// because ORVClass then skips that call.
void ORVClassObjectUEList::OnBeforeNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnBeforeNewObject, status, owner, object);
}
void ORVClassObjectUEList::OnAfterNewObject(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnAfterNewObject, status, owner, object);
}
// Only object can be replaced, with the same effect on vDuplicateObject; source is const.
void ORVClassObjectUEList::OnBeforeDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object,
                                                   const ORVObject& source) {
    Dispatch(&ORVClassObjectUE::OnBeforeDuplicateObject, status, owner, object, source);
}
void ORVClassObjectUEList::OnAfterDuplicateObject(ORVStatus& status, ORVClass& owner, ORVObject& object,
                                                  const ORVObject& source) {
    Dispatch(&ORVClassObjectUE::OnAfterDuplicateObject, status, owner, object, source);
}
void ORVClassObjectUEList::OnBeforeSave(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnBeforeSave, status, owner, object);
}
void ORVClassObjectUEList::OnAfterSave(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnAfterSave, status, owner, object);
}
void ORVClassObjectUEList::OnBeforeDelete(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnBeforeDelete, status, owner, object);
}
void ORVClassObjectUEList::OnAfterDelete(ORVStatus& status, ORVClass& owner, ORVObject& object) {
    Dispatch(&ORVClassObjectUE::OnAfterDelete, status, owner, object);
}
