// What the library does when it is loaded and unloaded: its catalogue opens after the core's start-up
// (the core is loaded and started first, as a library this one depends on) and closes at unload;
// its COM classes are registered in the process once the catalogue is open.
#include <mutex>

#include "com/ORVComModule.h"
#include "engine/ORVAdapter.h"

namespace {

struct Catalogue {
    std::mutex lock;
    std::shared_ptr<ORVMessage> message;
    const void* module = nullptr;
};

Catalogue& TheCatalogue() {
    // Never destroyed: texts may still be asked for while the process exits.
    static Catalogue* catalogue = new Catalogue;
    return *catalogue;
}

struct LibraryLoad {
    LibraryLoad() {
        ORVAdapter::InitMessageFile(this);
        ORVComLibDllMain(this, true);
    }
    ~LibraryLoad() {
        ORVAdapter::CloseMessageFile();
        ORVComLibDllMain(this, false);
    }
};

const LibraryLoad glbLibraryLoad;

}  // namespace

const void* ORVAdapter::gGetInstH() {
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    return catalogue.module ? catalogue.module : &glbLibraryLoad;
}

void ORVAdapter::InitMessageFile(const void* moduleAddress) {
    Catalogue& catalogue = TheCatalogue();
    {
        std::lock_guard<std::mutex> guard(catalogue.lock);
        catalogue.module = moduleAddress;
    }
    auto opened = std::make_shared<ORVMessage>(u"", u"ORVLibMsgFile", u"ENU");
    std::lock_guard<std::mutex> guard(catalogue.lock);
    catalogue.message = std::move(opened);
}

void ORVAdapter::CloseMessageFile() {
    Catalogue& catalogue = TheCatalogue();
    std::shared_ptr<ORVMessage> closed;
    std::lock_guard<std::mutex> guard(catalogue.lock);
    closed.swap(catalogue.message);
}

std::shared_ptr<ORVMessage> ORVAdapter::GetMessageFile() {
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    return catalogue.message;
}
