// The texts of the library's message catalogue "ORVLibMsgFile", by number.
//
// - The arguments fill the text's printf marks through KXString::Format: typed, so that a text whose
//   marks do not fit them gives wrong text, never a read past them.
// - Without a catalogue every text is "[Unable to locate 'ORVLibMsgFile.XXX.LAN']"; statuses still
//   carry their numbers.
#pragma once

#include <cstdint>

#include "KXFormatArg.h"
#include "KXString.h"
#include "ORVLibExport.h"

ORV_LIB_API KXString ORVLibMessageText(int32_t number, KXFormatArgs args);
