// The byte format of values on their own: every VARIANT kind decodes to what was encoded, and
// malformed or hostile bytes are refused without a crash or an allocation beyond the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Com.h"
#include "RpcWire.h"

namespace {

using orvcom::Variant;

// Scale, sign, high part and low part are all non-zero, so a field lost on the way shows up in the
// byte comparison that Same makes.
Variant Decimal() {
    Variant v;
    v.vt = VT_DECIMAL;
    v.decVal = DECIMAL{0, 4, DECIMAL_NEG, 7, 123456789012345ull};
    return v;
}

Variant Cy() {
    Variant v;
    v.vt = VT_CY;
    v.cyVal.int64 = -12345678901234;
    return v;
}

// Fills the payload through its widest member, so the bytes above a narrow kind's own width are
// set too. Same compares all eight of them.
Variant Of(VARTYPE vt, int64_t bits) {
    Variant v;
    v.vt = vt;
    v.llVal = bits;
    return v;
}

Variant Bytes(size_t n) {
    Variant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(n));
    // Steps of 7 wrap at 256 (index 37 gives 259, stored as 3) and run through all 256 byte values
    // before repeating, so shifted or swapped bytes are noticed.
    for (size_t i = 0; i < n; ++i)
        static_cast<uint8_t*>(v.parray->pvData)[i] = static_cast<uint8_t>(i * 7);
    return v;
}

Variant Grid() {
    // Each bound is an element count and a lower bound: the first index runs from 1 to 3, the
    // second from -1 to 0, which makes six cells.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};
    Variant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (int32_t i = 1; i <= 3; ++i) {
        for (int32_t j = -1; j <= 0; ++j) {
            int32_t index[2] = {i, j};
            // An odd index sum gives a string, an even one a number: (1, -1) sums to 0 and holds
            // 9, (1, 0) sums to 1 and holds text. SafeArrayPutElement stores a copy, so cell may
            // free its own.
            Variant cell = (i + j) % 2 ? Variant::Str(u"cell\0x") : Variant::I4(i * 10 + j);
            SafeArrayPutElement(v.parray, index, &cell);
        }
    }
    return v;
}

// Equal values of equal types; arrays element by element.
bool Same(const VARIANT& a, const VARIANT& b);

// A missing array equals nothing, not even another missing one.
bool SameArray(SAFEARRAY* a, SAFEARRAY* b) {
    if (!a || !b || a->cDims != b->cDims || a->vt != b->vt)
        return false;
    // The product of all dimensions, 3 * 2 = 6 for Grid. A dimension without elements makes it 0,
    // and two such arrays of the same shape are equal.
    uint64_t count = 1;
    for (uint32_t d = 0; d < a->cDims; ++d) {
        if (a->rgsabound[d].cElements != b->rgsabound[d].cElements ||
            a->rgsabound[d].lLbound != b->rgsabound[d].lLbound)
            return false;
        count *= a->rgsabound[d].cElements;
    }
    // Variants and strings hold pointers, which differ between original and copy, so these
    // elements are compared by content and only flat ones by memcmp.
    if (a->vt == VT_VARIANT) {
        for (uint64_t i = 0; i < count; ++i) {
            if (!Same(static_cast<VARIANT*>(a->pvData)[i], static_cast<VARIANT*>(b->pvData)[i]))
                return false;
        }
        return true;
    }
    if (a->vt == VT_BSTR) {
        for (uint64_t i = 0; i < count; ++i) {
            if (orvcom::BstrView(static_cast<BSTR*>(a->pvData)[i]) != orvcom::BstrView(static_cast<BSTR*>(b->pvData)[i]))
                return false;
        }
        return true;
    }
    return std::memcmp(a->pvData, b->pvData, count * a->cbElements) == 0;
}

