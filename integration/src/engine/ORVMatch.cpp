#include "engine/ORVMatch.h"

#include <map>
#include <utility>

#include "KXSmartPtr.h"
#include "model/ORVObject.h"

template class ORVUserExitList<ORVMatchUE>;

ORVMatchUE::~ORVMatchUE() = default;
void ORVMatchUE::OnBeforeCopy(ORVStatus&, ORVMatch&, const ORVObject&, ORVObject&) {}
void ORVMatchUE::OnAfterCopy(ORVStatus&, ORVMatch&, const ORVObject&, ORVObject&) {}

ORVMatchUEList::~ORVMatchUEList() = default;
void ORVMatchUEList::OnBeforeCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) {
    Dispatch(&ORVMatchUE::OnBeforeCopy, status, match, source, target);
}
void ORVMatchUEList::OnAfterCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) {
    Dispatch(&ORVMatchUE::OnAfterCopy, status, match, source, target);
}

ORVMatch::ORVMatch(ORVClass& source, ORVClass& target) : source_(&source), target_(&target) {}

ORVMatch::~ORVMatch() = default;

uint32_t ORVMatch::Release() const {
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

namespace {

using MatchKey = std::pair<const ORVClass*, const ORVClass*>;

std::map<MatchKey, KXSmartPtr<ORVMatch>>& Matches() {
    static std::map<MatchKey, KXSmartPtr<ORVMatch>> matches;
    return matches;
}

}  // namespace

ORVMatch* ORVMatchContainer::gFindMatch(const ORVClass* source, const ORVClass* target) {
    const auto found = Matches().find({source, target});
    return found == Matches().end() ? nullptr : found->second.GetPtr();
}

ORVMatch* ORVMatchContainer::gMatchClass(const ORVClass* source, const ORVClass* target, bool) {
    return gFindMatch(source, target);
}

void ORVMatchContainer::gAddMatch(ORVMatch& match) {
    Matches()[{&match.GetSource(), &match.GetTarget()}] = KXSmartPtr<ORVMatch>(&match);
}

void ORVMatchContainer::gUnmatchClass(const ORVClass* source, const ORVClass* target) {
    Matches().erase({source, target});
}
