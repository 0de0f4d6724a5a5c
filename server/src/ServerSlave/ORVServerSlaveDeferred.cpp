// Deferred actions of a slave's data transfer: reading and deleting the rows through the main's
// repository connection, and replaying them one by one after the transfer pass.
#include "ServerSlave/ORVServerSlaveDeferred.h"

#include <array>
#include <vector>

#include "ComError.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerSlave/ORVServerSlave.h"
#include "ServerUserExit/ORVApplicationInfo.h"
#include "ServerUserExit/ORVServerUserExit.h"
#include "com/ORVComObject.h"
#include "engine/ORVAdapter.h"
#include "status/ORVExceptions.h"

namespace {

using orvcom::ComPtr;

// The enumerators index the names, the positions and the values of a row alike, so a new column
// goes before kColumns and needs its name at the same place. It also needs one more -1 in both
// position arrays, where a left-out initializer would be 0 and pass as found.
enum Column { kId, kStatus, kCondition, kNote, kColumns };
constexpr std::array<const char16_t*, kColumns> kColumnNames = {u"DEFERREDACTIONID", u"ACTIONSTATUS", u"CONDITION",
                                                                u"NOTE"};

// Where the columns stand in the class's attributes; found once per process (again while one is
// missing, so that a repository mended meanwhile is read).
std::array<int32_t, kColumns> glbColumnPositions = {-1, -1, -1, -1};

// Scans into a local array and stores it only after the whole scan, so a failed COM call leaves
// the earlier positions alone. A missing column is stored as -1 before the throw, which makes the
// next load scan again.
HRESULT FindColumns(IORVClass* table) {
    ComPtr<IORVAttributes> attributes;
    HRESULT hr = table->get_Attributes(attributes.Put());
    if (FAILED(hr)) {
        return hr;
    }
    int32_t count = 0;
    hr = attributes->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    std::array<int32_t, kColumns> found = {-1, -1, -1, -1};
    for (int32_t position = 0; position < count; ++position) {
        ComPtr<IORVAttribute> attribute;
        // Items are asked for from 1 but positions are kept from 0: item 3 is stored as 2, the
        // value later used as column index in the fetched array.
        hr = attributes->get_Item(orvcom::Variant::I4(position + 1), attribute.Put());
        if (FAILED(hr)) {
            return hr;
        }
        orvcom::Bstr name;
        hr = attribute->get_Name(name.Put());
        if (FAILED(hr)) {
            return hr;
        }
        const KXString text(std::u16string(name.View()));
        for (int32_t column = 0; column < kColumns; ++column) {
            if (text.IsEqual(kColumnNames[column], KXString::kIgnoreCase)) {
                found[column] = position;
            }
        }
    }
    glbColumnPositions = found;
    for (int32_t column = 0; column < kColumns; ++column) {
        if (found[column] < 0) {
            // Read as "no rows", a missing column would let a full transfer lose what it should replay.
            throw ORVServerStatus(ORV::Fatal, 5244, __FILE__, __LINE__, kColumnNames[column]);
        }
    }
    return S_OK;
}

bool MissingColumn() {
    for (const int32_t position : glbColumnPositions) {
        if (position < 0) {
            return true;
        }
    }
    return false;
}

KXString Decimal(int32_t value) {
    KXString text;
    text.SetFromUTF8(std::to_string(value));
    return text;
}

// Both ids are integers written as digits, so nothing needs quoting: 7 and 3 give
// COMPINSTCOUPLEID=7 AND CLASSCOUPLEID=3.
KXString CoupleCondition(int32_t instanceCoupleId, int32_t classCoupleId) {
    return KXString(u"COMPINSTCOUPLEID=") + Decimal(instanceCoupleId) + u" AND CLASSCOUPLEID=" +
           Decimal(classCoupleId);
}

orvcom::Bstr BstrOf(const KXString& text) {
    return orvcom::Bstr(std::u16string_view(text.c_str(), text.Length()));
}

// One element of the fetched rows; false past the last row.
bool Element(SAFEARRAY* rows, int32_t column, int32_t row, orvcom::Variant& value) {
    const int32_t at[2] = {column, row};
    // SafeArrayGetElement fails on an index outside the bounds; the load loop relies on that
    // failure to find the end of the rows.
    return SUCCEEDED(SafeArrayGetElement(rows, at, &value));
}

// A NULL does not convert to VT_I4, so a row with a NULL id or status fails the load, while Text
// takes NULL as an empty string. On failure `out` keeps its value.
bool Integer(const orvcom::Variant& value, int32_t& out) {
    orvcom::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) {
        return false;
    }
    out = converted.lVal;
    return true;
}

