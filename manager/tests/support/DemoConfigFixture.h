// The fixture of the configurator's editors: the demo's configuration on a fresh SQLite or PostgreSQL
// repository, the user's stores empty, the schema counters in place, and the window under test,
// which goes before the counters it draws from.
//
//   class ProfileOnRepository : public managertest::OnDemoConfiguration<TConfigMainFRM> { ... };
#pragma once

#include <memory>

#include "DMSequence.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"

namespace managertest {

template <typename Window>
class OnDemoConfiguration : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        ClearStores();
        repository->LoadDemo();
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), repository->Dialect(), [](int32_t) {});
        sequence->EnsureSchemaParams();
    }
    void TearDown() override {
        window.reset();
        sequence.reset();
        ClearStores();
        OnRepository::TearDown();
    }

    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<Window> window;
};

}  // namespace managertest
