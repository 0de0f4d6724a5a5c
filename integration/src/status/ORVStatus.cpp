/*
 * Implements a status as a small handle on a shared, reference-counted record, where having no
 * record means plain OK. Handle methods test for a record and forward to its virtual methods.
 * AddRecord turns a single status into a list, and SetContext wraps one in a context record; both
 * then move the handle to the new record. Copies of a handle share the record, so a change made in
 * place shows through each of them.
 */
#include "status/ORVStatus.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KXCoreInit.h"
#include "KXLockedCOUT.h"
#include "KXStringStream.h"
#include "status/ORVStatusRecords.h"

// Lets GetContext return a reference even when there is no record or no context.
const ORVStatus::ContextMap ORVStatus::gEmptyContext;

// ---- Record defaults ---------------------------------------------------------------------------

ORVStatus::Internal::~Internal() = default;

// The defaults below answer for a record without source, message, context or members, so a kind
// overrides just what it holds.
KXString ORVStatus::Internal::vGetSource() const {
    return KXString();
}
KXString ORVStatus::Internal::vGetFile() const {
    return KXString();
}
uint32_t ORVStatus::Internal::vGetLine() const {
    return 0;
}
KXString ORVStatus::Internal::vGetMsg() const {
    return KXString();
}
bool ORVStatus::Internal::vHasContext(bool) const {
    return false;
}
bool ORVStatus::Internal::vDelContext(const KXString&) {
    return false;
}
const ORVStatus::ContextMap& ORVStatus::Internal::vGetContext() const {
    return gEmptyContext;
}
ORVData ORVStatus::Internal::vGetContext(const KXString&) const {
    return ORVData();
}
bool ORVStatus::Internal::vSetContext(const KXString&, const ORVData&) {
    return false;
}
bool ORVStatus::Internal::vIsContainer(bool) const {
    return false;
}
uint32_t ORVStatus::Internal::vGetNbStatus() const {
    return 1;
}
// ORVStatus::Get does not come here for a single status: it returns the handle itself.
ORVStatus ORVStatus::Internal::vGet(int32_t) const {
    return ORVStatus();
}
void ORVStatus::Internal::vAdd(const ORVStatus&) {}
void ORVStatus::Internal::vDelete(int32_t) {}

// ---- The four kinds ----------------------------------------------------------------------------

namespace ORVStatusRecords {

ErrorStatus::ErrorStatus(ORV::StatusType severity, int32_t number, const char* file, uint32_t line,
                         const KXString& text)
    : NormalStatus(severity, number), line_(line), text_(text) {
    if (file) {
        file_.SetFromUTF8(file);
    }
}

void MultipleStatus::vAdd(const ORVStatus& other) {
    // The count is read before anything is added, so adding a list to itself ends: two members
    // become four. A handle without a record counts 0 and adds nothing, and a list is added member
    // by member, not nested.
    const uint32_t count = other.GetNbStatus();
    for (uint32_t i = 0; i < count; ++i) {
        members_.push_back(other.Get(static_cast<int32_t>(i)));
        // The index names the most severe member, the earliest on a tie: severities 1, 2, 2 give
        // index 1.
        if (members_.back().GetSeverity() > members_[dominant_].GetSeverity()) {
            dominant_ = members_.size() - 1;
        }
    }
}

void MultipleStatus::vDelete(int32_t index) {
    if (!Resolve(index, index)) {
        return;
    }
    members_.erase(members_.begin() + index);
    // The erase shifted the later members and may have removed the dominant one, so the search
    // starts over from the first.
    dominant_ = 0;
    for (size_t i = 1; i < members_.size(); ++i) {
        if (members_[i].GetSeverity() > members_[dominant_].GetSeverity()) {
            dominant_ = i;
        }
    }
}

ORVStatus MultipleStatus::vGet(int32_t index) const {
    // Keeps the caller's index for the message. A bad index throws a status instead of returning
    // one.
    const int32_t requested = index;
    if (!Resolve(index, index)) {
        KXString text;
        text.Format(u"ORVStatus out of bound (%d/%ud)", requested, static_cast<uint32_t>(members_.size()));
        throw ORVStatus(new ErrorStatus(ORV::Error, ORVStatusNumber::FreeText, __FILE__, __LINE__, text));
    }
    return members_[static_cast<size_t>(index)];
}

bool MultipleStatus::Resolve(int32_t index, int32_t& resolved) const noexcept {
    const auto count = static_cast<int64_t>(members_.size());
    // An index of -1 means the last member: with three members it resolves to 2, and with none it
    // stays -1 and is refused like other negative values. The result is written only on success.
    const int64_t position = index == -1 ? count - 1 : index;
    if (position < 0 || position >= count) {
        return false;
    }
    resolved = static_cast<int32_t>(position);
    return true;
}

bool MultipleStatus::vSetContext(const KXString& name, const ORVData& value) {
    // The value goes to the most severe member; an empty list has nowhere to put it and answers
    // false.
    return !members_.empty() && members_[dominant_].SetContext(name, value);
}

bool ContextStatus::vSetContext(const KXString& name, const ORVData& value) {
    // An existing entry is left as it is, so the first value set under a name stays until it is
    // deleted.
    context_.emplace(name, value);
    return true;
}

bool ContextStatus::vDelContext(const KXString& name) {
    return context_.erase(name) > 0;
}

ORVData ContextStatus::vGetContext(const KXString& name) const {
    const auto found = context_.find(name);
    return found == context_.end() ? ORVData() : found->second;
}

}  // namespace ORVStatusRecords

