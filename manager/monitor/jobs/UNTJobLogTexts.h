// How the job monitor shows the value codes that the server writes into the job log.
//
//   CellText(u"JOBEXECSTATUS", 2);      // "Completed"
//   DetailsStatusText(2, 0);             // "Functional Warning"
//
// - JOBSTATUS 0 to 4: "Done", "Information", "Warning", "Error", "Fatal Error" (2086 to 2090);
//   ERRORCATEGORY 0 "Functional" (2188), 1 "Technical" (2189); JOBEXECSTATUS 0 "Running", 1 "Cancel",
//   2 "Completed" (2078 to 2080); ACTIONTYPE 1 "Script", 2 "Service", 3 "Data Transfer" (2075 to 2077);
//   TRANSACTYPE 0 "Delete", 1 "Insert", 2 "Update", 3 "Unknown", as the filter entries name them.
//   Other values and nulls have no text (and no picture).
// - A cell of NOTE, SOURCE or TARGET shows its text with every carriage return, line feed and tab as
//   a blank; a cell of ERRORCATEGORY, JOBSTATUS or TRANSACTYPE shows a picture and no text; a date
//   and time as "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "Ado.h"

enum class JobLogPicture {
    None,
    Done,
    Information,
    Warning,
    Error,
    FatalError,
    Functional,
    Technical,
    Delete,
    Insert,
    Update,
    Unknown,
};

// The integer a code column holds; nullopt for a null or a value that is no integer.
std::optional<int64_t> CodeOf(const orvado::Value& value);

QString StatusText(const orvado::Value& status);
QString CategoryText(const orvado::Value& category);
QString ExecStatusText(const orvado::Value& execStatus);
QString ActionTypeText(const orvado::Value& actionType);
QString TransactionTypeText(const orvado::Value& type);

// Whether the field's cells show a picture: ERRORCATEGORY, JOBSTATUS, TRANSACTYPE.
bool IsPictureField(std::u16string_view field);
JobLogPicture PictureOf(std::u16string_view field, const orvado::Value& value);
// The word a picture stands for (its hint).
QString PictureText(std::u16string_view field, const orvado::Value& value);

QString CellText(std::u16string_view field, const orvado::Value& value);
// A value as plain text: "" for null, a date and time in whole seconds.
QString ValueText(const orvado::Value& value);

// The details pane's status: the status word, preceded by "Functional " when the category reads 0
// (a null reads as 0) and by "Technical " when it reads 1; empty for a null status.
QString DetailsStatusText(const orvado::Value& status, const orvado::Value& category);
