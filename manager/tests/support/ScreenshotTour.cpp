/*
 * Opens registered windows, saves their pictures and collects problems: texts that do not fit or
 * are not visibly drawn, and controls that the Tab key does not reach. RegisterTourWindow fills a
 * table of factories by name, and RunTour takes one name through three passes: light with the
 * keyboard walk, dark, and at twice the scale. The first two call Shoot in this process, while the
 * third starts a child scenario that gets the name from an environment variable and calls Shoot
 * there. Problems travel as lists of texts, and an empty list means success.
 */
#include "ScreenshotTour.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "ChildScenario.h"
#include "OffscreenScreen.h"

namespace orvtest {

namespace {

constexpr const char* kWindowVariable = "ORV_TOUR_WINDOW";

// The map is created on first use, so a registration made during static initialisation finds it
// ready whatever the order of the source files.
std::map<std::string, TourFactory>& Factories() {
    static std::map<std::string, TourFactory> factories;
    return factories;
}

class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    // Returning false lets the event go on to the window, which still paints itself; the filter
    // only takes note.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }
};

std::string Name(const QWidget* widget) {
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) {
        name += " " + widget->objectName().toStdString();
    }
    return name;
}

std::string Text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white. A grey of 230 gives
// about 0.90 and one of 53 about 0.21.
double Luminance(QRgb c) { return (0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)) / 255.0; }

// What a control's text needs and where it is drawn, in the control's coordinates; false for a
// control that shows no text.
bool TextPlace(QWidget* widget, QString& text, QRect& room, QSize& needed) {
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        text = label->text();
        // Rich text is left out because font metrics would measure its markup as if it were text.
        if (text.isEmpty() || label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
            return false;
        }
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        // Only a label with a buddy turns "&" into an underline; without one the character is
        // drawn and has to be measured.
        if (label->buddy()) {
            flags |= Qt::TextShowMnemonic;
        }
        // With word wrap the text is broken at the room's width, so a label that is too small
        // shows up as too much height.
        needed = metrics.boundingRect(room, flags, text).size();
        return true;
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        text = box->title();
        if (text.isEmpty()) {
            return false;
        }
        QStyleOptionGroupBox option;
        // initFrom fills in only the general widget state, so the title, alignment and subcontrols
        // that decide the label's place are set by hand.
        option.initFrom(box);
        option.text = text;
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel |
                             (box->isCheckable() ? QStyle::SC_GroupBoxCheckBox : QStyle::SC_None);
        room = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        needed = metrics.size(Qt::TextShowMnemonic, text);
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || button->text().isEmpty()) {
        return false;
    }
    text = button->text();
    needed = metrics.size(Qt::TextShowMnemonic, text);
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        // An icon-only button shows no text if it has an icon; without one it goes on to be
        // measured.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) {
            return false;
        }
        room = tool->rect().adjusted(2, 2, -2, -2);
        return true;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // The style is asked for the contents area of the button's own kind, since check boxes and
    // radio buttons lose room to their indicator.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<QRadioButton*>(button)) {
        element = QStyle::SE_RadioButtonContents;
    }
    room = button->style()->subElementRect(element, &option, button);
    if (!button->icon().isNull() && element == QStyle::SE_PushButtonContents) {
        // The icon stands at the left of a push button's contents, so the text gets what remains
        // behind it and a gap of 4: a 16 pixel icon moves the left edge by 20.
        room.setLeft(room.left() + button->iconSize().width() + 4);
    }
    return true;
}

// Whether the picture shows strokes in `area` (window pixels) that stand out from what lies most
// behind them.
bool InkIn(const QImage& picture, const QRect& area, double contrast) {
    const QRect inside = area & picture.rect();
    // Past this check at least one pixel is counted, so counts.begin() below is valid.
    if (inside.isEmpty()) {
        return false;
    }
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[picture.pixel(x, y)];
        }
    }
    QRgb background = counts.begin()->first;
    for (const auto& [colour, count] : counts) {
        // background is always a key already in the map, so this lookup inserts nothing during the
        // loop. On a tie the colour met first stays.
        if (count > counts[background]) {
            background = colour;
        }
    }
    int ink = 0;
    for (const auto& [colour, count] : counts) {
        // Ink is measured against the most frequent colour, in either direction, so light text on
        // dark counts like dark on light. Faint edge pixels below the contrast are not counted.
        if (std::fabs(Luminance(colour) - Luminance(background)) >= contrast) {
            ink += count;
        }
    }
    return ink >= 3;
}

