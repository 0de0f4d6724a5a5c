// What the manager's data sets and data modules throw beside the data-access layer's own errors
// (orvado::DbError): a kind that callers tell apart, the name it concerns, and a text for the user.
// The texts of what a user can meet (a row changed by someone else, a text too long, a value of the
// wrong type, a counter that could not be advanced or is used up, a key that matched several rows)
// are string resources 2194-2199; the other kinds are a caller's mistakes, told plainly.
#pragma once

#include <stdexcept>
#include <string>

#include "AdoError.h"

class DatasetError : public std::runtime_error {
public:
    enum class Kind {
        RowChanged,        // the row was changed or deleted by someone else: no row matched
        AmbiguousKey,      // the key fields matched several rows
        TextTooLong,       // a text over its field's size
        MissingField,      // a declared or key field that the result lacks, or a field asked for by name
        MissingParameter,  // a parameter without a value at open, or a value for an unknown name
        BadValue,          // a value that does not read as its field's type
        NotWritable,       // editing a data set without update table and key fields
        WrongState,        // an operation the current state does not allow
        Contended,         // a counter that others kept changing under each attempt to advance it
        Exhausted,         // a counter at its largest value
    };
    DatasetError(Kind kind, std::u16string field, std::u16string description);
    Kind kind() const { return kind_; }
    // The field, parameter or table the error names; empty when it names none.
    const std::u16string& field() const { return field_; }
    const std::u16string& description() const { return description_; }

private:
    Kind kind_;
    std::u16string field_;
    std::u16string description_;
};

// Whether the database refused a row because another holds its key or unique value: someone else
// made the row first.
bool IsDuplicateKey(const orvado::DbError& e);