using namespace ORVStatusRecords;

// ---- The handle --------------------------------------------------------------------------------

ORVStatus::ORVStatus(ORV::StatusType severity, int32_t number) {
    // OK with number 0 needs no record, so plain success costs no allocation. OK with another
    // number gets one to hold the number.
    if (severity != ORV::OK || number != 0) {
        record_ = new NormalStatus(severity, number);
        record_->AddRef();
    }
}

ORVStatus::ORVStatus(Internal* record) noexcept : record_(record) {
    // Callers such as SetContext pass a record straight from new and take no reference of their
    // own.
    if (record_) {
        record_->AddRef();
    }
}

ORVStatus& ORVStatus::operator=(const ORVStatus& other) noexcept {
    // The new reference is taken before the old one is released; on self-assignment the reverse
    // order could destroy the record being kept.
    if (other.record_) {
        other.record_->AddRef();
    }
    Internal* old = std::exchange(record_, other.record_);
    if (old) {
        old->Release();
    }
    hasWarningMessages_ = other.hasWarningMessages_;
    return *this;
}

ORVStatus& ORVStatus::operator=(ORVStatus&& other) noexcept {
    if (this != &other) {
        // Both handles have their final pointers before the old record is released, and other is
        // left without a record, as OK.
        Internal* old = std::exchange(record_, std::exchange(other.record_, nullptr));
        if (old) {
            old->Release();
        }
        hasWarningMessages_ = other.hasWarningMessages_;
    }
    return *this;
}

void ORVStatus::Clear() noexcept {
    // The handle is emptied first, so that it never points to a record already released.
    if (Internal* old = std::exchange(record_, nullptr)) {
        old->Release();
    }
}

int32_t ORVStatus::GetVal() const {
    return record_ ? record_->vGetVal() : 0;
}
KXString ORVStatus::GetSource() const {
    return record_ ? record_->vGetSource() : KXString();
}
KXString ORVStatus::GetFile() const {
    return record_ ? record_->vGetFile() : KXString();
}
uint32_t ORVStatus::GetLine() const {
    return record_ ? record_->vGetLine() : 0;
}
KXString ORVStatus::GetMsg() const {
    return record_ ? record_->vGetMsg() : KXString();
}

bool ORVStatus::RecordIsEmpty() const {
    return IsOk() && GetVal() == 0 && !HasContext(false) && GetMsg().IsNull();
}

bool ORVStatus::IsContainer(bool strict) const {
    return record_ && record_->vIsContainer(strict);
}

uint32_t ORVStatus::GetNbStatus() const {
    // Without a record the count is 0, so loops over Get do nothing on a plain OK.
    if (!record_) {
        return 0;
    }
    return IsContainer(false) ? record_->vGetNbStatus() : 1;
}

