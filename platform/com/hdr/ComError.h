// ComError: a failed COM call as a C++ exception, the stand-in for the compiler support class of
// COM errors.
//
//   throw orvcom::ComError(E_INVALIDARG);                  // no error info
//   throw orvcom::ComError(hr, errorInfo);                 // description and source read from it
//
// - Error() is the HRESULT. Description() and Source() are the error info's texts, empty without one.
// - ErrorMessage() is the text of a code COM-lite defines, else "Unknown error 0x%08X".
// - It is not a std::exception: callers catch it apart from standard exceptions.
#pragma once

#include <string>

#include "ComBase.h"

namespace orvcom {

class ComError {
public:
    explicit ComError(HRESULT hr, IErrorInfo* info = nullptr);
    ComError(HRESULT hr, std::u16string description, std::u16string source);

    HRESULT Error() const noexcept { return hr_; }
    std::u16string ErrorMessage() const;
    const std::u16string& Description() const noexcept { return description_; }
    const std::u16string& Source() const noexcept { return source_; }
    // Whether error info came with the error.
    bool HasErrorInfo() const noexcept { return hasErrorInfo_; }

private:
    HRESULT hr_;
    std::u16string description_;
    std::u16string source_;
    bool hasErrorInfo_ = false;
};

}  // namespace orvcom
