// The screenshot tour: every window of the manager, opened as a user opens it, photographed and
// checked. A window joins the tour with one call in manager/tests/shots:
//
//   ORV_TOUR_WINDOW(TMasterForm) { return std::make_unique<TMasterForm>(); }
//   ORV_TOUR_WINDOW_STATE(TQuestionDLG, wide) {
//       auto dialog = std::make_unique<TQuestionDLG>();
//       dialog->SetQuestion(QString(60, u'W'));
//       return dialog;
//   }
//
// Each call makes the test Tour.<class>[_<state>], which
// - opens the window at the size it opens with, waits for its first paint and saves grab() as
//   <class>[-<state>].png in ORV_SCREENSHOT_DIR; again under a dark palette (-dark), and in a child
//   process at QT_SCALE_FACTOR=2 (-scale2);
// - fails when the text of a label, a button or a group box is not wholly painted in any of the three: text that
//   needs more room than its control has, text outside what shows of the control, or no stroke of
//   it in the picture that stands out from what lies behind it;
// - walks the window with Tab and then Shift+Tab: focus must move on every press, each walk come
//   round to where it began, and both reach every control that takes focus from the keyboard.
// The function's body builds the window (on whatever it needs: TourWindow::keep holds a repository
// or a data module alive for as long as the window lives). It runs once for each picture.
#pragma once

#include <QImage>
#include <QPalette>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace orvtest {

struct TourWindow {
    template <class W>
    TourWindow(std::unique_ptr<W> w) : window(std::move(w)) {}
    TourWindow(std::unique_ptr<QWidget> w, std::shared_ptr<void> k) : window(std::move(w)), keep(std::move(k)) {}
    TourWindow(TourWindow&&) = default;
    TourWindow& operator=(TourWindow&&) = default;
    ~TourWindow() { window.reset(); }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<void> keep;
};

using TourFactory = TourWindow (*)();

bool RegisterTourWindow(const char* name, TourFactory factory);
// The names of the tour's windows ("<class>" or "<class>-<state>"), in order.
std::vector<std::string> TourWindowNames();

// The body of a tour test: the three pictures and their checks.
void RunTour(const char* name);

// The checks, each answering what is wrong (nothing when all is well). `grab` is the window's
// picture as grab() gives it.
std::vector<std::string> UnpaintedTexts(QWidget& window, const QImage& grab);
std::vector<std::string> KeyboardWalkProblems(QWidget& window);

// Shows the window and waits until it has been painted once; false when it never was.
bool ShowAndWaitForPaint(QWidget& window);

// A dark palette as desktops give one.
QPalette DarkPalette();

}  // namespace orvtest

#define ORV_TOUR_WINDOW(cls) ORV_TOUR_DEFINE_(cls, #cls)
#define ORV_TOUR_WINDOW_STATE(cls, state) ORV_TOUR_DEFINE_(cls##_##state, #cls "-" #state)
#define ORV_TOUR_DEFINE_(id, name)                                                                       \
    static ::orvtest::TourWindow OrvTourMake_##id();                                                     \
    [[maybe_unused]] static const bool orvTourRegistered_##id =                                          \
        ::orvtest::RegisterTourWindow(name, OrvTourMake_##id);                                           \
    TEST(Tour, id) { ::orvtest::RunTour(name); }                                                          \
    static ::orvtest::TourWindow OrvTourMake_##id()
