// The ownership policies of ORVData's pointer payloads (text, BSTR, vectors, objects, user types).
//
//   ORVPtrHandler* held = ORVMakePtrHandler(text, length + 1, ORV::Duplicate, nullptr);
//   ORVData value(ORVInternalData(held), ORV::String);      // values that copy it share the policy
//
// - One counted policy object per payload; every ORVData that shares the payload holds one reference,
//   the last Release frees the payload and the policy.
// - Duplicate: the policy and its copy of the elements lie in one allocation. Text counts include the
//   terminator: `count` - 1 characters are copied and a terminator written. Elements are
//   copy-constructed one by one (each copy counted for counted handles) and destroyed one by one.
//   The fast duplicate is the same policy: raw bytes are copied only where the element type is
//   trivially copyable, which the plain duplicate does as well. A duplicated BSTR is a real BSTR.
// - TakeOwnership: keeps the caller's pointer and frees it with the last reference: wide text with
//   delete[] (it came from the global allocator, the memory pools), a BSTR with SysFreeString, other
//   elements with nothing for count 0, delete for count 1 and delete[] for more.
// - The WithUserType names are the same policies given a user type name; the name is kept, not
//   copied, so it must live as long as the payload (a literal, usually).
// - Reference (ownership 0) has no policy: the value keeps the raw pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>

#include "KXRefCount.h"
#include "KXStringStream.h"
#include "OleAuto.h"
#include "ORVLibExport.h"

namespace ORV {
enum AllocType : int32_t { Reference = 0, Duplicate = 1, TakeOwnership = 2 };
}  // namespace ORV

// One unit of a BSTR's text: its own type, so that the policies of a BSTR allocate and free it as one.
struct ORVBSTRChar {
    char16_t unit;
};
static_assert(sizeof(ORVBSTRChar) == sizeof(char16_t));

class ORV_LIB_API ORVPtrHandler {
public:
    ORVPtrHandler(const ORVPtrHandler&) = delete;
    ORVPtrHandler& operator=(const ORVPtrHandler&) = delete;

    void AddRef() const noexcept { ++references_; }
    void Release() const noexcept {
        if (--references_ == 0) {
            const_cast<ORVPtrHandler*>(this)->Free();
        }
    }
    uint32_t NbRef() const noexcept { return references_; }

    virtual void* GetPointer() const = 0;
    // The elements, a line break between two; a text as one text.
    virtual void Dump(std::wostream& stream) const = 0;
    // Texts: the characters without the terminator.
    virtual uint32_t GetCount() const = 0;
    virtual uint32_t GetElementSize() const = 0;
    // Null without one.
    virtual const char16_t* GetUserTypeName() const = 0;
    virtual ORV::AllocType GetAllocMode() const = 0;

protected:
    ORVPtrHandler() = default;
    virtual ~ORVPtrHandler();
    // Frees the payload the policy owns, then the policy.
    virtual void Free() = 0;

private:
    KXSafeCounter references_;
};

namespace ORVPtrHandlerDetail {
template <class T>
inline constexpr bool isText = std::is_same_v<T, char16_t> || std::is_same_v<T, char> || std::is_same_v<T, ORVBSTRChar>;

template <class T>
void DumpElements(std::wostream& stream, const T* elements, uint32_t count) {
    if constexpr (std::is_same_v<T, ORVBSTRChar>) {
        stream << reinterpret_cast<const char16_t*>(elements);
    } else if constexpr (isText<T>) {
        stream << elements;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0) {
                stream << L'\n';
            }
            if constexpr (requires { stream << elements[i]; }) {
                stream << elements[i];
            } else {
                stream << static_cast<const void*>(elements + i);
            }
        }
    }
}
}  // namespace ORVPtrHandlerDetail

template <class T>
class ORVPtrHandlerTemplate : public ORVPtrHandler {
public:
    void* GetPointer() const override { return const_cast<T*>(elements_); }
    void Dump(std::wostream& stream) const override {
        if (elements_) {
            ORVPtrHandlerDetail::DumpElements(stream, elements_, count_);
        }
    }
    uint32_t GetCount() const override {
        return ORVPtrHandlerDetail::isText<T> && count_ > 0 ? count_ - 1 : count_;
    }
    uint32_t GetElementSize() const override { return sizeof(T); }
    const char16_t* GetUserTypeName() const override { return userType_; }

protected:
    ORVPtrHandlerTemplate(T* elements, uint32_t count, const char16_t* userType) noexcept
        : count_(count), elements_(elements), userType_(userType) {}

    // First, so that it fills the count's padding in the base.
    uint32_t count_;
    T* elements_;
    const char16_t* userType_;
};

template <class T>
class ORVPtrHandlerTakeOwnership : public ORVPtrHandlerTemplate<T> {
public:
    static ORVPtrHandlerTakeOwnership* Make(T* elements, uint32_t count, const char16_t* userType = nullptr) {
        return new ORVPtrHandlerTakeOwnership(elements, count, userType);
    }
    ORV::AllocType GetAllocMode() const override { return ORV::TakeOwnership; }

protected:
    using ORVPtrHandlerTemplate<T>::ORVPtrHandlerTemplate;