bool Same(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt & VT_ARRAY)
        return SameArray(a.parray, b.parray);
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR:
        // A null BSTR and an empty one may view as the same text, so the pointers are also checked
        // for being both null or both set.
        return orvcom::BstrView(a.bstrVal) == orvcom::BstrView(b.bstrVal) && (a.bstrVal == nullptr) == (b.bstrVal == nullptr);
    case VT_DECIMAL:
        return std::memcmp(&a.decVal, &b.decVal, sizeof(DECIMAL)) == 0;
    default:
        // Compares bits, not numbers: a double must come back exactly, and bytes beyond a narrow
        // kind's width must match as well.
        return a.llVal == b.llVal;
    }
}

std::vector<std::pair<const char*, Variant>> Kinds() {
    std::vector<std::pair<const char*, Variant>> rows;
    rows.emplace_back("empty", Variant());
    rows.emplace_back("null", Variant::Null());
    // The mask keeps only the low byte, 0xFB, so the sign does not spread into the upper payload
    // bytes.
    rows.emplace_back("I1", Of(VT_I1, -5 & 0xFF));
    rows.emplace_back("UI1", Of(VT_UI1, 250));
    rows.emplace_back("I2", Variant::I2(-32768));
    rows.emplace_back("UI2", Of(VT_UI2, 65535));
    // Written as a subtraction because 2147483648 does not fit an int before the minus is applied.
    rows.emplace_back("I4", Variant::I4(-2147483647 - 1));
    rows.emplace_back("UI4", Of(VT_UI4, 0xFFFFFFFF));
    rows.emplace_back("INT", Of(VT_INT, 42));
    rows.emplace_back("UINT", Of(VT_UINT, 43));
    rows.emplace_back("I8", Of(VT_I8, INT64_MIN));
    rows.emplace_back("UI8", Of(VT_UI8, -1));
    rows.emplace_back("R4", [] { Variant v; v.vt = VT_R4; v.fltVal = 1.5f; return v; }());
    rows.emplace_back("R8", Variant::R8(-0.1));
    rows.emplace_back("CY", Cy());
    rows.emplace_back("DECIMAL", Decimal());
    rows.emplace_back("DATE", Variant::Date(45291.75));
    rows.emplace_back("BOOL", Variant::Bool(true));
    rows.emplace_back("ERROR", Variant::Error(DISP_E_PARAMNOTFOUND));
    // The explicit length of 4 keeps both NULs; a view made from the bare literal would end at the
    // first.
    rows.emplace_back("BSTR with NULs", Variant::Str(std::u16string_view(u"a\0b\0", 4)));
    rows.emplace_back("empty BSTR", Variant::Str(u""));
    rows.emplace_back("null BSTR", [] { Variant v; v.vt = VT_BSTR; v.bstrVal = nullptr; return v; }());
    rows.emplace_back("1-D bytes", Bytes(1000));
    rows.emplace_back("2-D variants", Grid());
    rows.emplace_back("1-D strings", [] {
        Variant v;
        v.vt = VT_ARRAY | VT_BSTR;
        // Two elements at indexes 5 and 6. Only 5 is filled, so the array also carries a null
        // string.
        v.parray = SafeArrayCreateVector(VT_BSTR, 5, 2);
        int32_t i = 5;
        orvcom::Bstr s(u"x\0y");
        SafeArrayPutElement(v.parray, &i, s.Get());
        return v;
    }());
    return rows;
}

TEST(RpcWire, EveryKindDecodesToWhatWasEncoded) {
    for (auto& [name, value] : Kinds()) {
        orvrpc::WireWriter w;
        ASSERT_EQ(orvrpc::WriteVariant(w, value, nullptr), S_OK) << name;
        orvrpc::WireReader r(w.Bytes().data(), w.Size());
        Variant back;
        ASSERT_EQ(orvrpc::ReadVariant(r, back, nullptr), S_OK) << name;
        // The reader must use up exactly what the writer produced, or a value following in the
        // same frame would be read from the wrong place.
        EXPECT_EQ(r.Left(), 0u) << name;
        EXPECT_TRUE(Same(value, back)) << name;
        // Every cut-off prefix fails, never yielding a value.
        for (size_t cut = 0; cut < w.Size(); cut += std::max<size_t>(1, w.Size() / 64)) {
            // Long encodings are sampled: 1000 bytes give a step of 1000 / 64 = 15, so cuts at 0,
            // 15, 30 and so on. Below 128 bytes the step is 1 and each length is tried.
            orvrpc::WireReader shortReader(w.Bytes().data(), cut);
            Variant partial;
            EXPECT_TRUE(FAILED(orvrpc::ReadVariant(shortReader, partial, nullptr))) << name << " cut at " << cut;
            EXPECT_EQ(partial.vt, VT_EMPTY) << name;
        }
    }
}

