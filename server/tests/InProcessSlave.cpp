/*
 * Creates a slave object inside the test process, initializes it against the base fixture and
 * gives tests direct access to its configuration. SetUp must succeed before the other methods are
 * used, since they go through the slave pointer.
 */
#include "InProcessSlave.h"

#include "model/ORVConnection.h"

namespace servertest {

void InProcessSlaveTest::SetUp() {
    SlaveTest::SetUp();
    // A failed ASSERT in the base's SetUp leaves only that function, so it has to be asked for
    // here.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(orvcom::CreateObject(&slave), S_OK);
    // The fixture's own reference, given back in TearDown.
    slave->AddRef();
    orvcom::ComPtr<IORVAbortObject> abort;
    ASSERT_EQ(Init(slave, true, 0, abort.Put()), S_OK) << events.Text();
}

void InProcessSlaveTest::TearDown() {
    SlaveTest::TearDown();
    if (slave) {
        slave->Release();
        slave = nullptr;
    }
}

void InProcessSlaveTest::OpenCouple(TestOwner& owner) {
    ASSERT_EQ(slave->OpenConnection(13), S_OK);
    ASSERT_EQ(slave->OpenConnection(14), S_OK);
    ServerCfg::CompInstance* source = slave->GetConfig().GetCompInstanceP(13);
    ServerCfg::CompInstance* destination = slave->GetConfig().GetCompInstanceP(14);
    // An unopened connection would be dereferenced below.
    ASSERT_TRUE(source->connection && destination->connection);
    owner.configuration = &slave->GetConfig();
    owner.sourceConnection = source->connection.GetPtr();
    owner.sourceAdapter = &source->connection->GetAdapter();
    owner.destinationConnection = destination->connection.GetPtr();
    owner.destinationAdapter = &destination->connection->GetAdapter();
}

ServerCfg::ProfileAction& InProcessSlaveTest::Profile() {
    return dynamic_cast<ServerCfg::ProfileAction&>(*slave->GetConfig().GetProfileP(kCopyProfile));
}

// Needs a first action that is a transfer; another type makes the cast throw.
ServerCfg::DataTfrAction& InProcessSlaveTest::Transfer() {
    return dynamic_cast<ServerCfg::DataTfrAction&>(*Profile().actions[0]);
}

}  // namespace servertest
