// Data objects of several classes looked up and read by name on eight threads at once, while the
// threads keep adding names the process has not seen: the shared name and member tables stay whole.
#include <atomic>
#include <thread>

#include "ComTestModel.h"

namespace {

using namespace comtest;

constexpr int kThreads = 8;
constexpr int kNames = 240;

// The value of attribute Xk in class c.
int32_t ValueOf(int c, int k) {
    return c * 1000 + k;
}

TEST(DataObjectThreads, NamesAreAddedAndReadOnManyThreadsAtOnce) {
    // Names of their own for every run, so that each run adds names (runs repeat in one process).
    static std::atomic<int> runs{0};
    const std::string run = std::to_string(runs.fetch_add(1));
    // Three classes with the names X0..X239 in other orders and at other places; every thread reads
    // its own objects, starting with names no other thread has asked for yet.
    using orvmem::AttributeSpec;
    std::vector<orvmem::ClassSpec> specs;
    for (int c = 0; c < 3; ++c) {
        std::vector<AttributeSpec> attributes;
        for (int i = 0; i < c; ++i)
            attributes.push_back({KXString().Format(u"LEAD%d", i), ORV::Integer});
        for (int k = 0; k < kNames; ++k) {
            const int at = c == 1 ? kNames - 1 - k : k;
            attributes.push_back(
                {KXString(orvcom::FromUtf8("X" + std::to_string(at) + "_" + run)), ORV::Integer});
        }
        specs.push_back({KXString().Format(u"K%d", c), attributes});
    }
    KXSmartPtr<orvmem::MemAdapter> adapter(new orvmem::MemAdapter(u"MemThreads"));
    KXSmartPtr<orvmem::MemConnection> connection(new orvmem::MemConnection(*adapter, u"Threads", specs));
    connection->SetLogging(false);
    for (int c = 0; c < 3; ++c) {
        auto* owner = static_cast<orvmem::MemClass*>(connection->GetClassP(KXString().Format(u"K%d", c)));
        std::vector<ORVData> row(owner->GetNbAttribute(), ORVData(-1));
        for (int k = 0; k < kNames; ++k) {
            const int at = c == 1 ? kNames - 1 - k : k;
            row[static_cast<size_t>(c + k)] = ORVData(ValueOf(c, at));
        }
        owner->Insert(row);
    }
    {
        ComPtr<IORVConnection> wrapped;
        ASSERT_EQ(CORVCOMConnection::Factory::CreateInstance({nullptr, connection.GetPtr(), nullptr, 0},
                                                             wrapped.Put()),
                  S_OK);
        ComPtr<IORVClasses> classes;
        ASSERT_EQ(wrapped->get_Classes(classes.Put()), S_OK);
        // The objects of each thread, made here.
        std::vector<std::vector<ComPtr<IDispatch>>> objects(kThreads);
        for (int c = 0; c < 3; ++c) {
            ComPtr<IORVClass> owner;
            ASSERT_EQ(classes->get_Item(Variant::I4(c + 1), owner.Put()), S_OK);
            for (int t = 0; t < kThreads; ++t) {
                ComPtr<IORVIterator> iterator;
                ASSERT_EQ(owner->GetObjects(nullptr, nullptr, 0, iterator.Put()), S_OK);
                VARIANT_BOOL more = VARIANT_FALSE;
                ASSERT_EQ(iterator->Next(&more), S_OK);
                ComPtr<IDispatch> object;
                ASSERT_EQ(iterator->get_CurrentObject(object.Put()), S_OK);
                objects[static_cast<size_t>(t)].push_back(object);
            }
        }
        const std::u16string suffix = orvcom::FromUtf8("_" + run);
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                for (int step = 0; step < kNames; ++step) {
                    const int k = (step + t * (kNames / kThreads)) % kNames;
                    const std::u16string name = u"x" + orvcom::FromUtf8(std::to_string(k)) + suffix;
                    for (int c = 0; c < 3; ++c) {
                        IDispatch* object = objects[static_cast<size_t>(t)][static_cast<size_t>(c)].Get();
                        const DISPID id = NameId(object, name.c_str());
                        Invoked read(object, id, kRead);
                        if (read.hr != S_OK || read.result.vt != VT_I4 || read.result.lVal != ValueOf(c, k))
                            wrong.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        // Every thread's names found their members: one id per name, whichever thread added it.
        for (int k = 0; k < kNames; ++k) {
            const std::u16string name = u"X" + orvcom::FromUtf8(std::to_string(k)) + suffix;
            EXPECT_EQ(NameId(objects[0][0].Get(), name.c_str()), NameId(objects[kThreads - 1][2].Get(), name.c_str()));
        }
    }
    connection->DropClasses();
}

}  // namespace
