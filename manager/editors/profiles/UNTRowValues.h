// Values of a repository row as the profile editors read them: numbers as either database kind hands
// them (integers, doubles, flags), texts with null as empty.
#pragma once

#include <QString>

#include "Ado.h"

inline QString RowText(const orvado::Value& value) {
    return value.IsNull() || value.IsEmpty() ? QString() : QString::fromStdU16String(value.AsText());
}

// A number; null (or anything not a number) is `absent`.
inline int RowInt(const orvado::Value& value, int absent) {
    switch (value.Kind()) {
        case orvado::ValueKind::Int: return static_cast<int>(value.AsInt());
        case orvado::ValueKind::Double: return static_cast<int>(value.AsDouble());
        case orvado::ValueKind::Bool: return value.AsBool() ? 1 : 0;
        default: return absent;
    }
}
