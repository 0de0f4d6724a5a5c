/*
 * Checks arrays through the flat SafeArray calls: shape, bounds, locking, resizing, storage order
 * and ownership of what the elements hold. Most tests keep their array in an `Array`, whose
 * deleter also asserts that destruction succeeds, so a lock left behind fails the test. Elements
 * are reached in two ways: by pointer into the storage, where the test may write in place, or by
 * PutElement and GetElement, which copy. Several steps build on the ones before them, since a
 * resize is judged by what earlier writes left in the storage.
 */
#include <gtest/gtest.h>

#include "TestObjects.h"

using orvcom::Variant;

namespace {

// Destroys the array when its owner goes and checks the result. A locked array refuses destruction
// with DISP_E_ARRAYISLOCKED, so a test has to balance its locks before the scope ends.
struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using Array = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Reads one bound, with `dim` counted from 1 as the SafeArray calls count it, not from 0 as the
// bounds tables here are indexed. A failed call is reported but does not stop the calling test.
int32_t Bound(SAFEARRAY* psa, uint32_t dim, bool upper) {
    int32_t b = 0;
    EXPECT_EQ(upper ? SafeArrayGetUBound(psa, dim, &b) : SafeArrayGetLBound(psa, dim, &b), S_OK);
    return b;
}

TEST(SafeArray, TwoDimensionsRowsGrowAndShrink) {
    // Attribute index first, row second, as a fetch into an array does it.
    const SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};
    // Three attributes by two rows, six elements. Rows come last because a resize can change just
    // the last dimension.
    Array a(SafeArrayCreate(VT_VARIANT, 2, bounds));
    ASSERT_TRUE(a);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(a.get()), sizeof(VARIANT));
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    EXPECT_EQ(Bound(a.get(), 1, true), 2);
    EXPECT_EQ(Bound(a.get(), 2, true), 1);

    // The lock keeps the storage in place while pointers into it are in use; the refused resize
    // and destruction below show what it holds off.
    ASSERT_EQ(SafeArrayLock(a.get()), S_OK);
    for (int32_t row = 0; row < 2; ++row) {
        for (int32_t attr = 0; attr < 3; ++attr) {
            const int32_t index[2] = {attr, row};
            void* p = nullptr;
            ASSERT_EQ(SafeArrayPtrOfIndex(a.get(), index, &p), S_OK);
            // The element must be empty here, because the next line overwrites it without
            // clearing. Detach hands the string over to the array, so the temporary does not free
            // it.
            EXPECT_EQ(static_cast<VARIANT*>(p)->vt, VT_EMPTY);
            *static_cast<VARIANT*>(p) = Variant::Str(row == 0 ? u"first" : u"second").Detach();
        }
    }
    // Attributes run from 0 to 2, so 3 is the first index past the end.
    const int32_t outside[2] = {3, 0};
    void* p = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), outside, &p), DISP_E_BADINDEX);
    // Rows 0 to 1025, which is 1024 more than the two that exist.
    const SAFEARRAYBOUND more{1026, 0};
    EXPECT_EQ(SafeArrayRedim(a.get(), &more), DISP_E_ARRAYISLOCKED);
    // A refused destruction leaves the array whole; the rest of the test goes on using it.
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(a.get()), S_OK);
    // The one lock has been given back, so a second unlock has nothing to undo and is an error.
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);

    // Grows by 1024 rows and shrinks back, keeping the filled rows.
    ASSERT_EQ(SafeArrayRedim(a.get(), &more), S_OK);
    EXPECT_EQ(Bound(a.get(), 2, true), 1025);
    // Remembered at the largest size, to show later that shrinking gives none of it back.
    const size_t capacity = a->cbCapacity;
    const int32_t fresh[2] = {2, 1025};
    Variant v;
    v.Clear();
    // The last element of the last added row: new elements start as empty variants.
    ASSERT_EQ(SafeArrayGetElement(a.get(), fresh, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // Drops row 1 and the strings in it. The attribute dimension keeps its bounds.
    const SAFEARRAYBOUND one{1, 0};
    ASSERT_EQ(SafeArrayRedim(a.get(), &one), S_OK);
    EXPECT_EQ(Bound(a.get(), 2, true), 0);
    EXPECT_EQ(Bound(a.get(), 1, true), 2);
    // Last attribute of the row that stayed.
    const int32_t kept[2] = {2, 0};
    v.Clear();
    ASSERT_EQ(SafeArrayGetElement(a.get(), kept, &v), S_OK);
    EXPECT_EQ(orvcom::BstrView(v.bstrVal), u"first");
    // First attribute of the dropped row, which held "second". It is read twice: refused now, and
    // empty once the row exists again.
    const int32_t gone[2] = {0, 1};
    v.Clear();
    EXPECT_EQ(SafeArrayGetElement(a.get(), gone, &v), DISP_E_BADINDEX);

    // Growing again within the storage already reserved finds zeroed rows.
    ASSERT_EQ(SafeArrayRedim(a.get(), &more), S_OK);
    // An equal capacity means the old storage was reused, so the empty element read next was
    // cleared and did not come from a new allocation.
    EXPECT_EQ(a->cbCapacity, capacity);
    v.Clear();
    ASSERT_EQ(SafeArrayGetElement(a.get(), gone, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // With no elements the upper bound is lower + count - 1 = 0 + 0 - 1 = -1.
    const SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(a.get(), &none), S_OK);
    EXPECT_EQ(Bound(a.get(), 2, true), -1);  // an empty fetch: no rows
}

TEST(SafeArray, ThreeDimensionsWithLowerBounds) {
    // Indexes -1 to 0, 5 to 7 and 10 to 11: 2 * 3 * 2 = 12 elements.
    const SAFEARRAYBOUND bounds[3] = {{2, -1}, {3, 5}, {2, 10}};
    Array a(SafeArrayCreate(VT_I4, 3, bounds));
    ASSERT_TRUE(a);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 3u);
    for (uint32_t dim = 1; dim <= 3; ++dim) {
        EXPECT_EQ(Bound(a.get(), dim, false), bounds[dim - 1].lLbound);
        // For the second dimension this is 5 + 3 - 1 = 7.
        EXPECT_EQ(Bound(a.get(), dim, true),
                  bounds[dim - 1].lLbound + static_cast<int32_t>(bounds[dim - 1].cElements) - 1);
    }
    int32_t lower = 0;
    // Dimensions are numbered 1 to 3, so both 4 and 0 are refused.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 4, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lower), DISP_E_BADINDEX);

    // The first index varies fastest in storage.
    const auto at = [&](int32_t i, int32_t j, int32_t k) {
        // The position in storage is (i + 1) + 2 * (j - 5) + 6 * (k - 10): a step in j passes 2
        // elements, a step in k passes 2 * 3 = 6.
        const int32_t index[3] = {i, j, k};
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(a.get(), index, &p), S_OK);
        return static_cast<int32_t*>(p);
    };
    int32_t* base = static_cast<int32_t*>(a->pvData);
    EXPECT_EQ(at(-1, 5, 10), base);
    EXPECT_EQ(at(0, 5, 10), base + 1);
    EXPECT_EQ(at(-1, 6, 10), base + 2);
    EXPECT_EQ(at(-1, 5, 11), base + 6);
    // The formula gives a different number for each of the twelve elements, so a misplaced one
    // shows in its value.
    for (int32_t k = 10; k <= 11; ++k)
        for (int32_t j = 5; j <= 7; ++j)
            for (int32_t i = -1; i <= 0; ++i)
                *at(i, j, k) = i * 100 + j * 10 + k;
    // The first dimension ends at 0. Its lower bound is negative, so 1 is outside although the
    // dimension has two elements.
    const int32_t outside[3] = {1, 5, 10};
    int32_t value = 0;
    EXPECT_EQ(SafeArrayGetElement(a.get(), outside, &value), DISP_E_BADINDEX);

    // Redim moves the last dimension's bounds and keeps what stays inside them.
    const SAFEARRAYBOUND last{3, 9};
    // Elements keep their place in storage, not their index: the layer that was k = 10 is now k =
    // 9, the one that was 11 is now 10, and 11 is new.
    ASSERT_EQ(SafeArrayRedim(a.get(), &last), S_OK);
    EXPECT_EQ(Bound(a.get(), 3, false), 9);
    EXPECT_EQ(Bound(a.get(), 3, true), 11);
    EXPECT_EQ(Bound(a.get(), 2, true), 7);
    const int32_t first[3] = {0, 7, 9};
    ASSERT_EQ(SafeArrayGetElement(a.get(), first, &value), S_OK);
    // 0 * 100 + 7 * 10 + 10 = 80.
    EXPECT_EQ(value, 80);  // stored as (0, 7, 10) before
    const int32_t added[3] = {0, 7, 11};
    ASSERT_EQ(SafeArrayGetElement(a.get(), added, &value), S_OK);
    // The third layer is zeroed. The 81 once stored at (0, 7, 11) now lies at (0, 7, 10).
    EXPECT_EQ(value, 0);
}

