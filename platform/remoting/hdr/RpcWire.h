// The byte format of the object RPC's frames and of the values they carry.
//
// Every number is little-endian and takes its own size, with no tags, padding or alignment;
// values follow one another as written.
//
//   frame    u32 length of what follows (kind, id and payload), at least 9
//            u8 kind (FrameKind), u64 id (the call's number; 0 for RELEASE and ONEWAY), payload
//   greeting the first 12 bytes each way: "ORVRPC\r\n", then u32 protocol version
//   GUID     16 bytes: u32 Data1, u16 Data2, u16 Data3, 8 bytes Data4
//   text     u32 count of UTF-16 units, then the units (embedded NULs kept); a null BSTR has the
//            count 0xFFFFFFFF and no units
//   VARIANT  u16 vt, then by vt:
//            EMPTY, NULL             nothing
//            I1, UI1                 1 byte;  I2, UI2, BOOL 2;  I4, UI4, INT, UINT, R4, ERROR 4
//            I8, UI8, R8, DATE, CY   8 bytes
//            DECIMAL                 u16 reserved, u8 scale, u8 sign, u32 Hi32, u64 Lo64
//            BSTR                    text
//            UNKNOWN, DISPATCH       object reference (below)
//            ARRAY | element type    u16 dimension count (1..60), per dimension from the first:
//                                    u32 element count, i32 lower bound; then the elements, the
//                                    first index varying fastest: I1/UI1 as one block of bytes,
//                                    other scalars one after another, BSTR as texts, objects as
//                                    references, VARIANT as VARIANTs
//            BYREF | type            only at the top of a call's arguments: the value referred
//                                    to, as above (BYREF | VARIANT: the whole VARIANT referred to)
//   object   u8 owner (0 a null pointer, 1 the sender's object, 2 the receiver's own object),
//            then u64 object id unless null. A reference to the sender's object carries one count
//            of the receiver's hold on it (see RpcChannel.h).
//
// Reading is bounded by the frame: a length or element count is checked against the bytes left
// before anything is allocated, VARIANTs nest at most kMaxDepth deep, and a value cut off or out of
// range marks the reader failed (sticky) so that nothing of garbage is ever built.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "OleAuto.h"

static_assert(std::endian::native == std::endian::little, "frames are little-endian memory images");

namespace orvrpc {

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr char kGreetingMagic[8] = {'O', 'R', 'V', 'R', 'P', 'C', '\r', '\n'};
inline constexpr size_t kGreetingSize = 12;
inline constexpr size_t kFrameHeadSize = 4 + 1 + 8;  // length, kind, id
inline constexpr int kMaxDepth = 16;
inline constexpr uint32_t kMaxDims = 60;

enum class FrameKind : uint8_t {
    Call = 1,     // u64 object, IID, i32 dispid, u16 flags, u32 lcid, u8 options, u32 cArgs,
                  // u32 cNamed, i32 named dispids, then cArgs VARIANTs in DISPPARAMS order
    OneWay = 2,   // as Call; no reply
    Reply = 3,    // written by Channel::ServeCall or Channel::Refusal, read by Channel::Call
    Release = 4,  // u64 object, u64 count of references dropped
    Query = 5,    // u64 object, IID: does the object answer this interface?
    SupportsErrorInfo = 6,  // u64 object, IID: ISupportErrorInfo::InterfaceSupportsErrorInfo
    Flush = 7,    // answered once every ONEWAY sent before it has been handled
    Create = 8,   // CLSID, IID: a new object of a class this process serves
    GetIDsOfNames = 9,  // u64 object, u32 lcid, u32 count, texts
    Lane = 10,    // no payload: the socket that passes with it becomes a calling thread's own
                  // stream (RpcChannel.h); answered with an HRESULT
};

namespace detail {
template <class T>
concept Scalar = (std::is_arithmetic_v<T> || std::is_enum_v<T>)&&(sizeof(T) == 1 || sizeof(T) == 2 ||
                                                                   sizeof(T) == 4 || sizeof(T) == 8);
}

class WireWriter {
public:
    template <detail::Scalar T>
    void Put(T value) {
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof(T));
        std::memcpy(bytes_.data() + at, &value, sizeof(T));
    }
    void PutBytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void PutGuid(const GUID& g);
    void PutText(BSTR text);
    // As PutBytes; in a writer that sends its blocks from where they lie (SendInPlace), a block of
    // kInPlaceAbove bytes or more is not copied but referred to, and its owner keeps it until the
    // frame is written.
    void PutBlock(const void* data, size_t size);

    // A block referred to: it follows the first `at` bytes of Bytes() (and the blocks before it).
    struct InPlace {
        size_t at;
        const uint8_t* data;
        size_t size;
    };
    static constexpr size_t kInPlaceAbove = 64 * 1024;
    void SendInPlace() { inPlaceAllowed_ = true; }
    const std::vector<InPlace>& InPlaceBlocks() const { return inPlace_; }
    // Bytes() and the blocks referred to, all that the writer holds.
    size_t WholeSize() const { return bytes_.size() + inPlaceBytes_; }

    std::vector<uint8_t>& Bytes() { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<InPlace> inPlace_;
    size_t inPlaceBytes_ = 0;
    bool inPlaceAllowed_ = false;
};

class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    template <detail::Scalar T>
    T Get() {
        T value{};
        if (const uint8_t* at = Take(sizeof(T)))
            std::memcpy(&value, at, sizeof(T));
        return value;
    }
    // The next `size` bytes, or null (and failed) when fewer are left.
    const uint8_t* Take(size_t size) {
        if (failed_ || size > Left()) {
            Fail();
            return nullptr;
        }
        const uint8_t* at = p_;
        p_ += size;
        return at;
    }
    GUID GetGuid();
    // A new BSTR (null for a null text); failed when cut off.
    BSTR GetText();
    // Whether `count` items of at least `itemSize` bytes each can still follow; fails the reader
    // when not.
    bool CanHold(uint64_t count, size_t itemSize);

    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    bool Failed() const { return failed_; }
    void Fail() {
        failed_ = true;
        p_ = end_;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool failed_ = false;
};

// How object references cross: the channel exports and imports them. Without one (the decoder on
// its own), an object other than a null pointer is refused.
class ObjectMarshaler {
public:
    virtual ~ObjectMarshaler() = default;
    virtual HRESULT WriteObject(WireWriter& w, IUnknown* object) = 0;
    // A new reference in `*out` (null for a null pointer).
    virtual HRESULT ReadObject(WireReader& r, IUnknown** out) = 0;
};

// The bytes a value of `vt` takes in memory (as behind a by-reference VARIANT); 0 for a type the
// format does not carry.
size_t ValueSize(VARTYPE vt);

// Writes a VARIANT; a by-reference one is written as the value it refers to, with VT_BYREF kept in
// the type when `keepByRef`. DISP_E_BADVARTYPE for a type the format does not carry.
HRESULT WriteVariant(WireWriter& w, const VARIANT& v, ObjectMarshaler* objects, bool keepByRef = false);
// Reads a VARIANT into `out` (initialised by the caller, left empty on failure). A by-reference
// argument is read as the value it referred to, `byRefType` receiving its type (else 0); without
// `byRefType` a by-reference type fails. A failure also fails the reader.
HRESULT ReadVariant(WireReader& r, VARIANT& out, ObjectMarshaler* objects, VARTYPE* byRefType = nullptr);

}  // namespace orvrpc
