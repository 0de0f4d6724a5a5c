// The meta information of a component instance: classes, attributes, foreign keys, write keys and
// services as the builder reads them from a connection, the VARIANT they cross the interface in, and
// the configuration held while another thread reloads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <thread>

#include "ComObject.h"
#include "KXException.h"
#include "MemAdapter.h"
#include "ORVServer/ORVServerMessage.h"
#include "ORVServerMetaInfo.h"
#include "OleAuto.h"
#include "RepositoryFixture.h"
#include "RpcWire.h"
#include "ServerMain/ORVMetaInformation.h"
#include "com/ORVComInterfaces.h"
#include "engine/ORVAdapter.h"
#include "message/ORVLibMessage.h"

// Readable failures: the structures as the texts a reader compares.
void PrintTo(const ORVWriteKeyInfo& node, std::ostream* out) {
    *out << "{" << orvcom::ToUtf8(node.Title) << " | " << orvcom::ToUtf8(node.Name) << " | "
         << orvcom::ToUtf8(node.Type) << " | " << node.ParentIndex << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints, here the global one. Moved into the unnamed namespace below it would no
// longer be found, and a failed comparison would print raw bytes.
void PrintTo(const ORVAttributeInfo& attribute, std::ostream* out) {
    *out << "{" << orvcom::ToUtf8(attribute.Name) << " | " << orvcom::ToUtf8(attribute.Type) << " | "
         << attribute.Access << " | " << orvcom::ToUtf8(attribute.VectorClass) << "}";
}

namespace {

using servertest::Numbers;
using servertest::TextOf;

// ---- A connection whose classes and services a test chooses ---------------------------------------

struct ServiceSpec {
    KXString name;
    bool asynchronous = false;
    std::vector<ORVParameter> parameters = {};
};

// The tests fill this by position: classes, services, hook. An empty third brace leaves the
// function empty, and vListService then skips the call.
struct Shape {
    std::vector<orvmem::ClassSpec> classes;
    std::vector<ServiceSpec> services;
    // Runs when the services are listed: a test throws from here.
    std::function<void(ORVConnection&)> onListServices;
};

// Lists every declared class (the in-memory connection lists only those made so far) and the
// declared services.
class MetaConnection : public orvmem::MemConnection {
public:
    // The base gets the class specs to build its in-memory classes from, while shape_ keeps a copy
    // of the whole shape. A later change of the adapter's shape therefore does not reach a
    // connection that is already made.
    MetaConnection(orvmem::MemAdapter& adapter, const KXString& name, const Shape& shape,
                   const ORVPropertyCollection& properties)
        : MemConnection(adapter, name, shape.classes, properties), shape_(shape) {}

    // As a database connection: no longer valid once closed.
    bool vIsValid() const override { return !closed_; }
    // The flag is set before the base runs, so vIsValid answers false from here on whatever status
    // the base's disconnect returns.
    ORVStatus vDisconnect() override {
        closed_ = true;
        return MemConnection::vDisconnect();
    }

    using MemConnection::vGetClassList;
    // Names are appended, not replaced, and a scope without the cMainClass bit adds nothing. Views
    // and internal classes are listed here as well; telling them apart is left to the code under
    // test.
    ORVStatus vGetClassList(std::vector<KXString>& names, int32_t scope) const override {
        if ((scope & ORV::cMainClass) != 0) {
            for (const orvmem::ClassSpec& spec : shape_.classes) {
                names.push_back(spec.name);
            }
        }
        return ORVStatus();
    }
    // The hook runs before the first name is added, so a throw from it leaves the list as it came
    // in. The const_cast is there because this method is const while the hook takes a mutable
    // connection, which ORVCommFailureException is built from.
    ORVStatus vListService(std::vector<KXString>& names) const override {
        if (shape_.onListServices) {
            shape_.onListServices(const_cast<MetaConnection&>(*this));
        }
        for (const ServiceSpec& service : shape_.services) {
            names.push_back(service.name);
        }
        return ORVStatus();
    }
    // The name must match exactly. An unknown name leaves both out parameters untouched and still
    // returns a default status, so the caller cannot tell it from a service without parameters.
    ORVStatus vGetServiceInfo(const KXString& name, bool& asynchronous,
                              ORVParameterCollection& defaults) const override {
        for (const ServiceSpec& service : shape_.services) {
            if (service.name == name) {
                asynchronous = service.asynchronous;
                for (const ORVParameter& parameter : service.parameters) {
                    defaults.Add(parameter);
                }
            }
        }
        return ORVStatus();
    }

private:
    Shape shape_;
    bool closed_ = false;
};

// The adapter "META", registered while it lives.
class MetaAdapter : public orvmem::MemAdapter {
public:
    // The name has to equal the ADAPTERNAME that kMetaRows writes for the component type 'Meta',
    // because that is how the instance "Shop" comes to this adapter.
    MetaAdapter() : MemAdapter(u"META") {}
    // Read each time a connection is made, so a test assigns it before it calls the builder.
    Shape shape;

protected:
    ORVConnection* vNewConnection(const KXString& name, const ORVPropertyCollection& properties) override {
        return new MetaConnection(*this, name, shape, properties);
    }
};

// The fixture's repository with a component type of the adapter "META" and its instance "Shop" (30);
// instance 12 "Plant" is of an adapter that does not exist.
const std::vector<std::u16string> kMetaRows = {
    u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (3, 'Meta', 'META')",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (30, 3, 'Shop', NULL)",
};

// ASCII names in upper case: PostgreSQL answers its catalogue's names in lower case.
std::string Upper(const std::u16string& name) {
    std::string upper = orvcom::ToUtf8(name);
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char of a multi-byte UTF-8 sequence can have.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// The configuration keeps a bare pointer to the repository's connection, so the repository must
// outlive what is returned. A failed load is recorded as a test failure, but the object is handed
// back all the same, since EXPECT does not leave the function.
KXSmartPtr<ServerCfg::Cfg> Load(servertest::Repository& repository) {
    KXSmartPtr<ServerCfg::Cfg> configuration = new ServerCfg::Cfg;
    configuration->connection = &repository.Connection();
    const ORVStatus status = configuration->LoadConfiguration();
    EXPECT_FALSE(status.IsError()) << TextOf(status);
    return configuration;
}

// Customer and Order refer to each other's keys; Order's customer reference is writable and foreign.
orvmem::ClassSpec Customer() {
    return {u"Customer", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}};
}
orvmem::ClassSpec Order() {
    orvmem::ClassSpec order{
        u"Order",
        {{u"Id", ORV::Integer}, {u"CustomerId", ORV::Integer}, {u"Lines", ORV::ORVVector, 0, 0, {}, u"Line"}},
        {{u"PK", {u"Id"}}},
        {{u"FK_Customer", {u"CustomerId"}, u"Customer", 0}}};
    // This is what the attribute test expects back as cOrderBySupport in the class's Capability.
    order.orderBy = true;
    return order;
}
// A class with an attribute but no key, for the case where the write key list must come out empty.
// Order's vector attribute "Lines" names it as its element class.
orvmem::ClassSpec Line() {
    orvmem::ClassSpec line{u"Line", {{u"No", ORV::Integer}}};
    line.abstract = true;
    // Internal classes are dropped from the result, and the attribute test reads Line at index 2
    // of the class list.
    line.internal = false;
    return line;
}

// The shape a test hands to Build goes to the adapter, the builder opens instance 30 through that
// adapter, and the new MetaConnection answers from its own copy of the shape. The result thus
// depends on the shape alone, while the repository supplies the component type and the instance.
class MetaInformation : public ::testing::Test {
protected:
    void SetUp() override {
        // Pending adapter errors are reached without an object, so they can outlast a test. They
        // are taken out here and again in TearDown, because the builder adds what is pending to
        // the status of a failed open.
        ORVAdapter::gGetError(true);
        repository = std::make_unique<servertest::Repository>(adotest::Db::SQLite);
        // The rows must be in place before Load, which reads the component types and instances
        // from the repository; instance 30 would otherwise be unknown to the builder.
        repository->Execute(kMetaRows);
        adapter = new MetaAdapter;
        configuration = Load(*repository);
    }
    void TearDown() override {
        // The configuration points at the repository's connection, so it is let go before the
        // repository is destroyed.
        configuration = nullptr;
        adapter = nullptr;
        repository.reset();
        ORVAdapter::gGetError(true);
    }

    // Without a status pointer the build has to be Ok, not merely free of errors. With one,
    // nothing is checked here and the caller judges the status, as the lost connection test does.
    ORVMetaInfo Build(const Shape& shape, ORVStatus* status = nullptr) {
        adapter->shape = shape;
        ORVMetaInfo info;
        const ORVStatus built = BuildMetaInformation(configuration, 30, info);
        if (status) {
            *status = built;
        } else {
            EXPECT_TRUE(built.IsOk()) << TextOf(built);
        }
        return info;
    }
    // A missing class array and an empty one both give an empty list here, so tests that care
    // about the difference look at ClassesInfo itself.
    std::vector<std::u16string> ClassNames(const ORVMetaInfo& info) {
        std::vector<std::u16string> names;
        for (const ORVClassInfo& item : info.ClassesInfo.value_or(std::vector<ORVClassInfo>())) {
            names.push_back(item.Name);
        }
        return names;
    }

    // Members are destroyed in reverse order of declaration: configuration, adapter, repository.
    // That is the order TearDown uses too, so keep the repository first.
    std::unique_ptr<servertest::Repository> repository;
    KXSmartPtr<MetaAdapter> adapter;
    KXSmartPtr<ServerCfg::Cfg> configuration;
};

TEST_F(MetaInformation, ClassesInNameOrderWithoutInternalOnes) {
    orvmem::ClassSpec b{u"B", {{u"X", ORV::Integer}}};
    orvmem::ClassSpec a{u"a", {{u"X", ORV::Integer}}};
    a.internal = true;
    orvmem::ClassSpec c{u"C", {{u"X", ORV::Integer}}};
    // The view flag changes the Type that is reported, not whether the class is shown; compare
    // "a", which its internal flag removes.
    c.view = true;
    const ORVMetaInfo info = Build({{b, a, c}, {}, {}});
    EXPECT_EQ(ClassNames(info), (std::vector<std::u16string>{u"B", u"C"}));
    EXPECT_EQ(info.ClassesInfo->at(0).Type, ORVClassInfo::cMainClass);
    EXPECT_EQ(info.ClassesInfo->at(1).Type, ORVClassInfo::cView);

    // Listed, none shown: the array is there and empty. Nothing listed: no array.
    EXPECT_EQ(Build({{a}, {}, {}}).ClassesInfo, std::vector<ORVClassInfo>());
    EXPECT_FALSE(Build({}).ClassesInfo.has_value());
    // The connection was closed after each call.
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"Meta.Shop"), nullptr);
}