TEST(SafeArray, ArrayByReferenceBelongsToItsOwner) {
    // A named pointer beside its owner, because the by-reference variant needs the address of a
    // SAFEARRAY* that outlives it.
    SAFEARRAY* owned = SafeArrayCreateVector(VT_BSTR, 0, 1);
    Array keeper(owned);
    const int32_t zero = 0;
    orvcom::Bstr text(u"kept");
    // For strings the BSTR itself is passed, not its address. The array stores a copy, and `text`
    // still frees its own.
    ASSERT_EQ(SafeArrayPutElement(owned, &zero, text.Get()), S_OK);

    Variant ref;
    ref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    ref.pparray = &owned;
    {
        Variant copy = ref;  // the same reference, not a copy of the array
        EXPECT_EQ(copy.vt, VT_BYREF | VT_ARRAY | VT_BSTR);
        EXPECT_EQ(copy.pparray, &owned);
    }
    Variant value;
    // Following the reference yields a value of its own, so the array is copied deeply and the
    // VT_BYREF bit is gone.
    ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
    ASSERT_EQ(value.vt, VT_ARRAY | VT_BSTR);
    EXPECT_NE(value.parray, owned);
    Variant changed;
    ASSERT_EQ(VariantChangeType(&changed, &ref, 0, VT_ARRAY | VT_BSTR), S_OK);
    EXPECT_NE(changed.parray, owned);
    // Clearing a reference must not destroy its target: `keeper` still destroys the array at the
    // end, and it is read once more below.
    ASSERT_EQ(VariantClear(&ref), S_OK);

    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(owned, &zero, &out), S_OK);  // still whole
    EXPECT_EQ(orvcom::BstrView(out), u"kept");
    SysFreeString(out);
}

