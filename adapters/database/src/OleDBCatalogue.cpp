#include "OleDBCatalogue.h"

#include <memory>

#include "engine/ORVAdapter.h"
#include "message/ORVMessage.h"

namespace orvoledb {

namespace {

constexpr const char16_t* kCatalogueName = u"ORVAOleDBMsgFile";

struct CatalogueState {
    int32_t holders = 0;
    std::unique_ptr<ORVMessage> catalogue;
};

CatalogueState& State() {
    static CatalogueState state;
    return state;
}

std::unique_ptr<ORVMessage> OpenCatalogue() {
    KXString language = u"ENU";
    if (const std::shared_ptr<ORVMessage> library = ORVAdapter::GetMessageFile()) {
        language = library->GetLanguage();
    }
    return std::make_unique<ORVMessage>(KXString(), kCatalogueName, language);
}

}  // namespace

OleDBCatalogueHold::OleDBCatalogueHold() {
    CatalogueState& state = State();
    if (state.holders++ == 0) {
        state.catalogue = OpenCatalogue();
    }
}

OleDBCatalogueHold::~OleDBCatalogueHold() {
    CatalogueState& state = State();
    if (--state.holders == 0) {
        state.catalogue.reset();
    }
}

bool OleDBCatalogueIsOpen() {
    return State().catalogue != nullptr;
}

KXString OleDBMessageText(int32_t number) {
    if (const ORVMessage* held = State().catalogue.get()) {
        return held->FetchMessage(number);
    }
    return OpenCatalogue()->FetchMessage(number);
}

ORVStatus OleDBMessageError(const char* file, uint32_t line, int32_t number) {
    return ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, file, line, OleDBMessageText(number));
}

}  // namespace orvoledb