TEST_F(MetaInformation, ClassAttributesForeignKeysAndWriteKeys) {
    orvmem::ClassSpec bare{u"Bare", {}};
    // Passed as Order, Customer, Line, Bare and returned sorted by name, so the indexes 0, 2 and 3
    // below stand for Bare, Line and Order.
    const ORVMetaInfo info = Build({{Order(), Customer(), Line(), bare}, {}, {}});
    ASSERT_EQ(ClassNames(info), (std::vector<std::u16string>{u"Bare", u"Customer", u"Line", u"Order"}));
    const ORVClassInfo& bareInfo = info.ClassesInfo->at(0);
    const ORVClassInfo& line = info.ClassesInfo->at(2);
    const ORVClassInfo& order = info.ClassesInfo->at(3);

    // No attributes: none listed. Attributes without keys: the tree starts with its attributes group,
    // so there is no write key.
    EXPECT_TRUE(bareInfo.AttributesInfo.empty());
    EXPECT_TRUE(line.WriteKeysInfo.empty());
    EXPECT_TRUE(line.Abstract);
    EXPECT_FALSE(order.Abstract);

    EXPECT_EQ(order.Level, 0);
    EXPECT_EQ(order.Access, ORVAttributeInfo::cAttrRead | ORVAttributeInfo::cAttrWrite);
    EXPECT_EQ(order.Capability, ORVClassInfo::cOrderBySupport | ORVClassInfo::cFilterSupport);
    // The customer reference is writable but foreign: read only here.
    EXPECT_EQ(order.AttributesInfo,
              (std::vector<ORVAttributeInfo>{{u"Id", u"Integer", 3, u""},
                                             {u"CustomerId", u"Integer", 1, u""},
                                             {u"Lines", u"ORVVector(Line)", 3, u"Line"}}));
    EXPECT_EQ(order.ForeignKeysInfo, (std::vector<ORVForeignKeyInfo>{{u"FK_Customer", u"Customer"}}));

    // The group titles are message texts of the library, so the expected values are fetched by
    // number instead of being spelled out; a reworded text does not break the test.
    const std::u16string keys(ORVLibMessageText(3074, KXFormatArgs()).c_str());
    const std::u16string foreignKeys(ORVLibMessageText(3073, KXFormatArgs()).c_str());
    // ParentIndex is the parent's position counted from 1, and 0 marks a root. The second "Id" is
    // node 8: its parent 7 is the key PK, whose parent 6 is a key group, whose parent 5 is
    // FK_Customer, whose parent 4 is the foreign key group at the root. An attribute's Name
    // carries that path, as in "FK_Customer.PK.Id", while a key node carries just its own name.
    EXPECT_EQ(order.WriteKeysInfo, (std::vector<ORVWriteKeyInfo>{
                                       {keys, u"", u"", 0},
                                       {u"PK1 PK", u"PK", u"", 1},
                                       {u"Id", u"PK.Id", u"Integer", 2},
                                       {foreignKeys, u"", u"", 0},
                                       {u"FK_Customer (Customer)", u"FK_Customer", u"", 4},
                                       {keys, u"", u"", 5},
                                       {u"PK1 PK", u"PK", u"", 6},
                                       {u"Id", u"FK_Customer.PK.Id", u"Integer", 7},
                                   }));
}