bool Text(const orvcom::Variant& value, KXString& out) {
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
        out = KXString();
        return true;
    }
    orvcom::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_BSTR))) {
        return false;
    }
    out = ORVComText(converted.bstrVal);
    return true;
}

}  // namespace

// GetErrorInfo takes the error object away from the thread, so this has to be called straight
// after the failing call, before another COM call replaces the object.
void CheckDeferred(HRESULT hr) {
    if (FAILED(hr)) {
        ComPtr<IErrorInfo> info;
        GetErrorInfo(0, info.Put());
        throw ORVCOMExceptionWithStack(orvcom::ComError(hr, info.Get()));
    }
}

// Adds the couple's rows to `set` by id without clearing it first, so a caller that wants just the
// current rows passes an empty set. When a row cannot be converted, the rows read before it are
// already in the set.
HRESULT LoadDeferredActions(IORVClass* table, int32_t instanceCoupleId, int32_t classCoupleId,
                            DeferredActionSet& set) {
    if (MissingColumn()) {
        const HRESULT hr = FindColumns(table);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IORVIterator> iterator;
    // Kept in a named local because GetObjects is handed the raw BSTR, whose owner must outlive
    // the call.
    const orvcom::Bstr condition = BstrOf(CoupleCondition(instanceCoupleId, classCoupleId));
    const orvcom::Bstr order(u"");
    HRESULT hr = table->GetObjects(condition.Get(), order.Get(), 0, iterator.Put());
    if (FAILED(hr)) {
        return hr;
    }
    orvcom::Variant rows;
    hr = iterator->FetchArray(-1, orvcom::Variant::Missing(), &rows);
    if (FAILED(hr)) {
        return hr;
    }
    if (rows.vt == VT_EMPTY || rows.vt == VT_NULL) {
        return S_OK;  // no rows
    }
    if (rows.vt != (VT_ARRAY | VT_VARIANT) && FAILED(VariantChangeType(&rows, &rows, 0, VT_ARRAY | VT_VARIANT))) {
        return DISP_E_BADVARTYPE;
    }
    // No row count is asked for: with two rows, indexes 0 and 1 are stored, and index 2 fails on
    // its first column, which ends the load with S_OK.
    for (int32_t row = 0;; ++row) {
        std::array<orvcom::Variant, kColumns> values;
        for (int32_t column = 0; column < kColumns; ++column) {
            if (!Element(rows.parray, glbColumnPositions[column], row, values[column])) {
                return S_OK;
            }
        }
        int32_t id = 0;
        DeferredAction action;
        if (!Integer(values[kId], id) || !Integer(values[kStatus], action.status) ||
            !Text(values[kCondition], action.condition) || !Text(values[kNote], action.note)) {
            return DISP_E_BADVARTYPE;
        }
        set[id] = std::move(action);
    }
}

HRESULT DeleteDeferredActionById(IORVClass* table, int32_t id) {
    const orvcom::Bstr condition = BstrOf(KXString(u"DEFERREDACTIONID=") + Decimal(id));
    return table->DeleteObjects(condition.Get());
}

// Compares ids, not contents: with 4 and 5 in `before` and 4, 5 and 9 in the table now, only 9 is
// deleted. `before` must therefore come from a load for the same couple ahead of the pass.
void DropRowsAddedByThePass(IORVClass* table, const DeferredActionCouple& couple, const DeferredActionSet& before) {
    DeferredActionSet now;
    CheckDeferred(LoadDeferredActions(table, couple.instanceCoupleId, couple.classCoupleId, now));
    for (const auto& [id, action] : now) {
        if (!before.contains(id)) {
            CheckDeferred(DeleteDeferredActionById(table, id));
        }
    }
}

void ReplayDeferredActions(ORVServerSlave& slave, ORVAlgorithm& algorithm, ORVClass& source, ORVClass& destination,
                           IORVClass* table, const DeferredActionCouple& couple, DeferredActionSet& before,
                           ORVAlgorithm::DataTransferMode mode, ORVStatus& transfer) {
    // Read before the deletes and the replay, but added to `transfer` last, after the IsError test
    // there, so that an error pending from earlier does not keep the replay's status out.
    const ORVStatus pending = ORVAdapter::gGetError(true);
    if (mode == ORVAlgorithm::FullTransfer) {
        // The pass covered them.
        for (const auto& [id, action] : before) {
            CheckDeferred(DeleteDeferredActionById(table, id));
        }
    }
    DeferredActionSet after;
    // Loaded after the deletes above, so a full transfer finds here only what was not in `before`.
    CheckDeferred(LoadDeferredActions(table, couple.instanceCoupleId, couple.classCoupleId, after));
    std::vector<std::pair<int32_t, DeferredAction>> replay;
    for (auto& [id, action] : after) {
        // An error the pass itself recorded waits for the next run.
        const bool error = action.status == UE_ACTION_ERROR;
        // In a NetChange run with 4 and 5 in `before`, an error row 4 is replayed and a new error
        // row 9 is skipped. In the other modes error rows are skipped altogether; rows with
        // another status are replayed in each mode.
        if (error && (mode != ORVAlgorithm::NetChange || !before.contains(id))) {
            continue;
        }
        replay.emplace_back(id, std::move(action));
    }
    // Cleared only now, since the loop above still looks ids up in it.
    before.clear();

    if (!replay.empty()) {
        ORVServerUserExit* host = slave.GetScriptHost();
        ORVApplicationInfo* application = host ? &host->GetApplication() : nullptr;
        if (host) {
            host->SetMajorChangeIsFatal(true);
        }
        ORVStatus pass;
        algorithm.SetDataTransferMode(ORVAlgorithm::DeferredActions);
        pass.Add(algorithm.BeginDeferredActionsTransfer(source, destination));
        if (!pass.IsError()) {
            for (const auto& [id, action] : replay) {
                if (slave.IsAbortRequested()) {
                    break;
                }
                if (application) {
                    // Reset for each action; otherwise an error logged for one action would also
                    // keep the rows of the later ones.
                    application->SetErrorLogged(false);
                    CheckDeferred(application->SetCurrentDeferredAction(
                        static_cast<ORVUEActionStatusEnum>(action.status), action.condition, action.note));
                }
                bool done = false;
                const ORVStatus one = algorithm.TransferOneDeferredAction(action.condition, done);
                // A failed action does not stop the loop. Statuses are collected up to the first
                // error and later ones are not added, though their rows still stay or go by the
                // test below.
                if (!one.IsOk() && !pass.IsError()) {
                    pass.Add(one);
                }
                const bool failureLogged = application && application->GetErrorLogged();
                // The row is deleted only after its action is done, with no error logged by a
                // script and no abort requested; in the other cases it stays in the table for a
                // later run.
                if (done && !failureLogged && !slave.IsAbortRequested()) {
                    CheckDeferred(DeleteDeferredActionById(table, id));
                }
            }
        }
        if (application) {
            application->ClearCurrentDeferredAction();
        }
        // Runs also when the begin call failed or an abort ended the loop, so each begin is paired
        // with a terminate.
        pass.Add(algorithm.TerminateDeferredActionsTransfer());
        if (!transfer.IsError()) {
            transfer.Add(pass);
        }
    }
    if (!pending.IsOk()) {
        transfer.Add(pending);
    }
}
