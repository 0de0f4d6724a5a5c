/*
 * Holds the ordered attribute list of a view together with two name indexes, one for visible and
 * one for hidden attributes. An index entry is the attribute's position in the list, so an
 * addition appends and a deletion rebuilds both indexes. Lookups read the indexes alone.
 */
#include "model/ORVView.h"

#include <ostream>

#include "engine/ORVAdapter.h"

ORVView::ORVView(ORVAdapter& adapter, const KXString& name, const KXString& sourceName, const KXString* names,
                 const KXString* sourceNames)
    : adapter_(&adapter), name_(name), sourceName_(sourceName) {
    // The names array ends at its first null string, and sourceNames, if given, needs an entry for
    // each name before that. A repeated name replaces its earlier entry instead of failing.
    for (size_t i = 0; names && !names[i].IsNull(); ++i) {
        AddAttribute(names[i], sourceNames ? sourceNames[i] : names[i], true, false);
    }
}

ORVView::~ORVView() = default;

uint32_t ORVView::Release() const {
    // Kept in a local, because the object may be gone by the time the count is returned.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

int32_t ORVView::GetAttributeOrder(const KXString& name) const {
    if (const auto found = visible_.find(name); found != visible_.end()) {
        return static_cast<int32_t>(found->second);
    }
    if (const auto found = hidden_.find(name); found != hidden_.end()) {
        return static_cast<int32_t>(found->second);
    }
    return -1;
}

int32_t ORVView::AddAttribute(const KXString& name, const KXString& sourceName, bool visible, bool failIfPresent) {
    if (GetAttributeOrder(name) >= 0) {
        if (failIfPresent) {
            ORVAdapter::gAddError(__FILE__, __LINE__, 3044);
            return -1;
        }
        // Replacing moves the name to the end: with A, B, C, adding A again leaves B at 0, C at 1
        // and A at 2.
        DeleteAttribute(name);
    }
    // Read after the deletion, which shortens the list.
    const auto position = static_cast<uint32_t>(attributes_.size());
    attributes_.push_back({visible, name, sourceName});
    (visible ? visible_ : hidden_)[name] = position;
    return static_cast<int32_t>(position);
}

ORVStatus ORVView::DeleteAttribute(const KXString& name) {
    const int32_t position = GetAttributeOrder(name);
    if (position < 0) {
        return ORVErrorAt(__FILE__, __LINE__, 3070);
    }
    attributes_.erase(attributes_.begin() + position);
    // Positions behind the erased attribute have dropped by one, so the old index entries would
    // lead to the wrong attributes.
    Reindex();
    return ORVStatus();
}

void ORVView::Reindex() {
    visible_.clear();
    hidden_.clear();
    for (uint32_t i = 0; i < attributes_.size(); ++i) {
        (attributes_[i].visible ? visible_ : hidden_)[attributes_[i].name] = i;
    }
}

void ORVView::Dump(std::wostream& stream, bool withAttributes) const {
    stream << L"view " << name_ << L" on source (" << sourceName_ << L") has " << attributes_.size()
           << L" attributes(s) (" << visible_.size() << L" visible)\n";
    if (withAttributes) {
        for (const Attribute& attribute : attributes_) {
            stream << (attribute.visible ? L' ' : L'H') << L' ' << attribute.name << L'\n';
        }
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVView* view) {
    if (!view) {
        return stream << L"Null view\n";
    }
    view->Dump(stream, true);
    return stream;
}