TEST_F(MetaInformation, Services) {
    ServiceSpec release{u"Release",
                        true,
                        {ORVParameter(u"Plant", ORVData(u"1000"), ORV::String, ORVParameter::Input),
                         ORVParameter(u"Count", ORVData(0, ORV::Null), ORV::Integer,
                                      ORVParameter::Output | ORVParameter::OptionalBit)}};
    ServiceSpec ping{u"Ping"};
    const ORVMetaInfo info = Build({{}, {release, ping}, {}});
    // Services keep the order in which the connection lists them, Release before Ping, and are not
    // sorted as classes are. The null default of Count comes back as an empty text, and its 10 is
    // the Output flag and the optional bit in one number.
    EXPECT_EQ(info.ServicesInfo,
              (std::vector<ORVServiceInfo>{
                  {u"Release", true, {{u"Plant", u"1000", cString, 1}, {u"Count", u"", cInteger, 10}}},
                  {u"Ping", false, {}}}));
    EXPECT_TRUE(Build({}).ServicesInfo.empty());
}

TEST_F(MetaInformation, RefusalsAndAFailedOpen) {
    ORVMetaInfo info;
    EXPECT_EQ(Numbers(BuildMetaInformation(configuration, 99, info)), std::vector<int32_t>{5096});
    EXPECT_TRUE(BuildMetaInformation(configuration, 99, info).IsError());
    EXPECT_EQ(Numbers(BuildMetaInformation(nullptr, 30, info)), std::vector<int32_t>{5088});
    EXPECT_TRUE(BuildMetaInformation(nullptr, 30, info).IsFatal());
    // A configuration object that was never loaded is refused with the same number as a null one.
    KXSmartPtr<ServerCfg::Cfg> unloaded = new ServerCfg::Cfg;
    EXPECT_EQ(Numbers(BuildMetaInformation(unloaded, 30, info)), std::vector<int32_t>{5088});
    EXPECT_EQ(Numbers(BuildMetaInformationByName(nullptr, u"Meta.Shop", info)), std::vector<int32_t>{5088});

    // By name: "<type>.<instance>", without regard to case.
    adapter->shape = {{Customer()}, {}, {}};
    for (const char16_t* name : {u"Meta.Shop", u"META.shop"}) {
        const ORVStatus status = BuildMetaInformationByName(configuration, name, info);
        EXPECT_TRUE(status.IsOk()) << TextOf(status);
        EXPECT_EQ(info.SizeClasses(), 1);
    }
    // The type part is required, so the bare instance name is not found. At this point info still
    // holds Customer from the loop above, and the refusal has to hand it back empty rather than
    // leave the earlier result in it.
    EXPECT_EQ(Numbers(BuildMetaInformationByName(configuration, u"Shop", info)), std::vector<int32_t>{5096});
    EXPECT_EQ(info, ORVMetaInfo());

    // Instance 12's adapter does not exist: 3018, then the adapter's pending errors, taken out.
    const ORVStatus failed = BuildMetaInformation(configuration, 12, info);
    EXPECT_TRUE(failed.IsFatal());
    // Stops the test before front() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(Numbers(failed).empty());
    EXPECT_EQ(Numbers(failed).front(), 3018);
    // Nothing may still be pending, since the builder has moved the adapter's errors into its own
    // status.
    EXPECT_TRUE(ORVAdapter::gGetError(false).IsOk());
}

