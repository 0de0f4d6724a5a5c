// The four kinds of status record: plain, error (with file, line and text), list and context.
#pragma once

#include <vector>

#include "status/ORVStatus.h"

namespace ORVStatusRecords {

// Stores a number and a severity only; whatever else a status can be asked is left to the base
// record, unless a derived record such as the error one overrides it.
class NormalStatus : public ORVStatus::Internal {
public:
    NormalStatus(ORV::StatusType severity, int32_t number) noexcept : number_(number), severity_(severity) {}
    int32_t vGetVal() const override { return number_; }
    ORV::StatusType vGetSeverity() const override { return severity_; }

private:
    int32_t number_;
    ORV::StatusType severity_;
};

class ErrorStatus : public NormalStatus {
public:
    // A null file is the empty text.
    ErrorStatus(ORV::StatusType severity, int32_t number, const char* file, uint32_t line, const KXString& text);
    // The source has no field of its own: it is answered with the file name.
    KXString vGetSource() const override { return file_; }
    KXString vGetFile() const override { return file_; }
    uint32_t vGetLine() const override { return line_; }
    KXString vGetMsg() const override { return text_; }

private:
    uint32_t line_;
    KXString file_;
    KXString text_;
};

// Members in order; the values of the list are those of its dominant member, the first of the
// highest severity.
class MultipleStatus : public ORVStatus::Internal {
public:
    int32_t vGetVal() const override { return Dominant().GetVal(); }
    ORV::StatusType vGetSeverity() const override { return Dominant().GetSeverity(); }
    KXString vGetSource() const override { return Dominant().GetSource(); }
    KXString vGetFile() const override { return Dominant().GetFile(); }
    uint32_t vGetLine() const override { return Dominant().GetLine(); }
    KXString vGetMsg() const override { return Dominant().GetMsg(); }
    // A list keeps no values of its own, so a question about its own context gets false. Otherwise
    // the dominant member decides, and for an empty list the empty status does.
    bool vHasContext(bool own) const override { return !own && Dominant().HasContext(false); }
    // The emptiness test must come first, because index 0 is out of range in an empty list. Only
    // the dominant member loses the value; the same name in other members stays.
    bool vDelContext(const KXString& name) override {
        return !members_.empty() && members_[dominant_].DelContext(name);
    }
    const ORVStatus::ContextMap& vGetContext() const override { return Dominant().GetContext(); }
    ORVData vGetContext(const KXString& name) const override { return Dominant().GetContext(name); }
    bool vSetContext(const KXString& name, const ORVData& value) override;
    bool vIsContainer(bool) const override { return true; }
    uint32_t vGetNbStatus() const override { return static_cast<uint32_t>(members_.size()); }
    ORVStatus vGet(int32_t index) const override;
    void vAdd(const ORVStatus& other) override;
    void vDelete(int32_t index) override;

private:
    // -1 is the last member; false outside the list.
    bool Resolve(int32_t index, int32_t& resolved) const noexcept;
    // An empty list answers through the empty status, which spares the getters a check of their
    // own. Whenever there are members, the dominant index must lie inside the list, so adding and
    // deleting have to keep it current.
    const ORVStatus& Dominant() const noexcept { return members_.empty() ? empty_ : members_[dominant_]; }

    std::vector<ORVStatus> members_;
    size_t dominant_ = 0;
    // Kept as a member so that a reference to it can be returned for an empty list.
    ORVStatus empty_;
};

// Named values over an inner status, which answers everything else.
class ContextStatus : public ORVStatus::Internal {
public:
    explicit ContextStatus(const ORVStatus& inner) : inner_(inner) {}
    int32_t vGetVal() const override { return inner_.GetVal(); }
    ORV::StatusType vGetSeverity() const override { return inner_.GetSeverity(); }
    KXString vGetSource() const override { return inner_.GetSource(); }
    KXString vGetFile() const override { return inner_.GetFile(); }
    uint32_t vGetLine() const override { return inner_.GetLine(); }
    KXString vGetMsg() const override { return inner_.GetMsg(); }
    // True even while no value has been set yet, and whether or not only own values are asked for.
    bool vHasContext(bool) const override { return true; }
    bool vDelContext(const KXString& name) override;
    // Holds the values of this layer only; those of an inner status with context are not merged
    // in.
    const ORVStatus::ContextMap& vGetContext() const override { return context_; }
    ORVData vGetContext(const KXString& name) const override;
    bool vSetContext(const KXString& name, const ORVData& value) override;
    // In the strict sense this record is never a container, even over a list; in the loose sense
    // it is one when the inner status is.
    bool vIsContainer(bool strict) const override { return !strict && inner_.IsContainer(false); }
    uint32_t vGetNbStatus() const override { return inner_.GetNbStatus(); }
    ORVStatus vGet(int32_t index) const override { return inner_.Get(index); }
    // The new status goes into the inner one, so the named values stay outermost and apply to the
    // grown status as a whole.
    void vAdd(const ORVStatus& other) override { inner_.Add(other); }
    void vDelete(int32_t index) override { inner_.Delete(index); }

private:
    ORVStatus inner_;
    ORVStatus::ContextMap context_;
};

}  // namespace ORVStatusRecords
