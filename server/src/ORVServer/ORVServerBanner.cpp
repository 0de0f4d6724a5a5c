// Alone in its file: the build's date and time make it compile anew in every build.
#include <ostream>

#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "output/ORVOutStream.h"

namespace {
constexpr char16_t kVersion[] = u"2.3.0";
}  // namespace

void PrintBanner() {
    OutStream << ORVServerText(5001) << u' ' << ORVServerText(5003) << u' ' << kVersion << u'\n';
    OutStream << ORVServerText(5126) << u" " << kVersion << u'\n';
    OutStream << ORVServerText(5121) << u": " << u"" __DATE__ << u", " << u"" __TIME__ << u'\n' << std::endl;
}
