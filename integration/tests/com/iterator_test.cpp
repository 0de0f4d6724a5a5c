// Iterator objects and their enumerators over the in-memory adapter and SQLite: the three ways over
// one position, FetchArray's array, and a step that fails.
#include "ComTestModel.h"
#include "com/ORVComIterator.h"
#include "com/ORVComUtil.h"

namespace {

using namespace comtest;

// The low 16 bits, 0x0BCD, are the message number. CurrentObject answers with it before the first
// Next and again after the last row.
constexpr HRESULT kNoCurrent = static_cast<HRESULT>(0xA0400BCDu);  // 3021

// The tests put rows in through the native in-memory class and read them back through the COM
// object customers, so both sides must look at the same storage.
class Iterators : public MemCustomers {
protected:
    // Insert(3) makes the rows C1, C2 and C3, all with 10 in the first column. Numbering starts at
    // C1 on each call, so a test that inserts twice clears the rows in between. The tests rely on
    // reading them back in this order.
    void Insert(int count) {
        for (int i = 1; i <= count; ++i) {
            const std::string code = "C" + std::to_string(i);
            Class(u"Customer")
                .Insert({ORVData(10), ORVData(KXString(orvcom::FromUtf8(code))), ORVData(u"n")});
        }
    }
    // Each call gives a fresh iterator that stands before the first row, so calls to All() don't
    // disturb one another's position.
    ComPtr<IORVIterator> All() {
        ComPtr<IORVIterator> iterator;
        EXPECT_EQ(customers->GetObjects(nullptr, nullptr, 0, iterator.Put()), S_OK);
        return iterator;
    }
    static std::u16string CodeOf(IDispatch* object) {
        ComPtr<IORVDataObject> data;
        EXPECT_EQ(ComPtr<IDispatch>(object).As(data), S_OK);
        Variant code;
        EXPECT_EQ(data->GetAttr(Bstr(u"Code").Get(), &code), S_OK);
        return Text(code);
    }
    static ComPtr<IEnumVARIANT> EnumeratorOf(IORVIterator* iterator) {
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(iterator->get__NewEnum(unknown.Put()), S_OK);
        ComPtr<IEnumVARIANT> enumerator;
        EXPECT_EQ(unknown.As(enumerator), S_OK);
        return enumerator;
    }
    // The array's bounds, first dimension first.
    static std::vector<std::pair<int32_t, int32_t>> Bounds(const VARIANT& array) {
        EXPECT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
        std::vector<std::pair<int32_t, int32_t>> bounds;
        // SafeArray dimensions are numbered from 1, while the vector starts at 0: for FetchArray's
        // result, element 0 holds the bounds of the columns and element 1 those of the rows.
        for (uint32_t d = 1; d <= SafeArrayGetDim(array.parray); ++d) {
            int32_t lower = 0, upper = 0;
            SafeArrayGetLBound(array.parray, d, &lower);
            SafeArrayGetUBound(array.parray, d, &upper);
            bounds.emplace_back(lower, upper);
        }
        return bounds;
    }
    static Variant Cell(const VARIANT& array, int32_t column, int32_t row) {
        // The column comes first, as in the script's rows(0, 1). Cell(rows, 1, 2) is the second
        // column of the third row.
        const int32_t at[2] = {column, row};
        Variant value;
        EXPECT_EQ(SafeArrayGetElement(array.parray, at, &value), S_OK);
        return value;
    }
};

TEST_F(Iterators, NextAndCurrentObject) {
    Insert(2);
    ComPtr<IORVIterator> iterator = All();
    ComPtr<IDispatch> current;
    (void)TakeErrorInfo();
    EXPECT_EQ(iterator->get_CurrentObject(current.Put()), kNoCurrent);
    EXPECT_EQ(TakeErrorInfo().source, u"Iterator object");
    VARIANT_BOOL more = VARIANT_FALSE;
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ASSERT_EQ(more, VARIANT_TRUE);
    ComPtr<IDispatch> first, again;
    ASSERT_EQ(iterator->get_CurrentObject(first.Put()), S_OK);
    ASSERT_EQ(iterator->get_CurrentObject(again.Put()), S_OK);
    // As long as the iterator stays on a row, it hands out the same wrapper again.
    EXPECT_EQ(first.Get(), again.Get());
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ComPtr<IDispatch> second;
    ASSERT_EQ(iterator->get_CurrentObject(second.Put()), S_OK);
    EXPECT_NE(first.Get(), second.Get());  // a new wrapper each step
    // The first wrapper must still read C1 although the iterator has moved on, so a client may
    // keep objects from earlier steps.
    EXPECT_EQ(CodeOf(first.Get()), u"C1");
    EXPECT_EQ(CodeOf(second.Get()), u"C2");
    ComPtr<IDispatch> parent;
    ComPtr<IORVDataObject> data;
    ASSERT_EQ(second.As(data), S_OK);
    ASSERT_EQ(data->get_Parent(parent.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), customers.Get()));

