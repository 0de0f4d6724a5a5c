// Services of a connection: a procedure kept in an SQLite file run through Service, ServiceInstance
// and Parameter objects, and a parameter collection of the host's own.
#include "ComTestModel.h"
#include "com/ORVComService.h"

namespace {

using namespace comtest;

// The low word 0x0BFB is 3067, one more than the 3066 with which Stop is refused.
constexpr HRESULT kSynchronousOnly = static_cast<HRESULT>(0xA0400BFBu);  // 3067

// Gives each test a file of its own with two orders, one stored procedure, an open connection and
// the service that stands for the procedure. The helpers record a failure and return null, so a
// pointer obtained from them is usable only when the call went well.
class SqliteServices : public ::testing::Test {
protected:
    void SetUp() override {
        ORVAdapter::gGetError(true);
        {
            // The procedure is written through a connection of its own, which ends with this
            // block. The connection under test is opened afterwards and so finds the procedure
            // already in the file.
            orvado::Connection db;
            db.Open(shop.ConnectionString());
            // The two parameters fill the two question marks in the order they are declared; the
            // customer is fixed at 1.
            db.DefineProcedure(u"ADD_ORDER", {{u"ORDERNO", u"INTEGER"}, {u"TEXT", u"VARCHAR(20)"}},
                               u"insert into ORDERS (ORDERNO, CUSTID, TEXT) values (?, 1, ?)");
        }
        // A fatal failure in SetUp keeps the body of the test from running, so the tests may take
        // connection and service for granted.
        ASSERT_TRUE(connection = OpenSqlite(shop));
        ComPtr<IORVServices> services;
        ASSERT_EQ(connection->get_Services(services.Put()), S_OK);
        int32_t count = 0;
        ASSERT_EQ(services->get_Count(&count), S_OK);
        ASSERT_EQ(count, 1);
        // The procedure was defined in upper case, so this lookup also shows that case does not
        // matter.
        ASSERT_EQ(services->get_Item(Variant::Str(u"add_order"), service.Put()), S_OK);
    }
    ComPtr<IORVParameter> ParameterOf(IORVParameters* parameters, const char16_t* name) {
        ComPtr<IORVParameter> parameter;
        EXPECT_EQ(parameters->get_Item(Variant::Str(name), parameter.Put()), S_OK);
        return parameter;
    }
    ComPtr<IORVParameters> ParametersOf(IORVServiceInstance* instance) {
        ComPtr<IORVParameters> parameters;
        EXPECT_EQ(instance->get_Parameters(parameters.Put()), S_OK);
        return parameters;
    }
    ComPtr<IORVServiceInstance> NewInstance() {
        ComPtr<IORVServiceInstance> instance;
        EXPECT_EQ(service->CreateInstance(instance.Put()), S_OK);
        return instance;
    }