TEST_F(MetaInformation, Exceptions) {
    // A lost connection: its status; the connection closed and the recorded failure cleared.
    Shape lost{{Customer()}, {}, [](ORVConnection& connection) {
                   throw ORVCommFailureException(&connection.GetAdapter(), &connection,
                                                 ORVErrorText(__FILE__, __LINE__, u"line down"));
               }};
    ORVStatus status;
    ORVMetaInfo info = Build(lost, &status);
    EXPECT_NE(TextOf(status).find("line down"), std::string::npos) << TextOf(status);
    // The hook throws while services are listed, which comes after the classes were read, so
    // Customer is already in the result and stays there.
    EXPECT_EQ(ClassNames(info), std::vector<std::u16string>{u"Customer"});
    EXPECT_EQ(ORVAdapter::gGetConnectionP(u"Meta.Shop"), nullptr);
    // The recorded failure is global and holds a pointer to the connection. Left in place, it
    // would still name a connection that has been closed.
    EXPECT_EQ(ORVCommFailureException::GetGlbCommFailureException().GetConnectionP(), nullptr);

    // Any other exception goes to the caller's handler with its kind; what was filled in stays.
    struct Case {
        std::function<void()> raise;
        ORV::ExceptionType kind;
    };
    const Case cases[] = {
        {[] { throw ORVErrorText(__FILE__, __LINE__, u"thrown"); }, ORV::StatusException},
        {[] { throw KXException(KXString(u"core")); }, ORV::CoreException},
        {[] { throw std::runtime_error("standard"); }, ORV::StdException},
        {[] { throw 42; }, ORV::OtherException},
    };
    for (const Case& c : cases) {
        // Capturing c by reference works because the builder calls the hook within this iteration;
        // the next one installs a new hook before it builds again.
        adapter->shape = {{Customer()}, {}, [&](ORVConnection&) { c.raise(); }};
        // A list rather than a single value, so that a handler called twice for one exception
        // fails the comparison as well.
        std::vector<ORV::ExceptionType> seen;
        const ORVStatus handled =
            BuildMetaInformation(configuration, 30, info,
                                 [&](const char* file, uint32_t line, ORV::ExceptionType kind,
                                     const void* exception, ORVStatus& out) {
                                     // The kind is noted first, then the library's handler does
                                     // the real work of turning the exception into the status that
                                     // the builder returns.
                                     seen.push_back(kind);
                                     ORVExceptionHandler(file, line, kind, exception, out);
                                 });
        EXPECT_EQ(seen, std::vector<ORV::ExceptionType>{c.kind});
        EXPECT_TRUE(handled.IsError()) << TextOf(handled);
        EXPECT_EQ(info.SizeClasses(), 1);
        // Left open by the exception: the next call finds it.
        ORVAdapter::gClose(u"Meta.Shop");
    }
    // Without a handler, the library's.
    adapter->shape.onListServices = [](ORVConnection&) { throw std::runtime_error("standard"); };
    EXPECT_TRUE(BuildMetaInformation(configuration, 30, info).IsFatal());
    // This exception leaves its connection open too, so it is closed by name before TearDown lets
    // go of the adapter.
    ORVAdapter::gClose(u"Meta.Shop");
}

