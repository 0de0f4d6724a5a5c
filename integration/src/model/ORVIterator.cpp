/*
 * Walks over the objects of a class and prints them as a table. ORVIterator owns one cursor and
 * forwards to it, answering with error 3020 or an empty value when it has none. Dump reads the
 * cursor to its end and can be steered row by row by a CallBack such as ORVIteratorRange.
 * CustomIterator is a cursor that visits the objects named by a list of key values.
 */
#include "model/ORVIterator.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace {
constexpr size_t kNarrowestColumn = 9;
constexpr size_t kWidestColumn = 50;
}  // namespace

ORVInternalIterator::ORVInternalIterator(ORVClass& owner) : class_(&owner) {}

ORVInternalIterator::~ORVInternalIterator() = default;

ORVData ORVInternalIterator::vGetData(const KXString& name) {
    const int32_t order = GetClass().GetAttributeOrder(name);
    return order < 0 ? ORVData() : vGetData(static_cast<uint32_t>(order));
}

ORVObject ORVInternalIterator::vGetObject() {
    return ORVObject();
}

ORVObjectCursor::~ORVObjectCursor() = default;

// The body is tested first because GetData on an empty handle would record an error; before the
// first row an empty value is the plain answer.
ORVData ORVObjectCursor::vGetData(uint32_t index) {
    return current_.GetInternalObjectP() ? current_.GetData(index, 0, 0xFFFFFFFF) : ORVData();
}

ORVIterator::CallBack::~CallBack() = default;

ORVIterator::ORVIterator(ORVClass& owner, uint32_t batchSize) : ORVIterator(owner.GetIterator(batchSize)) {}

ORVIterator::ORVIterator(ORVClass& owner, const KXString& condition, uint32_t batchSize)
    : ORVIterator(owner.GetIterator(condition, batchSize)) {}

ORVIterator& ORVIterator::operator=(ORVIterator&& other) noexcept {
    // The cursor has one owner. Without this test a self-assignment would delete the cursor and
    // then lose it.
    if (this != &other) {
        delete cursor_;
        cursor_ = other.cursor_;
        other.cursor_ = nullptr;
    }
    return *this;
}

ORVIterator::~ORVIterator() {
    delete cursor_;
}

ORVStatus ORVIterator::GetNext() {
    return cursor_ ? cursor_->vGetNext() : ORVErrorAt(__FILE__, __LINE__, 3020);
}
ORVObject ORVIterator::GetObject() {
    return cursor_ ? cursor_->vGetObject() : ORVObject();
}
ORVData ORVIterator::GetData(uint32_t index) {
    return cursor_ ? cursor_->vGetData(index) : ORVData();
}
ORVData ORVIterator::GetData(const KXString& name) {
    return cursor_ ? cursor_->vGetData(name) : ORVData();
}
ORVStatus ORVIterator::Reset() {
    return cursor_ ? cursor_->vReset() : ORVErrorAt(__FILE__, __LINE__, 3020);
}
ORVClass* ORVIterator::GetClassP() const noexcept {
    return cursor_ ? &cursor_->GetClass() : nullptr;
}
ORVConnection* ORVIterator::GetConnectionP() const noexcept {
    return cursor_ ? cursor_->GetClass().GetConnectionP() : nullptr;
}
ORVAdapter* ORVIterator::GetAdapterP() const noexcept {
    ORVConnection* connection = GetConnectionP();
    return connection ? &connection->GetAdapter() : nullptr;
}
int32_t ORVIterator::GetAttributeOrder(const KXString& name) const {
    return cursor_ ? cursor_->GetClass().GetAttributeOrder(name) : 0;
}

