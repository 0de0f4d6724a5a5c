/*
 * Gives what() the description in UTF-8, and knows an integrity error by its number or by an
 * SQLSTATE of class 23.
 */
#include "DatasetError.h"

#include "AdoValue.h"

DatasetError::DatasetError(Kind kind, std::u16string field, std::u16string description)
    : std::runtime_error(orvado::ToUtf8(description)),
      kind_(kind),
      field_(std::move(field)),
      description_(std::move(description)) {}

bool IsDuplicateKey(const orvado::DbError& e) {
    return e.Number() == orvado::hresult::IntegrityViolation || e.SqlState().starts_with(u"23");
}
