// What the message sources share: the error for a missing message and the two ways a text takes its
// arguments.
#pragma once

#include <cstdint>

#include "KXError.h"
#include "KXFormatArg.h"
#include "KXString.h"

namespace KXMessageText {

// Core error 5 for message `id` missing from `where` (a file name, or what the source is).
KXErrorID NotFoundError(int32_t id, const KXString& where);
// The error's arguments rendered in the context, inserted into the text at its positional marks.
void InsertArguments(KXString& text, const KXErrorI& error, const KXFormatContext& context);
// A text found (result good) used as a printf format with the arguments; an empty list leaves it as
// it is.
KXErrorID Formatted(KXErrorID result, KXString& text, KXFormatArgs arguments);

}  // namespace KXMessageText