    void Free() override {
        T* elements = this->elements_;
        if constexpr (std::is_same_v<T, ORVBSTRChar>) {
            SysFreeString(reinterpret_cast<BSTR>(elements));
        } else if constexpr (std::is_same_v<T, char16_t>) {
            delete[] elements;
        } else if (this->count_ == 1) {
            delete elements;
        } else if (this->count_ > 1) {
            delete[] elements;
        }
        delete this;
    }
};

template <class T>
class ORVPtrHandlerDuplicate : public ORVPtrHandlerTemplate<T> {
public:
    // `count` elements of the source; for texts `count` - 1 characters and a terminator.
    static ORVPtrHandlerDuplicate* Make(const T* source, uint32_t count, const char16_t* userType = nullptr) {
        if constexpr (std::is_same_v<T, ORVBSTRChar>) {
            // A BSTR keeps its length prefix, so the copy is allocated the way BSTRs are.
            const auto* units = reinterpret_cast<const char16_t*>(source);
            BSTR copy = SysAllocStringLen(units, count > 0 ? count - 1 : 0);
            return new ORVPtrHandlerDuplicate(reinterpret_cast<ORVBSTRChar*>(copy), count, userType);
        } else {
            void* block = ::operator new(ElementsOffset() + sizeof(T) * count);
            T* elements = reinterpret_cast<T*>(static_cast<char*>(block) + ElementsOffset());
            const uint32_t copied = ORVPtrHandlerDetail::isText<T> && count > 0 ? count - 1 : count;
            try {
                std::uninitialized_copy_n(source, copied, elements);
            } catch (...) {
                ::operator delete(block);
                throw;
            }
            if (copied < count) {
                new (elements + copied) T{};
            }
            return new (block) ORVPtrHandlerDuplicate(elements, count, userType);
        }
    }
    ORV::AllocType GetAllocMode() const override { return ORV::Duplicate; }

protected:
    using ORVPtrHandlerTemplate<T>::ORVPtrHandlerTemplate;

    void Free() override {
        if constexpr (std::is_same_v<T, ORVBSTRChar>) {
            SysFreeString(reinterpret_cast<BSTR>(this->elements_));
            delete this;
        } else {
            // The policy lies at the start of the block that holds the elements.
            std::destroy_n(this->elements_, this->count_);
            void* block = this;
            this->~ORVPtrHandlerDuplicate();
            ::operator delete(block);
        }
    }

private:
    static constexpr size_t ElementsOffset() {
        return (sizeof(ORVPtrHandlerDuplicate) + alignof(T) - 1) / alignof(T) * alignof(T);
    }
};

// A duplicated text without a user type: the policy is its count and the characters behind it, one
// small block, since a transfer keeps every text it read.
class ORV_LIB_API ORVTextHandler final : public ORVPtrHandler {
public:
    // `count` - 1 characters of the source and a terminator.
    static ORVTextHandler* Make(const char16_t* source, uint32_t count);
    void* GetPointer() const override { return const_cast<char16_t*>(Units()); }
    void Dump(std::wostream& stream) const override { ORVPtrHandlerDetail::DumpElements(stream, Units(), count_); }
    uint32_t GetCount() const override { return count_ > 0 ? count_ - 1 : 0; }
    uint32_t GetElementSize() const override { return sizeof(char16_t); }
    const char16_t* GetUserTypeName() const override { return nullptr; }
    ORV::AllocType GetAllocMode() const override { return ORV::Duplicate; }

private:
    void Free() override;
    explicit ORVTextHandler(uint32_t count) noexcept : count_(count) {}
    const char16_t* Units() const noexcept { return reinterpret_cast<const char16_t*>(this + 1); }

    uint32_t count_;
};

template <class T>
using ORVPtrHandlerDuplicateFast = ORVPtrHandlerDuplicate<T>;
template <class T>
using ORVPtrHandlerTakeOwnershipWithUserType = ORVPtrHandlerTakeOwnership<T>;
template <class T>
using ORVPtrHandlerDuplicateWithUserType = ORVPtrHandlerDuplicate<T>;
template <class T>
using ORVPtrHandlerDuplicateFastWithUserType = ORVPtrHandlerDuplicate<T>;

// The policy for a payload: Duplicate or TakeOwnership; null for a reference (the value keeps the
// raw pointer) and for any other ownership (no payload). The fast flag chooses nothing different.
template <class T>
ORVPtrHandler* ORVMakePtrHandler(T* pointer, uint32_t count, ORV::AllocType alloc, const char16_t* userType) {
    switch (alloc) {
    case ORV::Duplicate:
        if constexpr (std::is_same_v<T, char16_t>) {
            if (!userType) {
                return ORVTextHandler::Make(pointer, count);
            }
        }
        return ORVPtrHandlerDuplicate<T>::Make(pointer, count, userType);
    case ORV::TakeOwnership:
        return ORVPtrHandlerTakeOwnership<T>::Make(pointer, count, userType);
    default:
        return nullptr;
    }
}
