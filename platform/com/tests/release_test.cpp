// Letting go of values: a variant or array is detached from what it held before that is released,
// and values inside values are copied and released one after another, however deep they nest.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ComObject.h"
#include "SmallStack.h"

using orvcom::Variant;

namespace {

// A stack as small as the system's smaller threads have; the nesting below would need far more.
constexpr size_t kSmallStack = size_t{1} << 20;
constexpr int kDeep = 100000;

// An object that holds a value and runs `onRelease` when its last reference goes, before the value
// it holds is let go of (as a script object's terminator runs before its fields go).
class Holder final : public IUnknown {
public:
    explicit Holder(std::function<void()> onRelease = {}) : onRelease_(std::move(onRelease)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t n = --refs_;
        if (n == 0) {
            if (onRelease_)
                onRelease_();
            delete this;
        }
        return n;
    }
    Variant held;

private:
    ~Holder() = default;
    uint32_t refs_ = 1;
    std::function<void()> onRelease_;
};

// A variant that takes over the reference a new object starts with.
VARIANT ObjectValue(IUnknown* fresh) {
    VARIANT v;
    v.vt = VT_UNKNOWN;
    v.punkVal = fresh;
    return v;
}
Variant Owning(IUnknown* fresh) {
    VARIANT v = ObjectValue(fresh);
    return Variant::Adopt(v);
}

// An array of arrays `depth` levels deep, each level one element holding the next.
Variant Nested(int depth) {
    Variant v;
    for (int i = 0; i < depth; ++i) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        *static_cast<VARIANT*>(sa->pvData) = v.Detach();
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = sa;
    }
    return v;
}

int Depth(const VARIANT* v) {
    int depth = 0;
    for (; v->vt == (VT_ARRAY | VT_VARIANT); v = static_cast<const VARIANT*>(v->parray->pvData))
        ++depth;
    return depth;
}

TEST(Release, DeepNestingIsCopiedAndFreedOnASmallStack) {
    orvtest::RunOnStack(kSmallStack, [] {
        Variant nested = Nested(kDeep);
        Variant copy;
        ASSERT_EQ(VariantCopy(&copy, &nested), S_OK);
        EXPECT_EQ(Depth(&copy), kDeep);
        SAFEARRAY* again = nullptr;
        ASSERT_EQ(SafeArrayCopy(copy.parray, &again), S_OK);
        EXPECT_EQ(SafeArrayDestroy(again), S_OK);
        EXPECT_EQ(VariantClear(&nested), S_OK);
        EXPECT_EQ(VariantClear(&copy), S_OK);

        // A chain of objects each holding the next, and arrays and objects mixed.
        int released = 0;
        Variant chain;
        for (int i = 0; i < kDeep; ++i) {
            auto* h = new Holder([&released] { ++released; });
            h->held = std::move(chain);
            if (i % 2) {
                chain = Nested(1);
                *static_cast<VARIANT*>(chain.parray->pvData) = ObjectValue(h);
            } else {
                chain = Owning(h);
            }
        }
        EXPECT_EQ(VariantClear(&chain), S_OK);
        EXPECT_EQ(released, kDeep);
    });
}

// What a release runs sees the store it was released from in its new state: an emptied variant, a
// variant already holding its new value, an array with its new bounds; it may change that store
// again, and nothing is released twice.
TEST(Release, CodeThatAReleaseRunsFindsTheStoreConsistent) {
    Variant slot;
    VARTYPE seen = 0;
    slot = Owning(new Holder([&] {
        seen = slot.vt;
        slot = Variant::Str(u"set by the release");
    }));
    EXPECT_EQ(VariantClear(&slot), S_OK);
    EXPECT_EQ(seen, VT_EMPTY);
    EXPECT_EQ(orvcom::BstrView(slot.bstrVal), u"set by the release");

    slot = Owning(new Holder([&] {
        seen = slot.vt;
        slot.Clear();  // the new value, released once, here
    }));
    Variant fresh = Variant::Str(u"new");
    EXPECT_EQ(VariantCopy(&slot, &fresh), S_OK);
    EXPECT_EQ(seen, VT_BSTR);
    EXPECT_EQ(slot.vt, VT_EMPTY);

    Variant array = Nested(1);
    const SAFEARRAYBOUND three{3, 0};
    ASSERT_EQ(SafeArrayRedim(array.parray, &three), S_OK);
    int32_t upperSeen = 0;
    static_cast<VARIANT*>(array.parray->pvData)[2] = ObjectValue(new Holder([&] {
        SafeArrayGetUBound(array.parray, 1, &upperSeen);
        array.Clear();  // the array itself goes while it is being shrunk
    }));
    const SAFEARRAYBOUND one{1, 0};
    EXPECT_EQ(SafeArrayRedim(array.parray, &one), S_OK);
    EXPECT_EQ(upperSeen, 0);
    EXPECT_EQ(array.vt, VT_EMPTY);
}

// Inside a release, what is let go of waits for the outer release to finish, unless the code runs
// in an ImmediateReleases scope (as a script's terminator does).
TEST(Release, ImmediateReleasesLetGoAtOnceInsideARelease) {
    std::vector<std::string> order;
    Variant outer = Owning(new Holder([&] {
        Variant inner = Owning(new Holder([&] { order.push_back("inner"); }));
        {
            orvcom::ImmediateReleases now;
            Variant first = Owning(new Holder([&] { order.push_back("first"); }));
            first.Clear();
            order.push_back("after first");
        }
        inner.Clear();
        order.push_back("after inner");
    }));
    outer.Clear();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "after first", "after inner", "inner"}));
}

TEST(Release, AnUpperBoundThatIsNoLongIsRefused) {
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, INT32_MIN, 0);
    SAFEARRAY* high = SafeArrayCreateVector(VT_I4, INT32_MAX, 2);
    SAFEARRAY* full = SafeArrayCreateVector(VT_I4, INT32_MAX, 1);
    int32_t upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), DISP_E_OVERFLOW);
    EXPECT_EQ(SafeArrayGetUBound(high, 1, &upper), DISP_E_OVERFLOW);
    EXPECT_EQ(SafeArrayGetUBound(full, 1, &upper), S_OK);
    EXPECT_EQ(upper, INT32_MAX);
    for (SAFEARRAY* sa : {empty, high, full})
        SafeArrayDestroy(sa);
}

}  // namespace
