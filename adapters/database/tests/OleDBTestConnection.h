// The adapter's connections to the tests' databases, and the SQL texts they send.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "OleDBAdapter.h"
#include "OleDBModel.h"
#include "engine/ORVMatch.h"
#include "status/ORVStatus.h"

namespace oledbtest {

// The key of the target fed by the source attribute of the same name, as the server's class couples
// feed it; the automatic matching adds every other attribute.
class KeyByName : public ORVMatchContainerUE {
public:
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
        const ORVKey& key = builder.GetTarget().GetKey(0);
        for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
            const KXString name = key.GetAttribute(i).GetName();
            status.Add(
                builder.Match(name, key.GetName() + u"." + name, ORVMatch::Matched, 3, ORVMatch::Sync));
        }
    }
};

// An adapter for one test; the connections hold references on it.
struct AdapterRef {
    orvoledb::OleDBAdapter* adapter = new orvoledb::OleDBAdapter;
    AdapterRef() { adapter->AddRef(); }
    ~AdapterRef() { adapter->Release(); }
    AdapterRef(const AdapterRef&) = delete;
    AdapterRef& operator=(const AdapterRef&) = delete;
};

// SQLite through the text form of the connect properties, PostgreSQL through a collection; with the
// database's connection string unless another is given.
inline KXSmartPtr<orvoledb::OleDBConnection> Connect(orvoledb::OleDBAdapter& adapter,
                                                     const adotest::TestDatabase& db,
                                                     const KXString& name = u"c",
                                                     const std::u16string& connectionString = {}) {
    const KXString string(connectionString.empty() ? db.ConnectionString() : connectionString);
    if (db.User().empty()) {
        return static_cast<orvoledb::OleDBConnection*>(
            adapter.vNewConnection(name, u"/Provider:Other /ConnectionString:" + string));
    }
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    given->Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    given->Add(ORVProperty(u"User", ORVData(KXString(db.User())), 3));
    given->Add(ORVProperty(u"Password", ORVData(KXString(db.Password())), 3));
    given->Add(ORVProperty(u"ConnectionString", ORVData(string), 3));
    return static_cast<orvoledb::OleDBConnection*>(adapter.vNewConnection(name, *given));
}

// Two tables, a view, a two-column unique index and a single-column foreign key.
inline void CreateCustomersAndOrders(orvado::Connection& db) {
    db.Execute(
        u"create table CUSTOMER (ID integer not null primary key, COMPANY integer not null, "
        u"CODE varchar(20) not null)");
    db.Execute(u"create unique index CUSTOMER_CODE on CUSTOMER (CODE, COMPANY)");
    db.Execute(
        u"create table ORDERS (ORDERNO integer not null primary key, CUSTID integer references "
        u"CUSTOMER(ID))");
    db.Execute(u"create view CUSTOMERCODES as select ID, CODE from CUSTOMER");
}

// The SQL texts sent through the data-access layer while it lives, as UTF-8. Look-ups read ahead send
// theirs from a worker thread: `texts` is read once the work is done.
class SqlCapture {
public:
    SqlCapture() {
        previous_ = orvado::SetSqlRecorder([this](std::u16string_view sql) {
            const std::lock_guard<std::mutex> lock(mutex_);
            texts.push_back(orvado::ToUtf8(sql));
        });
    }
    ~SqlCapture() { orvado::SetSqlRecorder(previous_); }
    SqlCapture(const SqlCapture&) = delete;
    SqlCapture& operator=(const SqlCapture&) = delete;

    std::vector<std::string> texts;

private:
    std::mutex mutex_;
    orvado::SqlRecorder previous_;
};

inline std::string U8(const KXString& text) {
    return orvado::ToUtf8(static_cast<std::u16string>(text));
}
inline std::string TextOf(const ORVStatus& status) {
    return U8(ORVStatusText(status));
}
inline std::string Upper(std::string text) {
    // ASCII is enough: the names and statements compared are.
    for (char& c : text) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A test on each database with the adapter's connection to it, opened by Open and closed at the end;
// the accumulated error is cleared before and after.
class AdapterTest : public adotest::BothDatabases {
protected:
    void SetUp() override {
        adotest::BothDatabases::SetUp();
        ORVAdapter::gGetError(true);
    }
    void TearDown() override {
        if (c) {
            c->Close();
        }
        c = nullptr;
        ORVAdapter::gGetError(true);
        adotest::BothDatabases::TearDown();
    }
    // Connects and answers the table's class (null when there is none).
    ORVClass* Open(const char16_t* table) {
        c = Connect(*ref.adapter, *db);
        EXPECT_TRUE(c->IsValid()) << TextOf(ORVAdapter::gGetError(true));
        return c->GetClassP(table);
    }

    AdapterRef ref;
    KXSmartPtr<orvoledb::OleDBConnection> c;
};

}  // namespace oledbtest