    // Declared first and therefore destroyed last: service and connection are released while the
    // file is still there.
    SqliteShop shop{2};
    ComPtr<IORVConnection> connection;
    ComPtr<IORVService> service;
};

// Stop answers what the adapter says: a database procedure cannot be stopped (3066), with the
// adapter's text as the error information of the ServiceInstance object.
TEST_F(SqliteServices, StopAnswersTheAdaptersStatus) {
    const ComPtr<IORVServiceInstance> instance = NewInstance();
    ASSERT_TRUE(instance);
    (void)TakeErrorInfo();
    // The low word 0x0BFA is 3066.
    EXPECT_EQ(instance->Stop(), static_cast<HRESULT>(0xA0400BFAu));
    const ErrorText info = TakeErrorInfo();
    EXPECT_EQ(info.source, u"ServiceInstance object");
    EXPECT_NE(info.description.find(u"3066"), std::u16string::npos) << orvcom::ToUtf8(info.description);
    // The run is still there to be made.
    ASSERT_EQ(ParameterOf(ParametersOf(instance.Get()).Get(), u"ORDERNO")->put_Value(Variant::I4(77)), S_OK);
    // The parameters are fetched anew for each value. That works because a run hands out the same
    // collection each time, so what was set before is still there at Start.
    ASSERT_EQ(ParameterOf(ParametersOf(instance.Get()).Get(), u"TEXT")->put_Value(Variant::Str(u"after stop")), S_OK);
    EXPECT_EQ(instance->Start(VARIANT_FALSE), S_OK);
    EXPECT_EQ(shop.Sqlite3("select TEXT from ORDERS where ORDERNO = 77"), "after stop");
}

TEST_F(SqliteServices, AServiceDescribesItselfOnceAndMakesIndependentRuns) {
    Bstr name;
    ASSERT_EQ(service->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"ADD_ORDER");
    // The starting value is the opposite of the expected one, so the check fails if the call
    // leaves it untouched. The type and direction below are prepared in the same way.
    VARIANT_BOOL async = VARIANT_TRUE;
    ASSERT_EQ(service->get_Async(&async), S_OK);
    EXPECT_EQ(async, VARIANT_FALSE);
    ComPtr<IORVParameters> defaults, again;
    ASSERT_EQ(service->get_DefaultParameters(defaults.Put()), S_OK);
    ASSERT_EQ(service->get_DefaultParameters(again.Put()), S_OK);
    // The very same object has to come back, as a default set through one reference must be seen
    // through the other.
    EXPECT_EQ(defaults.Get(), again.Get());
    int32_t count = 0;
    ASSERT_EQ(defaults->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    const ComPtr<IORVParameter> text = ParameterOf(defaults.Get(), u"TEXT");
    DataTypeEnum type = cUndefined;
    ASSERT_EQ(text->get_Type(&type), S_OK);
    EXPECT_EQ(type, cString);
    int32_t direction = -1;
    ASSERT_EQ(text->get_Direction(&direction), S_OK);
    EXPECT_EQ(direction, cParamInput);

    // Runs copy the defaults when they are made, and never share their values.
    ASSERT_EQ(text->put_Value(Variant::Str(u"default")), S_OK);
    const ComPtr<IORVServiceInstance> first = NewInstance();
    const ComPtr<IORVServiceInstance> second = NewInstance();
    ASSERT_EQ(ParameterOf(ParametersOf(first.Get()).Get(), u"text")->put_Value(Variant::Str(u"first")), S_OK);
    Variant ofSecond, ofDefaults;
    ASSERT_EQ(ParameterOf(ParametersOf(second.Get()).Get(), u"TEXT")->get_Value(&ofSecond), S_OK);
    // Writing to the first run has to leave both the second run and the defaults at "default".
    EXPECT_EQ(Text(ofSecond), u"default");
    ASSERT_EQ(text->get_Value(&ofDefaults), S_OK);
    EXPECT_EQ(Text(ofDefaults), u"default");
    // Both temporary references live until the end of the statement, so equal addresses mean one
    // object and not memory used twice.
    EXPECT_EQ(ParametersOf(first.Get()).Get(), ParametersOf(first.Get()).Get());

    ComPtr<IDispatch> parent;
    ASSERT_EQ(first->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), service.Get()));
    ASSERT_EQ(service->get_Parent(parent.Put()), S_OK);
    ComPtr<IORVServices> services;
    // The collection used in SetUp was local to it and is gone, so the parent is checked for its
    // interface and not for its identity.
    EXPECT_EQ(parent.As(services), S_OK);
    ASSERT_EQ(text->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), defaults.Get()));
}

TEST_F(SqliteServices, StartRunsTheProcedureSynchronously) {
    const ComPtr<IORVServiceInstance> run = NewInstance();
    const ComPtr<IORVParameters> parameters = ParametersOf(run.Get());
    ASSERT_EQ(ParameterOf(parameters.Get(), u"ORDERNO")->put_Value(Variant::I4(50)), S_OK);
    ASSERT_EQ(ParameterOf(parameters.Get(), u"TEXT")->put_Value(Variant::Str(u"by service")), S_OK);
    // Late bound, without an argument: synchronous, the row is in the file when it returns.
    ASSERT_EQ(Invoked(run.Get(), u"Start", DISPATCH_METHOD).hr, S_OK);
    EXPECT_EQ(shop.Count(u"ORDERS where ORDERNO = 50 and TEXT = 'by service'"), 1);
    // What is tested is that the state can be asked for after the run; its value is left open.
    ServiceStateEnum state = cKilled;
    EXPECT_EQ(run->get_State(&state), S_OK);

    // The adapter runs nothing in the background.
    const ComPtr<IORVServiceInstance> background = NewInstance();
    ASSERT_EQ(ParameterOf(ParametersOf(background.Get()).Get(), u"ORDERNO")->put_Value(Variant::I4(51)), S_OK);
    (void)TakeErrorInfo();
    // The number is set but the text is not, and still the answer is about the background run: the
    // request is turned down before the procedure is executed.
    EXPECT_EQ(background->Start(VARIANT_TRUE), kSynchronousOnly);
    EXPECT_EQ(TakeErrorInfo().source, u"ServiceInstance object");
    // Two orders from the fixture and order 50 make three; a fourth would mean that order 51 was
    // written after all.
    EXPECT_EQ(shop.Count(u"ORDERS"), 3);
    Bstr name;
    ASSERT_EQ(background->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"ADD_ORDER");

    // A value without a data-model form is refused before anything is stored.
    Variant array;
    // An array of variants has no counterpart among the attribute types, so it serves as the
    // unsuitable value.
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    EXPECT_EQ(ParameterOf(parameters.Get(), u"ORDERNO")->put_Value(array), DISP_E_BADVARTYPE);
}

