// The object factories: creators by type id, replaced and removed at run time, and proxies that
// follow them.
#include <gtest/gtest.h>

#include "KXObjectFactory.h"

namespace {

// The type id carries the kind as 1000 + kind, so KindOf can tell through the interface alone
// which creator made an object.
class Made : public KXCountedImpl<KXObjectI> {
public:
    explicit Made(int kind) : kind_(kind) {}
    int GetIUID() const override { return 1000 + kind_; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override {
        // The method is const but has to hand out a pointer that isn't, hence the cast.
        return id == GetIUID() ? const_cast<Made*>(this) : nullptr;
    }

private:
    int kind_;
};

KXObjectI* MakeFirst() {
    return new Made(1);
}
KXObjectI* MakeSecond() {
    return new Made(2);
}

// The kind of what the factory made, 0 for null; the object is deleted.
int KindOf(KXObjectI* made) {
    // The result is computed before hold goes out of scope, so the object still exists when it is
    // asked for its id.
    KXSmartPtr<KXObjectI> hold(made);
    return made ? made->GetIUID() - 1000 : 0;
}

// The tests share one static factory, so they register under kType, kType + 1 and kType + 2 to
// stay out of each other's way.
constexpr int32_t kType = 4711;

}  // namespace

TEST(KXCppObjectFactory, CreatorsAreRegisteredReplacedAndRemoved) {
    KXCppObjectFactory::UseFactory();
    EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(kType)), 0);
    KXCppObjectFactory::RegisterCreator(kType, MakeFirst);
    EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(kType)), 1);
    // Registering a type id again replaces its creator; it neither fails nor adds a second one.
    KXCppObjectFactory::RegisterCreator(kType, MakeSecond);
    EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(kType)), 2);
    KXCppObjectFactory::UnregisterCreator(kType, MakeFirst);  // the creator is not compared
    EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(kType)), 0);
    KXCppObjectFactory::FreeFactory();
}

TEST(KXCppObjectFactory, ProxiesFollowTheirTypesCreator) {
    KXCppObjectFactory::UseFactory();
    {
        // This proxy exists before its type has a creator, and late is made after. Both have to
        // follow later registrations.
        KXCppObjectGenericCreatorProxy early(kType + 1);
        EXPECT_EQ(KindOf(early.CreateObject()), 0);
        KXCppObjectFactory::RegisterCreator(kType + 1, MakeFirst);
        KXCppObjectGenericCreatorProxy late(kType + 1);
        EXPECT_EQ(KindOf(early.CreateObject()), 1);
        EXPECT_EQ(KindOf(late.CreateObject()), 1);
        KXCppObjectFactory::RegisterCreator(kType + 1, MakeSecond);
        EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(early)), 2);
        EXPECT_EQ(KindOf(late.CreateObject()), 2);
        KXCppObjectFactory::UnregisterProxy(kType + 1, &late);
        KXCppObjectFactory::UnregisterProxy(kType + 1, &late);  // not in the list any more: no harm
        // Taking late off the list also cleared its creator, so it makes nothing even though the
        // type still has one.
        EXPECT_EQ(KindOf(late.CreateObject()), 0);
        KXCppObjectFactory::UnregisterCreator(kType + 1, nullptr);
        EXPECT_EQ(KindOf(early.CreateObject()), 0);
        // Removing the creator emptied early but left it on the list, so this registration reaches
        // it again.
        KXCppObjectFactory::RegisterCreator(kType + 1, MakeFirst);
        EXPECT_EQ(KindOf(early.CreateObject()), 1);
        EXPECT_EQ(KindOf(late.CreateObject()), 0);  // unregistered proxies are left alone
    }
    KXCppObjectFactory::UnregisterCreator(kType + 1, nullptr);
    KXCppObjectFactory::FreeFactory();
}

// The factory the library holds stays usable; another user's last FreeFactory ends only its use.
TEST(KXCppObjectFactory, TheLibraryKeepsTheFactoryInUse) {
    KXCppObjectFactory::UseFactory();
    KXCppObjectFactory::FreeFactory();
    KXCppObjectFactory::RegisterCreator(kType + 2, MakeFirst);
    EXPECT_EQ(KindOf(KXCppObjectFactory::CreateObject(kType + 2)), 1);
    KXCppObjectFactory::UnregisterCreator(kType + 2, nullptr);
}

namespace {

// Doesn't count references: the first Release deletes it, and the private destructor keeps others
// from doing so. The wrapped object isn't owned.
struct Flyweight final : IUnknown {
    explicit Flyweight(KXObjectI* wrapped) : object(wrapped) {}
    // COM expects the out pointer to be null when the call fails.
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override {
        delete this;
        return 0;
    }
    KXObjectI* object;

private:
    ~Flyweight() = default;
};

IUnknown* Wrap(KXObjectI* object) {
    return new Flyweight(object);
}

}  // namespace

TEST(KXComFlyweightFactory, WrapsTheObjectItIsGiven) {
    KXComFlyweightFactory::UseFactory();
    // Lives on the stack, which works because the flyweight neither counts nor deletes what it
    // wraps.
    Made object(7);
    KXComFlyweightGenericCreatorProxy proxy(kType);
    // Without a creator for the type the result is null, although a proxy for it already exists.
    EXPECT_EQ(KXComFlyweightFactory::CreateFlyweight(kType, &object), nullptr);
    KXComFlyweightFactory::RegisterCreator(kType, Wrap);
    // Tries both ways to the creator, the type id and the proxy made before the registration.
    for (IUnknown* made : {KXComFlyweightFactory::CreateFlyweight(kType, &object),
                           KXComFlyweightFactory::CreateFlyweight(proxy, &object)}) {
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(static_cast<Flyweight*>(made)->object, &object);
        made->Release();
    }
    KXComFlyweightFactory::UnregisterCreator(kType, Wrap);
    KXComFlyweightFactory::FreeFactory();
}