// ---- The VARIANT -----------------------------------------------------------------------------------

ORVMetaInfo Sample() {
    ORVMetaInfo info;
    ORVClassInfo order{u"Order",
                       1,
                       ORVClassInfo::cSubClass,
                       true,
                       3,
                       18,
                       {{u"Id", u"Integer", 3, u""}, {u"Lines", u"ORVVector(Line)", 1, u"Line"}},
                       {{u"FK_Customer", u"Customer"}},
                       {{u"Keys", u"", u"", 0}, {u"PK1 PK", u"PK", u"", 1}}};
    // The opposite of the first class: no attributes, foreign keys or write keys. Its name has one
    // character from Latin-1 and one beyond it, so a conversion that narrows the text shows up in
    // the round trip.
    ORVClassInfo bare{u"Bare \u00e9\u20ac", 0, ORVClassInfo::cView, false, 1, 0, {}, {}, {}};
    info.ClassesInfo = std::vector<ORVClassInfo>{order, bare};
    info.ServicesInfo = {{u"Release", true, {{u"Plant", u"1000", cString, 1}}}, {u"Ping", false, {}}};
    return info;
}

// Reads the array's memory directly, without checking type or bounds. The argument must be an
// array of VARIANTs with more than index elements; on a VT_EMPTY field, parray means nothing.
const VARIANT& Field(const VARIANT& structure, size_t index) {
    return static_cast<const VARIANT*>(structure.parray->pvData)[index];
}