    // The third step over two rows succeeds and reports the end through its out value; after that
    // there is no current object again.
    ASSERT_EQ(iterator->Next(&more), S_OK);
    EXPECT_EQ(more, VARIANT_FALSE);
    EXPECT_EQ(iterator->get_CurrentObject(current.Put()), kNoCurrent);

    // Reset starts again.
    ASSERT_EQ(iterator->Reset(), S_OK);
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ASSERT_EQ(iterator->get_CurrentObject(current.Put()), S_OK);
    EXPECT_EQ(CodeOf(current.Get()), u"C1");

    // The class lookup from a data object walks its class, the Classes collection, the connection.
    ComPtr<IORVClass> company;
    ASSERT_EQ(CORVCOMUtil::GetClass(u"Company", current.Get(), company.Put()), S_OK);
    EXPECT_TRUE(orvcom::SameObject(company.Get(), ClassObject(connection.Get(), u"Company").Get()));
}

TEST_F(Iterators, NextForEachAndTheEnumeratorShareOnePosition) {
    Insert(8);
    ComPtr<IORVIterator> iterator = All();
    ComPtr<IDispatch> object(iterator.Get());
    Script script;
    script.AddObject(u"it", object.Get());
    // Five calls of Next leave the iterator on C5. For Each asks for an enumerator, which must go
    // on from there and not start over, so the loop collects C6, C7 and C8.
    ASSERT_TRUE(
        script.Run(u"For i = 1 To 5: it.Next: Next\n"
                   u"codes = \"\"\n"
                   u"For Each o In it: codes = codes & o.GetAttr(\"Code\") & \" \": Next\n"));
    EXPECT_EQ(Text(script.Eval(u"codes")), u"C6 C7 C8 ");

    ASSERT_EQ(iterator->Reset(), S_OK);
    ComPtr<IEnumVARIANT> enumerator = EnumeratorOf(iterator.Get());
    // Skipping four rows of eight leaves C5 to C8. The request for ten then gives four, and
    // S_FALSE because it fell short; the elements beyond the fourth stay empty.
    ASSERT_EQ(enumerator->Skip(4), S_OK);
    Variant items[10];
    uint32_t fetched = 99;
    EXPECT_EQ(enumerator->Next(10, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(CodeOf(items[0].pdispVal), u"C5");
    EXPECT_EQ(CodeOf(items[3].pdispVal), u"C8");
    EXPECT_EQ(items[4].vt, VT_EMPTY);
    EXPECT_EQ(enumerator->Skip(1), S_FALSE);
    for (Variant& item : items)
        item.Clear();  // Next's elements are out parameters
    // The count pointer may be null when one element is asked for, but the array itself may not.
    EXPECT_EQ(enumerator->Next(1, items, nullptr), S_FALSE);
    EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), E_POINTER);
    ComPtr<IEnumVARIANT> clone;
    EXPECT_EQ(enumerator->Clone(clone.Put()), E_NOTIMPL);
    EXPECT_FALSE(clone);
    // Next on the iterator object goes on where the enumerator stands.
    ASSERT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(enumerator->Skip(2), S_OK);
    VARIANT_BOOL more = VARIANT_FALSE;
    // The enumerator has passed C1 and C2, so the iterator's own Next lands on C3.
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ComPtr<IDispatch> current;
    ASSERT_EQ(iterator->get_CurrentObject(current.Put()), S_OK);
    EXPECT_EQ(CodeOf(current.Get()), u"C3");
}

