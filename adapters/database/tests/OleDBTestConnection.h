// The adapter's connections to the tests' databases, and the SQL texts they send.
#pragma once

#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "OleDBAdapter.h"
#include "OleDBModel.h"

namespace oledbtest {

// An adapter for one test; the connections hold references on it.
struct AdapterRef {
    orvoledb::OleDBAdapter* adapter = new orvoledb::OleDBAdapter;
    AdapterRef() { adapter->AddRef(); }
    ~AdapterRef() { adapter->Release(); }
    AdapterRef(const AdapterRef&) = delete;
    AdapterRef& operator=(const AdapterRef&) = delete;
};

// SQLite through the text form of the connect properties, PostgreSQL through a collection.
inline KXSmartPtr<orvoledb::OleDBConnection> Connect(orvoledb::OleDBAdapter& adapter,
                                                     const adotest::TestDatabase& db,
                                                     const KXString& name = u"c") {
    if (db.User().empty()) {
        return static_cast<orvoledb::OleDBConnection*>(adapter.vNewConnection(
            name, u"/Provider:Other /ConnectionString:" + KXString(db.ConnectionString())));
    }
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    given->Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    given->Add(ORVProperty(u"User", ORVData(KXString(db.User())), 3));
    given->Add(ORVProperty(u"Password", ORVData(KXString(db.Password())), 3));
    given->Add(ORVProperty(u"ConnectionString", ORVData(KXString(db.ConnectionString())), 3));
    return static_cast<orvoledb::OleDBConnection*>(adapter.vNewConnection(name, *given));
}

// The SQL texts sent through the data-access layer while it lives.
class SqlCapture {
public:
    SqlCapture() {
        previous_ = orvado::SetSqlRecorder([this](std::u16string_view sql) { texts.emplace_back(sql); });
    }
    ~SqlCapture() { orvado::SetSqlRecorder(previous_); }
    SqlCapture(const SqlCapture&) = delete;
    SqlCapture& operator=(const SqlCapture&) = delete;

    std::vector<std::u16string> texts;

private:
    orvado::SqlRecorder previous_;
};

inline std::string U8(const KXString& text) {
    return orvado::ToUtf8(static_cast<std::u16string>(text));
}
inline std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace oledbtest