TEST(MetaInfoVariant, LayoutAndRoundTrip) {
    const ORVMetaInfo info = Sample();
    orvcom::Variant wire;
    ASSERT_EQ(ORVMetaInfoToVariant(info, &wire), S_OK);

    ASSERT_EQ(wire.vt, VT_ARRAY | VT_VARIANT);
    // Four fields: the number of classes, their array, the number of services, their array. Each
    // count stands just before the array it belongs to.
    ASSERT_EQ(wire.parray->rgsabound[0].cElements, 4u);
    EXPECT_EQ(Field(wire, 0).vt, VT_I4);
    EXPECT_EQ(Field(wire, 0).lVal, 2);
    const VARIANT& order = Field(Field(wire, 1), 0);
    // Thirteen fields for the nine members of ORVClassInfo: the filler after Abstract and a count
    // for each of the three arrays make up the other four.
    ASSERT_EQ(order.parray->rgsabound[0].cElements, 13u);
    EXPECT_EQ(Field(order, 0).vt, VT_BSTR);
    EXPECT_EQ(Field(order, 3).vt, VT_I2);  // Abstract
    // True travels as 1 and not as VARIANT_TRUE, which is -1; reading refuses -1 in this place.
    EXPECT_EQ(Field(order, 3).iVal, 1);
    EXPECT_EQ(Field(order, 4).iVal, 0);  // Filler
    EXPECT_EQ(Field(order, 7).lVal, 2);  // AttributeSize
    const VARIANT& bare = Field(Field(wire, 1), 1);
    EXPECT_EQ(Field(bare, 8).vt, VT_EMPTY);  // no attributes: no array
    // Ping, the second service, has no parameters, so the array after its parameter count is
    // absent rather than empty.
    EXPECT_EQ(Field(Field(Field(wire, 3), 1), 4).vt, VT_EMPTY);

    ORVMetaInfo back;
    ASSERT_EQ(ORVMetaInfoFromVariant(wire, back), S_OK);
    EXPECT_EQ(back, info);

    // Across the object RPC's wire, as the interface's out parameter travels.
    orvrpc::WireWriter writer;
    ASSERT_EQ(orvrpc::WriteVariant(writer, wire, nullptr), S_OK);
    orvcom::Variant read;
    orvrpc::WireReader reader(writer.Bytes().data(), writer.Bytes().size());
    ASSERT_EQ(orvrpc::ReadVariant(reader, read, nullptr), S_OK);
    ORVMetaInfo received;
    ASSERT_EQ(ORVMetaInfoFromVariant(read, received), S_OK);
    EXPECT_EQ(received, info);

    // Classes listed, none shown: an array of 0; none listed: VT_EMPTY. Both come back as they were.
    for (const std::optional<std::vector<ORVClassInfo>>& classes :
         {std::optional<std::vector<ORVClassInfo>>(std::vector<ORVClassInfo>()),
          std::optional<std::vector<ORVClassInfo>>()}) {
        ORVMetaInfo edge;
        edge.ClassesInfo = classes;
        orvcom::Variant value;
        ASSERT_EQ(ORVMetaInfoToVariant(edge, &value), S_OK);
        // The condition asks whether the optional holds a vector, not whether that vector has
        // elements, so the empty vector expects an array.
        EXPECT_EQ(Field(value, 1).vt, classes ? VT_ARRAY | VT_VARIANT : VT_EMPTY);
        // Starts out filled, so that classes or services which the conversion failed to reset
        // would make the comparison below fail.
        ORVMetaInfo edgeBack = Sample();
        ASSERT_EQ(ORVMetaInfoFromVariant(value, edgeBack), S_OK);
        EXPECT_EQ(edgeBack, edge);
    }
    EXPECT_EQ(ORVMetaInfoToVariant(info, nullptr), E_POINTER);
}

// A copy of the sample's VARIANT with one element replaced; the path leads through nested arrays.
orvcom::Variant Changed(std::initializer_list<size_t> path, const orvcom::Variant& replacement) {
    orvcom::Variant value;
    EXPECT_EQ(ORVMetaInfoToVariant(Sample(), &value), S_OK);
    VARIANT* at = &value;
    // Each step goes one array deeper. The path {1, 0, 3} takes field 1 of the whole, the class
    // array, then its element 0, Order, then that structure's field 3, Abstract. Each index before
    // the last must lead to an array, as nothing is checked on the way.
    for (size_t index : path) {
        at = &static_cast<VARIANT*>(at->parray->pvData)[index];
    }
    VariantClear(at);
    // VariantCopy duplicates texts and arrays, so the changed value and the replacement each own
    // their data. The pointer leads into the array that value owns, so the change is part of what
    // is returned.
    VariantCopy(at, &replacement);
    return value;
}

