// The fixture of the tests that drive a main window with its own orv-server: the shop demo made as
// run-demo.sh makes it, the login values of "administrator" with full rights, and the main window
// started on it; at the end the window goes first and its server must end with it.
//
//   class ProfileOnDemoServer : public managertest::OnDemoMainWindow { ... };
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <memory>

#include "DMSequence.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMMain.h"
#include "LoginTestSupport.h"
#include "ServerChildren.h"
#include "UNTLoginValues.h"
#include "ORVManagerDialect.h"
#include "UNTServerLib.h"

namespace managertest {

class OnDemoMainWindow : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        ClearStores();
        demo = std::make_unique<DemoRepository>(GetParam());
        LoginValues() = MakeLoginValues(demo->Provider(), demo->UserConnectionString());
        connection = demo->Connect();
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
        main = std::make_unique<TMainFRM>(connection, demo->Provider(), QStringLiteral("Demo"), *sequence);
        main->SetAccessLevel(1);
        main->SetLoginName(QStringLiteral("administrator"));
        main->SetManagerArguments({});
        ASSERT_EQ(main->Start(), TMainFRM::StartResult::Started);
        ASSERT_NE(main->ServerManager(), nullptr);
        ASSERT_TRUE(main->ServerManager()->HasServer());
    }
    void TearDown() override {
        main.reset();
        // The server ends after its last writes to the demo's files.
        EXPECT_TRUE(Within(30, [] { return ServerChildren().empty(); }));
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        ::ClearLoginValues();
        ClearStores();
    }

    std::unique_ptr<DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
};

}  // namespace managertest