// Tab enters a group of exclusive radio buttons at its first button, whichever is checked; the arrow
// keys move among them.
bool IsLaterRadioOfAGroup(QWidget* widget) {
    auto* radio = qobject_cast<QRadioButton*>(widget);
    if (!radio || !radio->autoExclusive() || !radio->parentWidget()) {
        return false;
    }
    for (QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        // Siblings come in child order, so meeting the button itself first means that no usable
        // one stands before it.
        if (other == radio) {
            return false;
        }
        if (other->autoExclusive() && other->isVisible() && other->isEnabled()) {
            return true;
        }
    }
    return false;
}

bool TakesKeyboardFocus(QWidget* widget, QWidget* window) {
    // A widget with a focus proxy is left out because focus goes to the proxy, which is judged as
    // a widget of its own.
    return widget->isVisibleTo(window) && widget->isEnabled() && !widget->focusProxy() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !IsLaterRadioOfAGroup(widget);
}

std::string ScreenshotFile(const std::string& name) {
    QDir().mkpath(QStringLiteral(ORV_SCREENSHOT_DIR));
    return std::string(ORV_SCREENSHOT_DIR) + "/" + name + ".png";
}

// Opens the window of `name`, saves its picture as `file` and answers what the text check found.
std::vector<std::string> Shoot(const std::string& name, const std::string& file, bool walk) {
    const auto factory = Factories().find(name);
    if (factory == Factories().end()) {
        return {"no tour window " + name};
    }
    TourWindow made = factory->second();
    QWidget& window = *made.window;
    if (!ShowAndWaitForPaint(window)) {
        return {name + " was never painted"};
    }
    const QImage picture = window.grab().toImage();
    std::vector<std::string> problems;
    if (!picture.save(QString::fromStdString(file))) {
        problems.push_back("cannot save " + file);
    }
    for (const std::string& problem : UnpaintedTexts(window, picture)) {
        problems.push_back(problem);
    }
    // The walk moves the focus, so it comes after the picture has been taken and cannot change it.
    if (walk) {
        for (const std::string& problem : KeyboardWalkProblems(window)) {
            problems.push_back(problem);
        }
    }
    window.hide();
    return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += "\n  " + line;
    }
    return out;
}

// The scaled picture is taken in a process of its own: the scale factor is read when the
// application starts.
ORV_CHILD_SCENARIO(tour_window_scaled) {
    const char* name = std::getenv(kWindowVariable);
    // Exit code 2 means that no window was named, 1 that problems were printed, and 0 that none
    // were found; RunTour accepts only 0.
    if (!name) {
        return 2;
    }
    const std::vector<std::string> problems = Shoot(name, ScreenshotFile(std::string(name) + "-scale2"), false);
    for (const std::string& problem : problems) {
        std::printf("problem=%s\n", problem.c_str());
    }
    std::fflush(stdout);
    return problems.empty() ? 0 : 1;
}

}  // namespace

std::vector<std::string> TourWindowNames() {
    std::vector<std::string> names;
    for (const auto& [name, factory] : Factories()) {
        names.push_back(name);
    }
    return names;
}

bool RegisterTourWindow(const char* name, TourFactory factory) {
    // A name registered twice keeps the later factory. The constant result lets a static
    // variable's initialiser make the call.
    Factories()[name] = factory;
    return true;
}