// Counts and lengths that claim more than the frame holds are refused before anything is allocated.
TEST(RpcWire, ClaimsBeyondTheFrameAreRefused) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Numbers are little-endian: a two-byte type, then for arrays a two-byte dimension count and,
    // per dimension, a four-byte element count and a four-byte lower bound. VT_ARRAY >> 8 is the
    // type's high byte. The first row claims 0x7FFFFFFF units and supplies one.
    const std::vector<Row> rows = {
        {"text of 2^31 units", {VT_BSTR, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}},
        {"array of 2^32-1 bytes", {VT_UI1, VT_ARRAY >> 8, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"dimensions multiplying past 2^64",
         {VT_VARIANT, VT_ARRAY >> 8, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
          0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"no dimensions", {VT_I4, VT_ARRAY >> 8, 0, 0}},
        {"an unknown type", {0x49, 0}},
        {"a nested by-reference", {VT_VARIANT, VT_BYREF >> 8, 3, 0, 1, 0, 0, 0}},
        {"an object without a channel", {VT_UNKNOWN, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a decimal scale of 29", {VT_DECIMAL, 0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        orvrpc::WireReader r(row.bytes.data(), row.bytes.size());
        Variant v;
        EXPECT_TRUE(FAILED(orvrpc::ReadVariant(r, v, nullptr))) << row.name;
        // The reader's own failure flag must agree with the returned code.
        EXPECT_TRUE(r.Failed()) << row.name;
        EXPECT_EQ(v.vt, VT_EMPTY) << row.name;
    }
}

TEST(RpcWire, NestingDeeperThanTheBoundIsRefused) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100; ++i) {
        // A 1-element array of VARIANT holding the next level.
        const uint8_t level[] = {VT_VARIANT, VT_ARRAY >> 8, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        bytes.insert(bytes.end(), level, level + sizeof level);
    }
    // An empty variant completes the innermost level, so the 1202 bytes are well formed and only
    // their depth can be the reason for refusal.
    bytes.push_back(VT_EMPTY);
    bytes.push_back(0);
    orvrpc::WireReader r(bytes.data(), bytes.size());
    Variant v;
    EXPECT_TRUE(FAILED(orvrpc::ReadVariant(r, v, nullptr)));
}

// Random bytes and single-byte mutations of valid encodings: every outcome is a value or a refusal.
TEST(RpcWire, RandomAndMutatedBytesNeverCrash) {
    // A fixed seed repeats the same rounds on each run, so a failure can be reproduced.
    std::mt19937 random(20261218);
    std::vector<std::vector<uint8_t>> valid;
    for (auto& [name, value] : Kinds()) {
        orvrpc::WireWriter w;
        ASSERT_EQ(orvrpc::WriteVariant(w, value, nullptr), S_OK);
        valid.push_back(w.Bytes());
    }
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2) {
            bytes.resize(random() % 64);
            for (auto& b : bytes)
                b = static_cast<uint8_t>(random());
        } else {
            // Flips one to three bits of a valid encoding. Hitting the same bit twice restores it,
            // which does no harm because a successful read is accepted too.
            bytes = valid[random() % valid.size()];
            if (!bytes.empty()) {
                for (int k = 1 + random() % 3; k > 0; --k)
                    bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        }
        orvrpc::WireReader r(bytes.data(), bytes.size());
        Variant v;
        const HRESULT hr = orvrpc::ReadVariant(r, v, nullptr);
        EXPECT_EQ(FAILED(hr), r.Failed());
    }
}

}  // namespace
