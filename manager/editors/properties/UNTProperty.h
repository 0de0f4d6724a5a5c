// The data behind one line of the property grid: the row it edits and what that row held when it
// was read, so that a save writes only the lines the user changed.
#pragma once

#include <QString>

#include <cstdint>

#include "UNTTreeGridLines.h"

class TProperty : public TObjectInfo {
public:
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<TProperty>(*this); }

    // The row the line edits; -1 while it has none (a new property, an instance line without override).
    int64_t Id = -1;
    // The type-level row's value: at type level the real value behind a masked cell.
    QString Value;
    QString Description;
    int Password = 0;
    // Instance level: the override row's value, the real value behind a masked cell.
    QString OverrideValue;
    QString TableName;
    // The instance-couple overview: the owner's name, 0 couple / 1 first / 2 second component, and
    // the row's RECORDID.
    QString Source;
    int TypeNumber = 0;
    int64_t RecordId = 0;

    // The edited row as read (or last written): name, value and description.
    QString StoredName;
    QString StoredValue;
    QString StoredDescription;
    // A plain secret value the user chose to seal: written at the next save even if unchanged.
    bool SealPending = false;
};