bool ShowAndWaitForPaint(QWidget& window) {
    PaintWatch watch;
    // The filter is in place before show, so the first paint cannot be missed. Exposure alone is
    // not enough: a paint event must follow within 5 seconds.
    window.installEventFilter(&watch);
    window.show();
    const bool exposed = QTest::qWaitForWindowExposed(&window);
    const bool painted = exposed && QTest::qWaitFor([&] { return watch.painted; }, 5000);
    window.removeEventFilter(&watch);
    return painted;
}

std::vector<std::string> UnpaintedTexts(QWidget& window, const QImage& grab) {
    std::vector<std::string> problems;
    const double scale = grab.devicePixelRatio();
    // Each text is tested for size, then for clipping, then for ink, and the first failure skips
    // the rest, so one text yields at most one problem.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QString text;
        QRect room;
        QSize needed;
        if (!widget->isVisibleTo(&window) || !TextPlace(widget, text, room, needed)) {
            continue;
        }
        const std::string what = Name(widget) + " \"" + text.toStdString() + "\"";
        if (needed.width() > room.width() || needed.height() > room.height()) {
            problems.push_back(what + " needs " + std::to_string(needed.width()) + "x" +
                               std::to_string(needed.height()) + " but has " + Text(room));
            continue;
        }
        const QRect shown = widget->visibleRegion().boundingRect();
        // The bounding rectangle reveals text cut off at an edge; a hole in the middle of the
        // visible region leaves it unchanged.
        if (!shown.contains(room)) {
            problems.push_back(what + " shows only " + Text(shown) + " of " + Text(room));
            continue;
        }
        const QRect inWindow(widget->mapTo(&window, room.topLeft()), room.size());
        // Widget geometry is in logical pixels and the grab in device pixels. At a scale of 1.5, x
        // = 11 becomes 16 (16.5 rounded down) and a width of 15 becomes 23 (22.5 rounded up).
        const QRect pixels(static_cast<int>(std::floor(inWindow.x() * scale)),
                           static_cast<int>(std::floor(inWindow.y() * scale)),
                           static_cast<int>(std::ceil(inWindow.width() * scale)),
                           static_cast<int>(std::ceil(inWindow.height() * scale)));
        // Disabled text is drawn fainter, so it needs less contrast. In DarkPalette its grey of
        // 127 on the window's 53 differs by about 0.29, and the thin edges of strokes by less.
        if (!InkIn(grab, pixels, widget->isEnabled() ? 0.25 : 0.12)) {
            problems.push_back(what + " is not painted readably in " + Text(inWindow));
        }
    }
    return problems;
}

// Tab stops once at a set of exclusive choices (the arrows choose within it), as on every desktop.
static bool ChoiceReached(QWidget* widget, const std::set<QWidget*>& reached) {
    auto* choice = qobject_cast<QRadioButton*>(widget);
    if (choice == nullptr) {
        return false;
    }
    QList<QAbstractButton*> set;
    // An exclusive button group decides the set, wherever its buttons sit; otherwise it is the
    // auto-exclusive siblings that belong to no group. If neither applies the set stays empty and
    // the answer is false.
    if (QButtonGroup* group = choice->group(); group && group->exclusive()) {
        set = group->buttons();
    } else if (choice->autoExclusive() && choice->parentWidget()) {
        for (QRadioButton* sibling : choice->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
            if (sibling->autoExclusive() && sibling->group() == nullptr) {
                set << sibling;
            }
        }
    }
    return std::any_of(set.begin(), set.end(), [&](QAbstractButton* button) { return reached.count(button) > 0; });
}

