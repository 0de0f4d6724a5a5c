/*
 * Carries a failed HRESULT together with the description and source text of an error object, and
 * turns the code itself into readable text. The error object is read once, in the constructor, so
 * later changes to it do not affect the ComError. ErrorMessage works from the code alone and does
 * not look at the stored description.
 */
#include "ComError.h"

#include <cstdio>
#include <utility>

#include "ComObject.h"
#include "OleAuto.h"

namespace orvcom {

ComError::ComError(HRESULT hr, IErrorInfo* info) : hr_(hr), hasErrorInfo_(info != nullptr) {
    // A null info leaves both texts empty and hasErrorInfo_ false. The results of the two getters
    // are not checked, so a ComError can have hasErrorInfo_ set and still carry no text.
    if (info) {
        Bstr description;
        Bstr source;
        info->GetDescription(description.Put());
        info->GetSource(source.Put());
        description_ = description.View();
        source_ = source.View();
    }
}

// Counts as having error information even when both strings are empty.
ComError::ComError(HRESULT hr, std::u16string description, std::u16string source)
    : hr_(hr), description_(std::move(description)), source_(std::move(source)), hasErrorInfo_(true) {}

// Searches the table from the top for an exact match of the whole code, and otherwise formats the
// number. A success code other than S_OK and S_FALSE also ends in the "Unknown error" text.
std::u16string ComError::ErrorMessage() const {
    struct Text {
        HRESULT hr;
        const char16_t* text;
    };
    static constexpr Text kTexts[] = {
        {S_OK, u"No error"},
        {S_FALSE, u"The operation answered false"},
        {E_NOTIMPL, u"Not implemented"},
        {E_NOINTERFACE, u"No such interface supported"},
        {E_POINTER, u"Invalid pointer"},
        {E_ABORT, u"Operation aborted"},
        {E_FAIL, u"Unspecified error"},
        {E_UNEXPECTED, u"Catastrophic failure"},
        {E_ACCESSDENIED, u"Access is denied"},
        {E_OUTOFMEMORY, u"Not enough memory"},
        {E_INVALIDARG, u"The parameter is incorrect"},
        {CLASS_E_NOAGGREGATION, u"Class does not support aggregation"},
        {CLASS_E_CLASSNOTAVAILABLE, u"Class is not available"},
        {REGDB_E_CLASSNOTREG, u"Class not registered"},
        {CO_E_CLASSSTRING, u"Invalid class string"},
        {CO_E_DLLNOTFOUND, u"The library of the class was not found"},
        {CO_E_ERRORINDLL, u"The library of the class has an error"},
        {CO_E_SERVER_EXEC_FAILURE, u"The server failed to start"},
        {CONNECT_E_NOCONNECTION, u"No connection to this connection point"},
        {CONNECT_E_CANNOTCONNECT, u"The connection point cannot connect"},
        {DISP_E_UNKNOWNINTERFACE, u"Unknown interface"},
        {DISP_E_MEMBERNOTFOUND, u"Member not found"},
        {DISP_E_PARAMNOTFOUND, u"Parameter not found"},
        {DISP_E_TYPEMISMATCH, u"Type mismatch"},
        {DISP_E_UNKNOWNNAME, u"Unknown name"},
        {DISP_E_NONAMEDARGS, u"No named arguments"},
        {DISP_E_BADVARTYPE, u"Bad variable type"},
        {DISP_E_EXCEPTION, u"Exception occurred"},
        {DISP_E_OVERFLOW, u"Out of present range"},
        {DISP_E_BADINDEX, u"Invalid index"},
        {DISP_E_ARRAYISLOCKED, u"Memory is locked"},
        {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters"},
        {DISP_E_PARAMNOTOPTIONAL, u"Parameter not optional"},
        {DISP_E_NOTACOLLECTION, u"Does not support a collection"},
        {RPC_E_DISCONNECTED, u"The object invoked has disconnected from its clients"},
        {HRESULT_FROM_WIN32(126), u"The specified module could not be found"},  // ERROR_MOD_NOT_FOUND
    };
    for (const Text& entry : kTexts) {
        if (entry.hr == hr_) {
            return entry.text;
        }
    }
    char buffer[32];
    // Sixteen characters of text, eight digits and the terminator take 25 of the 32 bytes. The
    // cast is there because %X expects an unsigned value, while HRESULT is signed.
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%08X", static_cast<unsigned>(hr_));
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

}  // namespace orvcom