TEST(MetaInfoVariant, OtherShapesAreRefused) {
    // One field fewer than the four of a full structure. The array is handed over to shortArray
    // below and must not be destroyed separately.
    SAFEARRAY* three = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    orvcom::Variant shortArray;
    shortArray.vt = VT_ARRAY | VT_VARIANT;
    shortArray.parray = three;
    const orvcom::Variant cases[] = {
        orvcom::Variant(),                                   // nothing at all
        orvcom::Variant::I4(1),                              // not an array
        shortArray,                                          // three fields
        Changed({0}, orvcom::Variant::I4(3)),                // SizeClasses differs from the array
        Changed({0}, orvcom::Variant::I2(2)),                // a count of another type
        Changed({2}, orvcom::Variant::I4(0)),                // services there, count 0
        Changed({1, 0, 0}, orvcom::Variant::I4(5)),          // a name that is not a text
        Changed({1, 0, 3}, orvcom::Variant::I2(-1)),         // Abstract neither 0 nor 1
        Changed({1, 0, 3}, orvcom::Variant::Bool(true)),     // a VARIANT_BOOL
        Changed({1, 0, 8}, orvcom::Variant()),               // attributes counted but missing
        Changed({1, 0, 8, 0}, orvcom::Variant::Str(u"Id")),  // an attribute that is not a structure
        Changed({3, 0, 3}, orvcom::Variant::I4(-1)),         // a negative count
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Starts with known contents because a refused VARIANT must leave the target exactly as it
        // was, not cleared or half filled.
        ORVMetaInfo kept = Sample();
        EXPECT_EQ(ORVMetaInfoFromVariant(cases[i], kept), E_INVALIDARG) << "case " << i;
        EXPECT_EQ(kept, Sample()) << "case " << i;
    }
}

// ---- A reload while the builder reads ------------------------------------------------------------

TEST_F(MetaInformation, HeldWhileAnotherThreadReloads) {
    adapter->shape = {{Order(), Customer(), Line()}, {}, {}};
    // The main's holder of its configuration: replaced under a lock, read under it.
    std::mutex holderLock;
    KXSmartPtr<ServerCfg::Cfg> holder = configuration;
    // The fixture's own reference would keep the first configuration alive throughout. Without it,
    // a replaced configuration lives on just through the reference that a running build was given.
    configuration = nullptr;
    const auto current = [&] {
        std::lock_guard<std::mutex> hold(holderLock);
        // Returns a copy of the smart pointer, made before the guard is released. The caller's
        // reference is therefore counted before the other thread can replace the holder.
        return holder;
    };
    std::atomic<bool> done{false};
    std::atomic<int> reloads{0};
    std::thread reloader([&] {
        servertest::Repository& source = *repository;
        while (!done) {
            // Loaded outside the lock, which then covers no more than the swap, so the builder's
            // thread does not wait for a whole load to get the current configuration.
            KXSmartPtr<ServerCfg::Cfg> fresh = Load(source);
            std::lock_guard<std::mutex> hold(holderLock);
            holder = fresh;
            ++reloads;
        }
    });
    ORVMetaInfo first;
    // Runs at least 40 builds and goes on until 5 reloads have happened. After 40 builds with 3
    // reloads, for example, it continues, so a slow reloader cannot let the test end without the
    // overlap it is about.
    for (int i = 0; i < 40 || reloads < 5; ++i) {
        ORVMetaInfo info;
        // The temporary returned by current() lives until the call has ended, which keeps this
        // configuration in existence even if the holder is replaced meanwhile.
        const ORVStatus status = BuildMetaInformation(current(), 30, info);
        ASSERT_TRUE(status.IsOk()) << TextOf(status);
        if (i == 0) {
            first = info;
        }
        ASSERT_EQ(info, first);
    }
    // Must come before the join, as the reloader leaves its loop on this flag alone. The thread
    // also refers to locals of this test, so it has to end before they go.
    done = true;
    reloader.join();
    EXPECT_GE(reloads, 5);
}

// ---- Over the database adapter ---------------------------------------------------------------------

class MetaInformationOfDatabase : public servertest::RepositoryTest {};