ORVStatus ORVStatus::Get(int32_t index) const {
    // A single status ignores the index and returns itself, so callers can loop over lists and
    // single statuses alike.
    return IsContainer(false) ? record_->vGet(index) : *this;
}

bool ORVStatus::RecordIs(int32_t number) const {
    if (!IsContainer(false)) {
        return GetVal() == number;
    }
    // A list matches as soon as one member has the number, whatever its severity.
    const uint32_t count = GetNbStatus();
    for (uint32_t i = 0; i < count; ++i) {
        if (record_->vGet(static_cast<int32_t>(i)).GetVal() == number) {
            return true;
        }
    }
    return false;
}

bool ORVStatus::HasContext(bool own) const {
    return record_ && record_->vHasContext(own);
}

const ORVStatus::ContextMap& ORVStatus::GetContext() const {
    return HasContext(false) ? record_->vGetContext() : gEmptyContext;
}

ORVData ORVStatus::GetContext(const KXString& name) const {
    return HasContext(false) ? record_->vGetContext(name) : ORVData();
}

bool ORVStatus::SetContext(const KXString& name, const ORVData& value) {
    // The record is changed in place, so other handles that share it see the value too.
    if (HasContext(false) || IsContainer(true)) {
        record_->vSetContext(name, value);
        return true;
    }
    // The wrapper takes the present status before this handle moves to it. Other handles on the
    // old record do not get the context.
    ORVStatus wrapped(new ContextStatus(*this));
    wrapped.record_->vSetContext(name, value);
    wrapped.hasWarningMessages_ = hasWarningMessages_;
    *this = std::move(wrapped);
    return true;
}

bool ORVStatus::DelContext(const KXString& name) {
    return HasContext(false) && record_->vDelContext(name);
}

void ORVStatus::AddRecord(const ORVStatus& other) {
    if (!IsContainer(false)) {
        // An existing single status becomes the first member of the new list, while other handles
        // on it keep the single status. From a plain OK the list starts empty.
        ORVStatus list(new MultipleStatus);
        if (record_) {
            list.record_->vAdd(*this);
        }
        list.hasWarningMessages_ = hasWarningMessages_;
        *this = std::move(list);
    }
    record_->vAdd(other);
    hasWarningMessages_ = other.hasWarningMessages_;
}

void ORVStatus::Delete(int32_t index) {
    // A single status counts as its own only member, so it is cleared whatever the index.
    if (!IsContainer(false)) {
        Clear();
        return;
    }
    record_->vDelete(index);
    // Dropping an emptied list restores the rule that nothing left means no record, which is OK.
    if (record_->vGetNbStatus() == 0) {
        Clear();
    }
}

namespace {

// Deletes, last first, each status whose number `doomed` names; answers how many.
template <class Doomed>
uint32_t DeleteNumbers(ORVStatus& status, Doomed doomed) {
    uint32_t deleted = 0;
    // Going backward keeps the lower indexes valid after a deletion: for numbers 5, 7, 5 with 5
    // doomed, indexes 2 and 0 go and the answer is 2. The signed index lets a count of 0 start at
    // -1 and skip the loop.
    for (int64_t i = static_cast<int64_t>(status.GetNbStatus()) - 1; i >= 0 && status.GetNbStatus() != 0; --i) {
        if (doomed(status.Get(static_cast<int32_t>(i)).GetVal())) {
            status.Delete(static_cast<int32_t>(i));
            ++deleted;
        }
    }
    return deleted;
}

}  // namespace

uint32_t ORVStatus::Delete(const ORVStatus& set) {
    if (!record_) {
        // OK, as most statuses of a transfer's objects are: nothing to look for.
        return 0;
    }
    std::vector<int32_t> numbers;
    // Only numbers are compared, not severity or text. They are gathered before the first
    // deletion, so set may even share its record with this status.
    for (uint32_t i = 0; i < set.GetNbStatus(); ++i) {
        numbers.push_back(set.Get(static_cast<int32_t>(i)).GetVal());
    }
    return DeleteNumbers(*this, [&](int32_t number) {
        return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
    });
}

uint32_t ORVStatus::DeleteRecordNumber(int32_t number) {
    // No status record is made to compare with.
    return DeleteNumbers(*this, [number](int32_t own) { return own == number; });
}

