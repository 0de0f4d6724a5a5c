/*
 * Shares one message catalogue per name among its holders: the first hold of a name opens it, the
 * last release drops it. One mutex guards the map and the counts. Texts are fetched outside that
 * lock through a shared_ptr copy, so a catalogue released meanwhile lives until the fetch ends.
 */
#include "OleDBCatalogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/ORVAdapter.h"
#include "message/ORVMessage.h"

namespace orvoledb {

namespace {

struct CatalogueState {
    int32_t holders = 0;
    std::shared_ptr<const ORVMessage> catalogue;
};

// Each catalogue by its name; a connection may ask for a text while another adapter comes or goes.
struct Catalogues {
    std::mutex lock;
    std::map<std::u16string, CatalogueState> byName;
};

Catalogues& State() {
    static Catalogues state;
    return state;
}

std::shared_ptr<const ORVMessage> OpenCatalogue(const char16_t* name) {
    // Stays in force only while the library has no message file to take the language from.
    KXString language = u"ENU";
    if (const std::shared_ptr<ORVMessage> library = ORVAdapter::GetMessageFile()) {
        language = library->GetLanguage();
    }
    return std::make_shared<const ORVMessage>(KXString(), name, language);
}

std::shared_ptr<const ORVMessage> Held(const char16_t* name) {
    Catalogues& state = State();
    const std::lock_guard guard(state.lock);
    const auto found = state.byName.find(name);
    return found == state.byName.end() ? nullptr : found->second.catalogue;
}

}  // namespace

OleDBCatalogueHold::OleDBCatalogueHold(const char16_t* catalogue) : catalogue_(catalogue) {
    Catalogues& state = State();
    const std::lock_guard guard(state.lock);
    CatalogueState& held = state.byName[catalogue_];
    // Opened under the lock, so that another thread's look-up waits for the catalogue.
    if (held.holders++ == 0) {
        held.catalogue = OpenCatalogue(catalogue_);
    }
}

OleDBCatalogueHold::~OleDBCatalogueHold() {
    Catalogues& state = State();
    const std::lock_guard guard(state.lock);
    const auto held = state.byName.find(catalogue_);
    // Of two holders the first release leaves 1 and keeps the entry; the second erases it, and a
    // later hold opens the catalogue anew.
    if (held != state.byName.end() && --held->second.holders == 0) {
        state.byName.erase(held);
    }
}

bool OleDBCatalogueIsOpen(const char16_t* catalogue) {
    return Held(catalogue) != nullptr;
}

KXString OleDBMessageText(int32_t number, const char16_t* catalogue) {
    if (const std::shared_ptr<const ORVMessage> held = Held(catalogue)) {
        return held->FetchMessage(number);
    }
    // Without a holder the catalogue is opened for this text alone and not kept.
    return OpenCatalogue(catalogue)->FetchMessage(number);
}

ORVStatus OleDBMessageError(const char* file, uint32_t line, int32_t number, const char16_t* catalogue) {
    // The status carries FreeText; `number` only picks the text.
    return ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, file, line, OleDBMessageText(number, catalogue));
}

}  // namespace orvoledb
