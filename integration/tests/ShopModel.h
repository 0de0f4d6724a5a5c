// A small shop over the in-memory adapter for the model's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KXStringStream.h"
#include "MemAdapter.h"

namespace shop {

using namespace orvmem;

// Describes classes of different shapes: Customer has a key of two fields, Measure a
// floating-point key, Order a field made of Line entries, and Line alone has no key. Special
// repeats the fields and the key of Customer and names that class in its fifth entry.
inline std::vector<ClassSpec> Classes() {
    return {
        {u"Company",
         {{u"Id", ORV::Integer, 4}, {u"Name", ORV::String, 200}, {u"Kind", ORV::ValueList, 0, 0, {{u"Customer", 1}, {u"Supplier", 2}}}},
         {{u"PK", {u"Id"}}}},
        {u"Customer",
         {{u"Company", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}, {u"Rate", ORV::Float}},
         {{u"PK", {u"Company", u"Code"}}},
         {{u"Company", {u"Company"}, u"Company", 0}}},
        {u"Special",
         {{u"Company", ORV::Integer}, {u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}, {u"Rate", ORV::Float}},
         {{u"PK", {u"Company", u"Code"}}},
         {},
         u"Customer"},
        {u"Client", {{u"Code", ORV::String, 10}, {u"Name", ORV::String, 40}, {u"Rate", ORV::Float}}, {{u"PK", {u"Code"}}}},
        {u"Order", {{u"Lines", ORV::ORVVector, 0, 0, {}, u"Line"}, {u"Number", ORV::Integer}}, {{u"PK", {u"Number"}}}},
        {u"Line", {{u"Number", ORV::Integer}, {u"Text", ORV::String, 20}}},
        {u"Measure", {{u"Value", ORV::Float}, {u"Label", ORV::String}}, {{u"PK", {u"Value"}}}},
        {u"Archive", {{u"Id", ORV::Integer}}, {{u"PK", {u"Id"}}}, {}, {}, false, false, false},
        {u"Plain", {{u"Id", ORV::Integer}}, {{u"PK", {u"Id"}}}, {}, {}, true, true, false},
    };
}

// Gives each test a new adapter and a new connection with the full set of classes, so that nothing
// a test changes in them reaches the next one.
class Shop : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<MemAdapter>(new MemAdapter(u"Mem"));
        // The connection is built on the adapter, which therefore has to exist first.
        connection_ = KXSmartPtr<MemConnection>(new MemConnection(*adapter_, u"Shop", Classes()));
    }
    void TearDown() override {
        connection_->DropClasses();
        ORVAdapter::gGetError(true);
    }

    // The name must be one the connection knows, because the pointer is dereferenced and cast
    // without a check.
    MemClass& Class(const char16_t* name) { return static_cast<MemClass&>(*connection_->GetClassP(name)); }
    MemConnection& Connection() { return *connection_; }
    // The log lines that begin with the prefix.
    std::vector<std::string> Logged(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : connection_->Log()) {
            // Searching backwards from position 0 can match only at the start of the line, so a
            // prefix found further in does not count.
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before the connection and so destroyed after it.
    KXSmartPtr<MemAdapter> adapter_;
    KXSmartPtr<MemConnection> connection_;
};

template <class Printable>
std::string TextOf(const Printable& printable) {
    KXStringStream stream;
    stream << printable;
    // Flushed first, so that the text taken from the stream is complete.
    stream.flush();
    return stream.GetStr().AsUTF8();
}

}  // namespace shop