void ORVStatus::Throw() const {
    // An OK status returns normally, so the call can directly follow an operation to turn its
    // failure into an exception.
    if (!IsOk()) {
        throw ORVStatus(*this);
    }
}

namespace {

void WriteContext(std::wostream& stream, const ORVStatus& status) {
    // The record is used without a null test because the caller has checked HasContext(true),
    // which is false without one.
    const ORVStatus::ContextMap& context = status.GetInternal()->vGetContext();
    if (context.empty()) {
        return;
    }
    stream << L"Context:\n";
    for (const auto& [name, value] : context) {
        stream << L'\t' << name << L" = ";
        value.Dump(stream);
        stream << L'\n';
    }
}

const wchar_t* Label(const ORVStatus& status) {
    // Tested before IsError, so that a fatal status keeps its own label if both hold.
    if (status.IsFatal()) {
        return L"Fatal Error";
    }
    if (status.IsError()) {
        return L"Error";
    }
    return status.IsWarning() ? L"Warning" : L"OK";
}

void WriteLine(std::wostream& stream, const ORVStatus& status) {
    const int32_t number = status.GetVal();
    stream << Label(status);
    // The number is left out where it adds nothing: 0 for OK, FreeText otherwise. Error 3043 with
    // text x prints as "Error (3043): x", and OK with number 5 as "OK (5)".
    const bool unnumbered = status.IsOk() ? number == 0 : number == ORVStatusNumber::FreeText;
    if (!unnumbered) {
        stream << L" (" << number << L')';
    }
    const KXString text = status.GetMsg();
    if (!text.IsNull()) {
        stream << L": " << text;
    }
    // The source place is shown only in a development environment, and a line of 0 is left out.
    if (KXIsInDevelopmentEnvironment()) {
        const KXString file = status.GetFile();
        if (!file.IsNull()) {
            stream << L"\nSource: " << file;
            if (status.GetLine() != 0) {
                stream << L'(' << status.GetLine() << L')';
            }
        }
    }
    stream << L'\n';
}

}  // namespace

std::wostream& operator<<(std::wostream& stream, const ORVStatus& status) {
    if (status.IsContainer(false)) {
        const uint32_t count = status.GetNbStatus();
        for (uint32_t i = 0; i < count; ++i) {
            // WriteLine has already ended the member's line, so this newline leaves a blank line
            // after it.
            stream << status.Get(static_cast<int32_t>(i)) << L'\n';
        }
    } else if (status.GetVal() != ORVStatusNumber::TechnicalMarker) {
        WriteLine(stream, status);
    }
    // Context is written even for a TechnicalMarker status, whose own line was skipped.
    if (status.HasContext(true)) {
        WriteContext(stream, status);
    }
    return stream;
}

KXString ORVStatusText(const ORVStatus& status) {
    KXStringStream stream;
    stream << status;
    stream.flush();
    return stream.GetStr();
}

void ORVStatus::Dump() const {
    // In pieces, as a debugger's output channel takes them; the console lock keeps them together.
    constexpr uint32_t kPiece = 512;
    const KXString text = ORVStatusText(*this);
    KXLockedCOUT console;
    // A text of 1200 units is written in three pieces, starting at 0, 512 and 1024.
    for (uint32_t start = 0; start < text.Length(); start += kPiece) {
        KXConsoleErr() << text.SubStr(start, kPiece);
    }
    KXConsoleErr().flush();
}

ORVStatus RemoveUnwantedStatus(ORVStatus& status) {
    // Built once, on the first call, which the language makes safe between threads. The severity
    // given to the entries plays no part, as Delete compares numbers alone.
    static const ORVStatus unwanted = [] {
        ORVStatus set;
        for (int32_t number : {ORVStatusNumber::ObjectFailed, ORVStatusNumber::StopTransfer,
                               ORVStatusNumber::HookHandled, ORVStatusNumber::DropObject, int32_t{3111}}) {
            set.Add(ORVStatus(ORV::Error, number));
        }
        return set;
    }();
    // Changes the caller's status as well as returning it. If each of its numbers is unwanted,
    // what remains is OK without a record.
    status.Delete(unwanted);
    return status;
}
