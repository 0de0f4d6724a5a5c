// ORVView: a named projection of a source registered on an adapter: an ordered list of attributes,
// each with its name, the source attribute it shows, and whether it is visible or hidden.
//
//   const KXString names[] = {u"Code", u"Name", KXString()};        // ends with an empty name
//   KXSmartPtr<ORVView> view(new ORVView(*adapter, u"Customers", u"Shop::Customer", names, nullptr));
//   view->AddAttribute(u"code", u"CustomerCode", true, false);       // replaces "Code", appended last
//
// - Made by its adapter (CreateView). Names compare without regard to case.
// - AddAttribute answers the new position; a present name gives -1 and 3044 in the accumulated error
//   with the fail flag, else the present attribute is removed first. DeleteAttribute of an absent
//   name answers 3070; the positions after a removed attribute move down.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

class ORVAdapter;

class ORV_LIB_API ORVView {
public:
    struct Attribute {
        bool visible;
        KXString name;
        KXString sourceName;
    };

    // The arrays end with an empty name; without source names each attribute shows its own name.
    ORVView(ORVAdapter& adapter, const KXString& name, const KXString& sourceName, const KXString* names,
            const KXString* sourceNames);
    ORVView(const ORVView&) = delete;
    ORVView& operator=(const ORVView&) = delete;

    const KXString& GetName() const noexcept { return name_; }
    const KXString& GetSourceName() const noexcept { return sourceName_; }
    ORVAdapter& GetAdapter() const noexcept { return *adapter_.GetPtr(); }
    const std::vector<Attribute>& GetAttributes() const noexcept { return attributes_; }
    uint32_t GetNbAttribute() const noexcept { return static_cast<uint32_t>(attributes_.size()); }
    uint32_t GetNbVisibleAttribute() const noexcept { return static_cast<uint32_t>(visible_.size()); }
    uint32_t GetNbHiddenAttribute() const noexcept { return static_cast<uint32_t>(hidden_.size()); }
    // -1 when absent.
    int32_t GetAttributeOrder(const KXString& name) const;
    int32_t AddAttribute(const KXString& name, const KXString& sourceName, bool visible, bool failIfPresent);
    int32_t AddAttribute(const KXString& name, bool failIfPresent) {
        return AddAttribute(name, KXString(), true, failIfPresent);
    }
    ORVStatus DeleteAttribute(const KXString& name);
    void Dump(std::wostream& stream, bool withAttributes) const;

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

private:
    ~ORVView();
    void Reindex();

    KXSmartPtr<ORVAdapter> adapter_;
    KXString name_;
    KXString sourceName_;
    std::vector<Attribute> attributes_;
    std::map<KXString, uint32_t, ORVNoCase> visible_;
    std::map<KXString, uint32_t, ORVNoCase> hidden_;
    KXSafeCounter references_;
};

// "Null view" and a line end for a null view.
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVView* view);