// Writes the rows from where the cursor stands, without a reset before or after. A separator of 0
// chooses fixed-width columns with a blank between them; with another separator the texts are
// written at their own length.
ORVStatus ORVIterator::Dump(std::wostream& stream, char16_t separator, bool header, CallBack* steering) {
    if (!cursor_) {
        return ORVErrorAt(__FILE__, __LINE__, 3020);
    }
    const ORVClass& owner = cursor_->GetClass();
    const bool fixed = separator == 0;
    const wchar_t gap = fixed ? L' ' : static_cast<wchar_t>(separator);
    struct Column {
        const ORVAttribute* attribute;
        size_t width;
        bool left;
    };
    std::vector<Column> columns;
    for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = owner.GetAttribute(i);
        size_t width = attribute.GetName().Length();
        if (fixed) {
            // The wider of name and declared length, held between the two bounds: a name of 4
            // characters with length 20 gives 20, with length 5 gives 9 and with length 200 gives
            // 50.
            width = std::clamp<size_t>(std::max<size_t>(width, attribute.GetLength()), kNarrowestColumn, kWidestColumn);
        }
        const bool left = attribute.GetType() == ORV::String || attribute.GetType() == ORV::ValueList;
        columns.push_back({&attribute, width, left});
    }
    // Fixed width pads and cuts each text to its column.
    auto cell = [&](const KXString& text, const Column& column) {
        KXString shown = fixed ? text.SubStr(0, static_cast<uint32_t>(column.width)) : text;
        if (fixed) {
            // The width holds for one output only, so it is set again for each cell, while the
            // alignment stays on the stream until it is changed.
            stream << (column.left ? std::left : std::right) << std::setw(static_cast<int>(column.width));
        }
        stream << shown;
    };
    if (header) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                stream << gap;
            }
            cell(columns[i].attribute->GetName(), columns[i]);
        }
        stream << L'\n';
        for (size_t i = 0; i < columns.size(); ++i) {
            stream << (i > 0 ? L" " : L"") << std::wstring(columns[i].width, L'-');
        }
        stream << L'\n';
    }
    ORVStatus status;
    for (;;) {
        status = cursor_->vGetNext();
        if (!status.IsOk()) {
            break;
        }
        if (steering) {
            // The callback runs after the row has been read and before it is written. ObjectFailed
            // drops this row and goes on, StopTransfer ends the table with the status still OK.
            const ORVStatus steer = (*steering)();
            if (steer.Is(ORVStatusNumber::ObjectFailed)) {
                continue;
            }
            if (steer.Is(ORVStatusNumber::StopTransfer)) {
                break;
            }
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                stream << gap;
            }
            const ORVAttribute& attribute = *columns[i].attribute;
            const ORVData value = cursor_->vGetData(static_cast<uint32_t>(i));
            KXString text;
            if (attribute.GetType() == ORV::ValueList) {
                for (const auto& [name, number] : attribute.vGetValueList()) {
                    // A value that matches no entry of the list leaves the text empty.
                    if (number == value.AsInteger(-1)) {
                        text = name;
                        break;
                    }
                }
            } else if (attribute.GetType() == ORV::ORVVector) {
                text = u"[...]";
            } else {
                text = value.AsString(u"");
            }
            // A line break inside a value would split the row, so each CR and LF becomes a
            // backslash.
            text.Replace(u"\r", u"\\");
            text.Replace(u"\n", u"\\");
            cell(text, columns[i]);
        }
        stream << L'\n';
    }
    // Puts back the right alignment that a left-aligned cell may have changed on the caller's
    // stream.
    stream << std::right << L'\n';
    // Reaching the end is the normal outcome here and is returned as success; another failure of
    // the cursor goes to the caller.
    if (status.Is(ORVStatusNumber::EndOfIteration)) {
        status.Clear();
    }
    return status;
}

ORVIteratorRange::~ORVIteratorRange() = default;

// Counts its calls and lets a window of rows through. With first_ 2 and count_ 3, calls 0 and 1
// skip, calls 2 to 4 pass and call 5 stops. A count_ of 0 sets no upper end.
ORVStatus ORVIteratorRange::operator()() {
    const uint32_t call = calls_++;
    if (call < first_) {
        return ORVStatus(ORV::OK, ORVStatusNumber::ObjectFailed);
    }
    if (count_ != 0 && call >= first_ + count_) {
        return ORVStatus(ORV::OK, ORVStatusNumber::StopTransfer);
    }
    return ORVStatus(ORV::OK, 3010);
}

CustomIterator::CustomIterator(ORVClass& owner, uint32_t keyIndex, std::vector<std::vector<ORVData>> keyValueLists)
    : ORVObjectCursor(owner), keyIndex_(keyIndex), keyValueLists_(std::move(keyValueLists)) {}

CustomIterator::~CustomIterator() = default;

ORVStatus CustomIterator::vGetNext() {
    if (position_ < keyValueLists_.size()) {
        // The status is OK whatever the lookup gives, so a caller has to check the object itself
        // for a key that was not found.
        current_ = GetClass().GetObject(keyIndex_, keyValueLists_[position_++], false, 3);
        return ORVStatus();
    }
    // The cursor goes back to the start before it reports the end, so a further call begins again
    // with the first key.
    vReset();
    return ORVErrorAt(__FILE__, __LINE__, ORVStatusNumber::EndOfIteration);
}

ORVStatus CustomIterator::vReset() {
    position_ = 0;
    current_ = ORVObject();
    return ORVStatus();
}
