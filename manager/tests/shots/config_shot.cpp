// The configurator's windows.
#include <gtest/gtest.h>

#include <QPushButton>

#include "DLGDetailError.h"
#include "ScreenshotTour.h"
#include "UNTLanguage.h"

namespace {

std::unique_ptr<TDetailErrorDLG> DetailError() {
    auto dialog = std::make_unique<TDetailErrorDLG>();
    dialog->SetMessage(FormatLanguageString(2027, {GetLanguageString(2155)}));
    dialog->SetDetails({QStringLiteral("DemoShop   Export   "), QStringLiteral("Nightly   Archive   ")});
    return dialog;
}

}  // namespace

ORV_TOUR_WINDOW(TDetailErrorDLG) { return DetailError(); }

ORV_TOUR_WINDOW_STATE(TDetailErrorDLG, details) {
    auto dialog = DetailError();
    dialog->ButtonDetails->click();
    return dialog;
}
