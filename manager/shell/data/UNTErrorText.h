// The texts of failures as the manager's error boxes show them.
//
//   catch (const std::exception& e) { UserPrompt::error(ReportedErrorText(e)); }
//   // "The following error was reported:\r\n<the reason, on one line>"
//
// The reason of a data-access error is its description, of a data set's its description, of any
// other its what(); line breaks and the blanks around them become one blank. Passwords are masked
// by UserPrompt as every text is.
#pragma once

#include <QString>

#include <exception>

QString ErrorReason(const std::exception& e);
// String 2063, a line break, and the reason.
QString ReportedErrorText(const std::exception& e);
