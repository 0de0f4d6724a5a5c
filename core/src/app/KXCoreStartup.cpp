// The core library's start-up: its process-wide objects, built in this order when the library is
// loaded and destroyed in the reverse order when it is unloaded. They all stand here, so that the
// order is the order of this file; all come after the library's message source, which errors raised
// while they are built already need. Objects that the compiler builds before any code runs (empty
// blobs, the default format context) and the tables built on first use (the predefined time zones)
// need no place in the list.
#include <cstdlib>
#include <string>
#include <vector>

#include "KXApplication.h"
#include "KXCoreInit.h"
#include "KXDateTime.h"
#include "KXDateTimeEx.h"
#include "KXDebug.h"
#include "KXDiagnosticsInternal.h"
#include "KXIPAddress.h"
#include "KXLock.h"
#include "KXObjectFactory.h"
#include "KXStackDump.h"
#include "KXTimeZone.h"

#define KX_STARTUP __attribute__((init_priority(201)))

bool KXInitVar_ = false;
bool KXUseMemoryPool_ = false;
bool KXUseFactory_ = false;

namespace {

// A step of the list that is an action rather than an object.
struct Step {
    template <class Build>
    explicit Step(Build build) {
        build();
    }
};

// One use of each object factory for the library's whole life.
struct ObjectFactories {
    ObjectFactories() {
        KXCppObjectFactory::UseFactory();
        KXComFlyweightFactory::UseFactory();
    }
    ~ObjectFactories() {
        KXComFlyweightFactory::FreeFactory();
        KXCppObjectFactory::FreeFactory();
    }
};

// What unloading does for the sockets: nothing to release on this system but the cached address of
// the local host.
struct Sockets {
    ~Sockets() { KXIPAddress::Clear(); }
};

}  // namespace

// 1. The assertions that the user chose to ignore.
KX_STARTUP KXAssertionState glbAssertionState;

// 2. (KXBlob::empty is built by the compiler.)

// 3. The default names of the synchronisation objects.
KX_STARTUP const KXString KXMutex::defaultValue;
KX_STARTUP const KXString KXEventSemaphore::defaultValue;

// 4. The predefined zones, local and UTC, before the statics that copy them.
namespace {
KX_STARTUP const KXTimeZoneInitialiser glbTimeZones;
}  // namespace

// 5. The local zone of the date-time stamps.
KX_STARTUP const KXTimeZone KXDateTime::localTimeZone = KXTimeZone::GetLocalTimeZone();

// 6 and 7. (The default formats of the extended dates and times, and KXDateTimeEx::null, minimum and
// maximum, are built by the compiler, with the dates and times they name.)
// 8. (A second KXTimeZone::Init has no effect.)

// 9. The zones of the extended date-times.
KX_STARTUP const KXTimeZone KXDateTimeEx::localTimeZone_ = KXTimeZone::GetLocalTimeZone();
KX_STARTUP const KXTimeZone KXDateTimeEx::utcTimeZone_ = KXTimeZone::GetUTCTimeZone();

// 10. The stack-dump engine with the process's handlers of fatal signals and the loading thread's
// alternate signal stack.
KX_STARTUP std::vector<std::string> gblDefaultSymbolsToHideV;
namespace {
KX_STARTUP const Step glbStackDumpEngine([] {
    KXStackDumpEngine::Instance();
    KXInitCatchSignal();
});
}  // namespace

// 11. (The date-time and the duration that exceptions built from a text carry are constants.)
// 12. (glbKXCOREMsgSourceP is built first of all and released at unload.)
// 13. (KXFormatContext::defaultContext is built by the compiler.)

// 14. The sockets.
namespace {
KX_STARTUP const Sockets glbSockets;
}  // namespace

// 15. The object factories.
namespace {
KX_STARTUP const ObjectFactories glbObjectFactories;
}  // namespace

// 16. The guard of the current application.
KX_STARTUP KXCriticalSection KXApplication::glbLastAppPCS_;

// 17. (The default timer window "DefTimerWnd" is made with the first timer put on it, so that a
// program without timers starts no thread; KXTimerWnd::GetDefault.)

void KXInitVar() {
    KXInitVar_ = true;
    KXUseMemoryPool_ = std::getenv("KX_NO_MEMPOOL") == nullptr;
    KXUseFactory_ = std::getenv("KX_NO_FACTORY") == nullptr;
}

bool KXIsInDevelopmentEnvironment() {
    static const bool set = std::getenv("KXDEVENV") != nullptr;
    return set;
}
