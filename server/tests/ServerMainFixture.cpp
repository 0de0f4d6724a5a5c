/*
 * Gives a test a running main object on its own repository and connects event sinks to it. The
 * repository is made first, then the main, then the configuration is loaded and adopted; teardown
 * releases the main before the repository whose connection it was given. Reserved ids are
 * forgotten on both sides, so none carries over between tests.
 */
#include "ServerMainFixture.h"

#include "KXBinaryStream.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "engine/ORVAdapter.h"

namespace servertest {

std::string EventLog::Text() const {
    std::string text;
    for (const std::string& line : Lines()) {
        text += line + "\n";
    }
    return text;
}

std::u16string Decimal(int64_t value) {
    return orvado::FromUtf8(std::to_string(value));
}

ORVStatus Adopt(ORVServerMain& main, ORVConnection& repository) {
    auto config = std::make_unique<ServerCfg::Cfg>();
    config->connection = &repository;
    config->stream = new KXBinaryStream(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    const ORVStatus loaded = config->LoadConfiguration();
    if (!loaded.IsOk()) {
        // The stream is a raw pointer, and no main takes over a configuration that failed to load.
        delete config->stream;
        return loaded;
    }
    return main.AdoptConfiguration(KXSmartPtr<ORVConnection>(&repository), std::move(config));
}

void MainTest::SetUp() {
    RepositoryTest::SetUp();
    ForgetReservedIds();
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    // The fixture's own reference, given back in TearDown.
    main->AddRef();
    const ORVStatus adopted = Adopt(*main, repository->Connection());
    ASSERT_TRUE(adopted.IsOk()) << TextOf(adopted);
}

void MainTest::TearDown() {
    // TearDown also runs after a fatal failure in SetUp, when there may be no main.
    if (main) {
        main->Release();
        main = nullptr;
    }
    ForgetReservedIds();
    RepositoryTest::TearDown();
}

uint32_t MainTest::Advise(IUnknown* sink, const IID& iid) {
    orvcom::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(main->FindConnectionPoint(iid, point.Put()), S_OK);
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
}

void MainTest::Unadvise(uint32_t cookie, const IID& iid) {
    orvcom::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(main->FindConnectionPoint(iid, point.Put()), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

}  // namespace servertest