TEST_F(Iterators, FetchArrayGivesExactlyTheRowsRead) {
    Insert(3);
    Variant rows;
    ASSERT_EQ(All()->FetchArray(10, Variant::Missing(), &rows), S_OK);
    // Three columns and three rows, both counted from 0. The request was for ten rows, but the
    // upper bound follows what was read.
    EXPECT_EQ(Bounds(rows), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 2}}));
    EXPECT_EQ(Cell(rows, 0, 2).lVal, 10);
    EXPECT_EQ(Text(Cell(rows, 1, 2)), u"C3");
    EXPECT_EQ(Text(Cell(rows, 1, 0)), u"C1");

    // With three rows stored, a limit of 2 gives the bounds 0 to 1, and a limit of 0 gives 0 to
    // -1, an empty dimension. The huge limit must not be taken as the size to allocate, and -1
    // asks for all rows.
    const struct {
        int32_t rows;
        int32_t read;
    } limits[] = {{2, 2}, {0, 0}, {2000000000, 3}, {-1, 3}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.rows);
        Variant array;
        ASSERT_EQ(All()->FetchArray(limit.rows, Variant::Missing(), &array), S_OK);
        EXPECT_EQ(Bounds(array)[1], std::make_pair(0, limit.read - 1));
    }
    rows.Clear();  // an out parameter, each time
    // -1 is the value for all rows; -2 is refused, and the result stays empty.
    EXPECT_EQ(All()->FetchArray(-2, Variant::Missing(), &rows), E_INVALIDARG);
    EXPECT_EQ(rows.vt, VT_EMPTY);

    // More than one allocation's rows, and none at all.
    Class(u"Customer").ClearRows();
    Insert(2500);
    ASSERT_EQ(All()->FetchArray(-1, Variant::Missing(), &rows), S_OK);
    EXPECT_EQ(Bounds(rows), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 2499}}));
    EXPECT_EQ(Text(Cell(rows, 1, 2499)), u"C2500");
    Class(u"Customer").ClearRows();
    rows.Clear();
    ASSERT_EQ(All()->FetchArray(-1, Variant::Missing(), &rows), S_OK);
    EXPECT_EQ(Bounds(rows)[1], std::make_pair(0, -1));
}

