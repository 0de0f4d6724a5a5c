// A main object on a repository of the fixture, with its configuration adopted, and event sinks that
// record what the main fires.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ComDispatch.h"
#include "ORVServerLib.h"
#include "RepositoryFixture.h"
#include "ServerMain/ORVServerMain.h"

namespace servertest {

// What the sinks received, in the order of the calls: "v1 <id> <type> <text>" and "v2 ...".
class EventLog {
public:
    void Add(std::string line) {
        const std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::vector<std::string> Lines() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }
    // Whether a line holding `text` arrives within a minute.
    bool WaitFor(const std::string& text) {
        return WaitUntil([&](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    // Whether the lines received come to satisfy `done` within a minute.
    template <class Predicate>
    bool WaitUntil(Predicate done) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::minutes(1), [&] { return done(lines_); });
    }
    // Everything received, one line each.
    std::string Text() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

template <class Events>
class EventSink : public orvcom::ObjectRoot, public orvcom::DispatchImpl<Events> {
public:
    EventSink(EventLog& log, const char* tag, HRESULT answer = S_OK) : log_(log), tag_(tag), answer_(answer) {}
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<Events>(this, riid, ppv);
    }
    HRESULT OnOutput(int32_t id, int32_t type, BSTR text) override {
        log_.Add(std::string(tag_) + " " + std::to_string(id) + " " + std::to_string(type) + " " +
                 orvcom::ToUtf8(orvcom::BstrView(text)));
        return answer_;
    }
    HRESULT OnAsyncExecTerminated(VARIANT_BOOL, int32_t, BSTR) { return S_OK; }

private:
    EventLog& log_;
    const char* tag_;
    HRESULT answer_;
};

// Loads the configuration of the repository and has the main adopt it.
ORVStatus Adopt(ORVServerMain& main, ORVConnection& repository);

class MainTest : public RepositoryTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Connects a sink to the main's connection point of its interface; answers the cookie.
    uint32_t Advise(IUnknown* sink, const IID& iid);
    void Unadvise(uint32_t cookie, const IID& iid);
    std::string Sql(const std::u16string& sql) { return repository->Scalar(sql); }

    orvcom::Object<ORVServerMain>* main = nullptr;
    EventLog events;
};

std::u16string Decimal(int64_t value);

}  // namespace servertest