// Instance 10 "DB.Source" reaches the repository's own database: its tables are the classes, its
// procedures the services.
TEST_P(MetaInformationOfDatabase, TablesAndProcedures) {
    for (const auto& [name, value] : repository->ConnectProperties()) {
        std::u16string quoted;
        // Doubles each single quote for the SQL literal: a value a'b is written as a''b. The
        // parameters go in before Load, which is when the configuration reads them.
        for (char16_t unit : value) {
            quoted += unit == u'\'' ? u"''" : std::u16string(1, unit);
        }
        repository->Execute(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (10, '" +
                            name + u"', '" + quoted + u"')");
    }
    const KXSmartPtr<ServerCfg::Cfg> configuration = Load(*repository);
    ORVMetaInfo info;
    const ORVStatus status = BuildMetaInformationByName(configuration, u"DB.Source", info);
    ASSERT_FALSE(status.IsError()) << TextOf(status);
    ASSERT_TRUE(info.ClassesInfo.has_value());
    const std::vector<ORVClassInfo>& classes = *info.ClassesInfo;
    EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end(),
                               [](const ORVClassInfo& a, const ORVClassInfo& b) { return a.Name < b.Name; }));
    // Compares in upper case so that one spelling serves both databases. A name that is not there
    // gives end(), which is why the results are asserted before they are dereferenced.
    const auto find = [&](const char* name) {
        return std::find_if(classes.begin(), classes.end(),
                            [&](const ORVClassInfo& item) { return Upper(item.Name) == name; });
    };
    ASSERT_NE(find("ORV_JOB_VIEW"), classes.end());
    EXPECT_EQ(find("ORV_JOB_VIEW")->Type, ORVClassInfo::cView);
    const auto script = find("ORV_SCRIPT");
    ASSERT_NE(script, classes.end());
    EXPECT_EQ(script->Type, ORVClassInfo::cMainClass);
    std::vector<std::string> attributes;
    for (const ORVAttributeInfo& attribute : script->AttributesInfo) {
        attributes.push_back(Upper(attribute.Name));
        EXPECT_EQ(attribute.Access, 3);
    }
    EXPECT_EQ(attributes, (std::vector<std::string>{"SCRIPTID", "SCRIPTLANGUAGEID", "NAME", "NOTE", "TEXT",
                                                    "TEXTREADONLY", "SCRIPTTYPE", "MODIFICATIONDATE"}));
    // The key group, the key and its attribute, then the unique key of type and name.
    ASSERT_EQ(script->WriteKeysInfo.size(), 6u);
    std::vector<std::string> names;
    std::vector<int32_t> parents;
    for (const ORVWriteKeyInfo& node : script->WriteKeysInfo) {
        names.push_back(Upper(node.Name));
        parents.push_back(node.ParentIndex);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"", "PK_ORV_SCRIPT", "PK_ORV_SCRIPT.SCRIPTID", "UQ_ORV_SCRIPT_1",
                                        "UQ_ORV_SCRIPT_1.SCRIPTTYPE", "UQ_ORV_SCRIPT_1.NAME"}));
    // Positions count from 1 as in the Order test: the group is the root, the primary key lies
    // under 1 and its column under 2. The unique key is node 4, again under the group, and its two
    // columns lie under 4.
    EXPECT_EQ(parents, (std::vector<int32_t>{0, 1, 2, 1, 4, 4}));
    EXPECT_EQ(Upper(script->WriteKeysInfo[1].Title), "PK1 PK_ORV_SCRIPT");

    // The repository's two procedures, their parameters without values.
    ASSERT_EQ(info.ServicesInfo.size(), 2u);
    const ORVServiceInfo& deferred = info.ServicesInfo[0];
    EXPECT_EQ(Upper(deferred.Name), "ADD_ORV_DEFERREDACTION");
    EXPECT_FALSE(deferred.Asynchronous);
    std::vector<std::string> parameters;
    for (const ORVServiceParamInfo& parameter : deferred.ParamsInfo) {
        // Builds "name value type/direction" with no space after the value. An empty value gives
        // "NOTE 6/1", and a default value would show up directly before the type number.
        parameters.push_back(Upper(parameter.Name) + " " + orvcom::ToUtf8(parameter.Value) +
                             std::to_string(parameter.Type) + "/" + std::to_string(parameter.Direction));
    }
    EXPECT_EQ(parameters, (std::vector<std::string>{"COMPINSTCOUPLEID 2/1", "CLASSCOUPLEID 2/1",
                                                    "CONDITION 6/1", "ACTIONSTATUS 2/1", "NOTE 6/1"}));
    EXPECT_EQ(Upper(info.ServicesInfo[1].Name), "UPDATE_ORV_USER_PARAM");
}

SERVER_REPOSITORY_TESTS(MetaInformationOfDatabase);

}  // namespace