TEST_F(Iterators, AFailedStepKeepsTheRowsForAnEarlyBoundCallerOnly) {
    Insert(6);
    const ORVStatus refused = ORVErrorFromMessage(3011);
    // Four steps succeed and the fifth fails, so FetchArray has read C1 to C4 when it meets the
    // error. It returns the failure and still delivers those four rows, with the bounds 0 to 3.
    connection_->Fail(orvmem::Operation::GetNext, refused, 4, 1);
    Variant rows;
    (void)TakeErrorInfo();
    EXPECT_EQ(All()->FetchArray(-1, Variant::Missing(), &rows), static_cast<HRESULT>(0xA0400BC3u));
    EXPECT_EQ(TakeErrorInfo().source, u"Iterator object");
    EXPECT_EQ(Bounds(rows)[1], std::make_pair(0, 3));
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3011));

    connection_->Fail(orvmem::Operation::GetNext, refused, 4, 1);
    ComPtr<IORVIterator> iterator = All();
    DISPID id = DISPID_UNKNOWN;
    const OLECHAR* name[] = {u"FetchArray"};
    ASSERT_EQ(iterator->GetIDsOfNames(IID_NULL, name, 1, 0, &id), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant late;
    EXCEPINFO failure{};
    // The same failure through Invoke: the caller sees DISP_E_EXCEPTION, with the real code in
    // scode, and the result stays empty, so the four rows are not passed on. No arguments are
    // given, so the call also relies on the defaults of FetchArray.
    EXPECT_EQ(iterator->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &late, &failure, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(failure.scode, static_cast<HRESULT>(0xA0400BC3u));
    EXPECT_EQ(late.vt, VT_EMPTY);
    // The strings in an EXCEPINFO belong to the caller, who has to free them.
    orvcom::ClearExcepInfo(&failure);

    // The enumerator answers E_FAIL, and nothing of what it had.
    connection_->Fail(orvmem::Operation::GetNext, refused, 1, 1);
    ComPtr<IEnumVARIANT> enumerator = EnumeratorOf(All().Get());
    Variant items[3];
    uint32_t fetched = 99;
    // One object is read before the second step fails. It must not show in the array, and the
    // count keeps the 99 it started with.
    EXPECT_EQ(enumerator->Next(3, items, &fetched), E_FAIL);
    EXPECT_EQ(fetched, 99u);
    EXPECT_EQ(items[0].vt, VT_EMPTY);
    ORVAdapter::gGetError(true);
}

TEST_F(Iterators, AnObjectOfAnotherClassHasThatClassAsParent) {
    Insert(1);
    orvmem::MemClass& special = Class(u"Special");
    special.Insert({ORVData(20), ORVData(u"SP"), ORVData(u"Special")});
    ORVIterator rows = special.GetIterator(KXString(), KXString(), 0);
    ASSERT_TRUE(rows.GetNext().IsOk());
    // The native iterator must stand on a row before GetObject is called. The hook then offers
    // this Special object in place of a Customer, and has to live until the last Next below.
    Substitute hook(rows.GetObject());
    Class(u"Customer").ObjectUE().Advise(&hook);

    // The host's iterator object over a native one: objects by key, which the hook replaces.
    ORVIterator byKey = Class(u"Customer").GetIterator(0, {{ORVData(10), ORVData(u"C1")}}, 0);
    ComPtr<IORVIterator> iterator;
    ASSERT_EQ(CORVCOMIterator::Factory::CreateInstance({&byKey, customers.Get(), 0}, iterator.Put()), S_OK);
    VARIANT_BOOL more = VARIANT_FALSE;
    ASSERT_EQ(iterator->Next(&more), S_OK);
    ASSERT_EQ(more, VARIANT_TRUE);
    ComPtr<IDispatch> current, parent;
    ASSERT_EQ(iterator->get_CurrentObject(current.Put()), S_OK);
    ComPtr<IORVDataObject> data;
    ASSERT_EQ(current.As(data), S_OK);
    ASSERT_EQ(data->get_Parent(parent.Put()), S_OK);
    // The iterator was created with customers as its parent, yet the object it hands out must name
    // the class it really belongs to.
    EXPECT_TRUE(orvcom::SameObject(parent.Get(), ClassObject(connection.Get(), u"Special").Get()));
}

TEST(SqliteIterators, RowsOfAFileTheThreeWays) {
    SqliteShop shop(4);
    ComPtr<IORVConnection> connection;
    ASSERT_EQ(OleDBAdapter()->NewConnection(connection.Put()), S_OK);
    ASSERT_EQ(connection->Open(Bstr(shop.ConnectString()).Get()), S_OK);
    ComPtr<IDispatch> object(connection.Get());
    Script script;
    script.AddObject(u"c", object.Get());
    // The four orders are shared out over one position: Next takes order 1, FetchArray(2) takes 2
    // and 3, and For Each is left with 4. Hence rows(0, 1), the second row fetched, holds 3.
    ASSERT_TRUE(
        script.Run(u"Set it = c.Classes(\"ORDERS\").GetObjects(\"\", \"ORDERNO\")\n"
                   u"it.Next\n"
                   u"first = it.CurrentObject.GetAttr(\"TEXT\")\n"
                   u"rows = it.FetchArray(2)\n"
                   u"last = \"\"\n"
                   u"For Each o In it: last = o.GetAttr(\"ORDERNO\"): Next\n"));
    EXPECT_EQ(Text(script.Eval(u"first")), u"order 1");
    EXPECT_EQ(Text(script.Eval(u"UBound(rows, 1) & \" \" & UBound(rows, 2) & \" \" & rows(0, 1)")), u"2 1 3");
    EXPECT_EQ(script.Eval(u"last").lVal, 4);
    // The script lets its iterator go before it closes the connection the rows come from.
    ASSERT_TRUE(script.Run(u"Set it = Nothing\nc.Close\n"));
}

}  // namespace