TEST(HostParameters, TheExportedFactoryShowsDirectionsAndFollowsItsHolder) {
    KXSmartPtr<ORVParameterCollection> held(new ORVParameterCollection);
    held->Add(ORVParameter(u"OptionalIn", ORVData(1), ORV::Integer, ORVParameter::Input | ORVParameter::OptionalBit));
    // The 6 is a direction the interface does not pass on as it stands: the table below expects 0
    // for it, and 9 for the optional input.
    held->Add(ORVParameter(u"Odd", ORVData(u"x"), ORV::String, 6));
    held->Add(ORVParameter(u"Out", ORVData(2.5), ORV::Float, ORVParameter::Output));
    ComPtr<IORVParameters> parameters;
    // The names are handed over apart from the holder, and their order fixes the positions that a
    // numeric lookup uses.
    ASSERT_EQ(CORVCOMParameter::NewCollection(held, {u"OptionalIn", u"Odd", u"Out"}, nullptr, parameters.Put()),
              S_OK);
    struct Case {
        const char16_t* name;
        int32_t direction;
    };
    for (const Case c : {Case{u"OptionalIn", 9}, Case{u"Odd", 0}, Case{u"Out", cParamOutput}}) {
        ComPtr<IORVParameter> parameter;
        ASSERT_EQ(parameters->get_Item(Variant::Str(c.name), parameter.Put()), S_OK);
        int32_t direction = -1;
        ASSERT_EQ(parameter->get_Direction(&direction), S_OK);
        EXPECT_EQ(direction, c.direction) << orvcom::ToUtf8(c.name);
    }

    // A parameter whose name left its holder answers as the invalid parameter does.
    ComPtr<IORVParameter> odd;
    // The object is fetched while the parameter still exists; the deletion then happens behind its
    // back, in the holder.
    ASSERT_EQ(parameters->get_Item(Variant::Str(u"odd"), odd.Put()), S_OK);
    ASSERT_TRUE(held->Delete(u"Odd").IsOk());
    Variant value;
    // Reading goes on to succeed after the deletion and yields an empty value, an undefined type
    // and the input direction. Writing alone reports an error, whose low word 0x0BD8 is 3032.
    ASSERT_EQ(odd->get_Value(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    DataTypeEnum type = cString;
    ASSERT_EQ(odd->get_Type(&type), S_OK);
    EXPECT_EQ(type, cUndefined);
    int32_t direction = -1;
    ASSERT_EQ(odd->get_Direction(&direction), S_OK);
    EXPECT_EQ(direction, cParamInput);
    EXPECT_EQ(odd->put_Value(Variant::I4(3)), static_cast<HRESULT>(0xA0400BD8u));  // 3032
    // The invalid parameter is one shared object, so the refused write must not have left the 3 in
    // it for others to read.
    EXPECT_EQ(ORVParameter::gInvalidElement().Value().GetType(), ORV::Undefined);
    Bstr name;
    // The name no longer exists in the holder, so the answer has to come from the parameter object
    // itself.
    ASSERT_EQ(odd->get_Name(name.Put()), S_OK);
    EXPECT_EQ(name.View(), u"Odd");

    // The others still read their holder.
    ComPtr<IORVParameter> out;
    // Position 3 still leads to "Out" although the holder is down to two parameters: the numbering
    // follows the names given at creation.
    ASSERT_EQ(parameters->get_Item(Variant::I4(3), out.Put()), S_OK);
    ASSERT_EQ(out->get_Value(&value), S_OK);
    EXPECT_EQ(value.dblVal, 2.5);
}

}  // namespace