// Growth by one element at a time must not reallocate at each step. Doubling from one element
// reaches 100000 in 18 changes (131072 is 2 to the 17th), so 40 leaves room for a smaller factor
// but not for growth by a fixed small amount.
TEST(SafeArray, GrowingStepByStepReservesGeometrically) {
    Array a(SafeArrayCreateVector(VT_I4, 0, 0));
    size_t reallocations = 0;
    size_t capacity = a->cbCapacity;
    for (uint32_t n = 1; n <= 100000; ++n) {
        const SAFEARRAYBOUND b{n, 0};
        ASSERT_EQ(SafeArrayRedim(a.get(), &b), S_OK);
        if (a->cbCapacity != capacity) {
            ++reallocations;
            capacity = a->cbCapacity;
        }
    }
    EXPECT_LT(reallocations, 40u);
}

TEST(SafeArray, VectorsOfStringsAndObjectsOwnTheirElements) {
    // Lower bound 1 and two elements, so the valid indexes are 1 and 2, and index 0 is refused
    // below.
    Array strings(SafeArrayCreateVector(VT_BSTR, 1, 2));
    ASSERT_TRUE(strings);
    EXPECT_EQ(Bound(strings.get(), 1, false), 1);
    EXPECT_EQ(Bound(strings.get(), 1, true), 2);
    const int32_t first = 1;
    orvcom::Bstr text(u"abc");
    ASSERT_EQ(SafeArrayPutElement(strings.get(), &first, text.Get()), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings.get(), &first, &out), S_OK);
    // GetElement gives a copy that the caller has to free.
    EXPECT_NE(out, text.Get());
    EXPECT_EQ(orvcom::BstrView(out), u"abc");
    SysFreeString(out);
    const int32_t zero = 0;
    EXPECT_EQ(SafeArrayPutElement(strings.get(), &zero, text.Get()), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings.get(), &copy), S_OK);
    Array copied(copy);
    ASSERT_EQ(SafeArrayGetElement(copied.get(), &first, &out), S_OK);
    EXPECT_EQ(orvcom::BstrView(out), u"abc");
    SysFreeString(out);

    // The count is taken while `item` is alive, so it includes the item. It must hold after Reset,
    // when the array has the last reference, and drop by one when the array goes.
    auto item = MakeItem();
    const int live = gLiveItems;
    {
        Array objects(SafeArrayCreateVector(VT_DISPATCH, 0, 1));
        ASSERT_EQ(SafeArrayPutElement(objects.get(), &zero, static_cast<IDispatch*>(item.Get())), S_OK);
        item.Reset();
        EXPECT_EQ(gLiveItems, live);  // the array holds it
    }
    EXPECT_EQ(gLiveItems, live - 1);

    // An array in a variant is copied deeply and destroyed with it.
    Variant v;
    v.vt = VT_ARRAY | VT_BSTR;
    ASSERT_EQ(SafeArrayCopy(strings.get(), &v.parray), S_OK);
    // Both variants destroy their array at the end of the test, which works because the copy has
    // one of its own.
    Variant w = v;
    EXPECT_NE(w.parray, v.parray);
    EXPECT_EQ(VariantChangeType(&w, &v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);

    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, nullptr), nullptr);
    // The element count is nearly 2 to the 64th, so the byte size overflows 64 bits. Creation has
    // to fail and not allocate a wrapped, smaller size.
    const SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
}

}  // namespace