std::vector<std::string> KeyboardWalkProblems(QWidget& window) {
    std::set<QWidget*> focusable;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (TakesKeyboardFocus(widget, &window)) {
            focusable.insert(widget);
        }
    }
    if (focusable.empty()) {
        return {};
    }
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        return {"the window never became active"};
    }
    // If nothing in the window has focus yet, one Tab gives the walk a place to start.
    if (!QApplication::focusWidget() || !window.isAncestorOf(QApplication::focusWidget())) {
        QTest::keyClick(&window, Qt::Key_Tab);
    }
    std::vector<std::string> problems;
    std::set<QWidget*> reached[2];
    for (int way = 0; way < 2; ++way) {
        const char* key = way == 0 ? "Tab" : "Shift+Tab";
        // The second direction starts where the first one stopped, which is the first one's own
        // start after a full round.
        QWidget* start = QApplication::focusWidget();
        if (!start) {
            problems.push_back(std::string("nothing has focus before ") + key);
            break;
        }
        reached[way].insert(start);
        QWidget* before = start;
        bool round = false;
        // The limit ends a walk caught in a loop that misses its start. With 3 controls it allows
        // 5 presses, while a full round needs at most 3.
        for (size_t press = 0; press <= focusable.size() + 1; ++press) {
            QTest::keyClick(before, Qt::Key_Tab, way == 0 ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* now = QApplication::focusWidget();
            if (!now || !window.isAncestorOf(now)) {
                problems.push_back(std::string(key) + " takes focus out of the window");
                break;
            }
            // With a single control, staying in place is a full round and is accepted by the next
            // check but one; with several it means that the key is swallowed.
            if (now == before && focusable.size() > 1) {
                problems.push_back(std::string(key) + " leaves focus on " + (now ? Name(now) : "nothing"));
                break;
            }
            if (now == start) {
                round = true;
                break;
            }
            reached[way].insert(now);
            before = now;
        }
        // Reported only if nothing else went wrong, so a problem from the first direction also
        // silences this message for the second.
        if (!round && problems.empty()) {
            problems.push_back(std::string(key) + " never comes back to " + Name(start));
        }
    }
    // The reached sets are comparable only after two complete rounds.
    if (problems.empty()) {
        if (reached[0] != reached[1]) {
            problems.push_back("Tab and Shift+Tab reach different controls");
        }
        for (QWidget* widget : focusable) {
            // An unreached radio button is accepted if another one of its exclusive set was
            // reached.
            if (!reached[0].count(widget) && !ChoiceReached(widget, reached[0])) {
                problems.push_back("Tab never reaches " + Name(widget));
            }
        }
    }
    return problems;
}

QPalette DarkPalette() {
    QPalette dark;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230), dim(127, 127, 127);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, dim);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::Light, QColor(80, 80, 80));
    dark.setColor(QPalette::Midlight, QColor(66, 66, 66));
    dark.setColor(QPalette::Mid, QColor(40, 40, 40));
    dark.setColor(QPalette::Dark, QColor(25, 25, 25));
    dark.setColor(QPalette::Shadow, QColor(20, 20, 20));
    // setColor without a group sets the role for all groups, so the disabled colours must come
    // after the general ones or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    dark.setColor(QPalette::Disabled, QPalette::Text, dim);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    dark.setColor(QPalette::Disabled, QPalette::HighlightedText, dim);
    return dark;
}

void RunTour(const char* name) {
    const std::vector<std::string> light = Shoot(name, ScreenshotFile(name), true);
    // EXPECT does not return, so the dark and scaled passes run even when this one found problems.
    EXPECT_TRUE(light.empty()) << name << ":" << Joined(light);

    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    const std::vector<std::string> dark = Shoot(name, ScreenshotFile(std::string(name) + "-dark"), false);
    // The palette belongs to the whole application, so it is put back before anything else opens a
    // window.
    QApplication::setPalette(before);
    EXPECT_TRUE(dark.empty()) << name << "-dark:" << Joined(dark);

    // The same desktop at twice the pixels.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // 3840x2160 device pixels at a scale factor of 2 leave a desktop of 1920x1080 logical pixels.
    // The child needs its own screen file, because the platform is chosen when it starts.
    const std::string platform = OffscreenPlatform(runtime ? runtime : ".", 3840, 2160);
    const ChildResult scaled = RunScenario(
        "tour_window_scaled", {"QT_SCALE_FACTOR=2", "QT_QPA_PLATFORM=" + platform, std::string(kWindowVariable) + "=" + name});
    EXPECT_EQ(scaled.exitCode, 0) << name << "-scale2:\n" << scaled.out << scaled.err;
}

}  // namespace orvtest
