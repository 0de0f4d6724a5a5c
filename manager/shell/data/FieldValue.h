// What a field of the manager's data sets holds, and values turned into it.
#pragma once

#include <cstdint>
#include <string>

#include "AdoValue.h"

// What a field holds. Integer: 64-bit integers; Float: doubles; Boolean: flags; Text: texts of at most
// `size` characters (0: unbounded); DateTime: date and time in whole seconds.
enum class FieldType { Integer, Float, Boolean, Text, DateTime };

struct FieldDef {
    std::u16string name;
    FieldType type = FieldType::Text;
    int32_t size = 0;  // characters of a text field; 0 for no limit
};

// The value as a field of that type holds it, as setValue turns it: texts read as numbers ("+12",
// "1.5"), flags ("1", "true"), date-times ("YYYY-MM-DD HH:MM:SS"); a date-time loses its fraction of a
// second; null stays null. A DatasetError (BadValue) naming the field when it cannot be.
orvado::Value Coerced(const FieldDef& field, orvado::Value value);
