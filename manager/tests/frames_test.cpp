// The frame bases: tool bars on the main windows' strip and their stored places, and the layout
// that docked frames keep in the registry.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include "FRMDockable.h"
#include "FRMMaster.h"
#include "ScreenshotTour.h"
#include "UNTDisposition.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"
#include "UNTToolBarText.h"

namespace {

// Each test starts on an empty store of its own.
class Frames : public ::testing::Test {
protected:
    void SetUp() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
    void TearDown() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
};

TEST(ToolBarText, FieldsConvertOrNameWhatDoesNot) {
    // The fields are visibility, top and left. A visible bar is written as -1, and the top comes
    // before the left, the reverse of the order in a QPoint.
    EXPECT_EQ(ToolBarPositionText(false, 28, 11), QStringLiteral("0;28;11"));
    EXPECT_EQ(ToolBarPositionText(true, 28, 11), QStringLiteral("-1;28;11"));
    // A number is true unless it is 0, so 7 counts as true, and the two words are accepted in any
    // mixture of cases.
    const struct {
        const char* text;
        bool value;
    } booleans[] = {{"-1", true}, {"0", false}, {"7", true}, {"True", true}, {"FALSE", false}, {"tRuE", true}};
    for (const auto& row : booleans) {
        EXPECT_EQ(TextToBool(QString::fromLatin1(row.text)), row.value) << row.text;
    }
    // Other words, the empty text and a fraction are refused, and the message quotes the text as
    // it was given.
    for (const char* bad : {"yes", "", "1.5"}) {
        try {
            TextToBool(QString::fromLatin1(bad));
            ADD_FAILURE() << bad << " converted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid boolean value");
        }
    }
    EXPECT_THROW(TextToInt(QStringLiteral("x")), EConvertError);
    // The two property captions map to prefixes of their own, while any other caption falls back
    // to the second argument. The stored column widths of property frames build on this.
    EXPECT_EQ(GridPrefix(QStringLiteral("ParentPropertyMasterFRM"), QStringLiteral("F")), QStringLiteral("PropertyDefault"));
    EXPECT_EQ(GridPrefix(QStringLiteral("ChildPropertyMasterFRM"), QStringLiteral("F")), QStringLiteral("PropertyOverride"));
    EXPECT_EQ(GridPrefix(QStringLiteral("DockableFRM"), QStringLiteral("F")), QStringLiteral("F"));
}

// The object name and the caption serve different purposes below: the grip is found by the object
// name with "Grip" added, while the toolbars menu shows the caption.
QToolBar* Bar(const char* name, const char* caption, int actions) {
    auto* bar = new QToolBar(QString::fromLatin1(caption));
    bar->setObjectName(QString::fromLatin1(name));
    for (int i = 0; i < actions; ++i) {
        bar->addAction(QStringLiteral("Action %1").arg(i));
    }
    return bar;
}

// A main window of 420 pixels with three bars: the menu, a standard and a search bar in the first
// row, and a hidden tools bar at its end.
struct ThreeBars {
    ThreeBars() {
        form.resize(420, 200);
        // The pointer is assigned inside the call, and the next statement already uses the width
        // of this bar as the left edge of the following one. The order of these statements
        // therefore fixes the layout.
        form.MainControlBar->AddToolBar(menu = Bar("MenuToolBar", "Menu", 2), 0, 0);
        form.MainControlBar->AddToolBar(standard = Bar("StandardToolBar", "Standard", 2), 0, menu->width());
        tools = Bar("ToolsToolBar", "Tools", 2);
        // Hidden explicitly before the form is shown, as Qt shows a parent's children with it
        // except those that were hidden this way.
        tools->hide();
        form.MainControlBar->AddToolBar(tools, 0, menu->width() + standard->width());
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(form));
    }
    TMasterForm form;
    QToolBar* menu;
    QToolBar* standard;
    QToolBar* tools;
};

TEST_F(Frames, ToolBarsKeepTheirPlaceAsText) {
    ThreeBars window;
    QToolBar* bar = window.standard;
    // With all bars in the first row, the strip is just as high as one bar.
    EXPECT_EQ(window.form.MainControlBar->height(), bar->height());
    bar->hide();
    bar->move(11, 28);
    // The move was to x 11 and y 28, and the text has them as top 28, then left 11.
    EXPECT_EQ(TMasterForm::ToolBarToString(bar), QStringLiteral("0;28;11"));

    window.form.RestoreToolBar(bar, QStringLiteral("-1;54;193"));
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->pos(), QPoint(193, 54));
    EXPECT_EQ(TMasterForm::ToolBarToString(bar), QStringLiteral("-1;54;193"));
    // Lets the pending events run, since the strip takes its new height only when they are
    // handled. The bar at top 54 then makes it 54 plus the bar's own height.
    QTest::qWait(0);
    EXPECT_EQ(window.form.MainControlBar->height(), 54 + bar->height());

    // An empty text, as read when nothing is stored, leaves the bar where it is.
    window.form.RestoreToolBar(bar, QString());
    EXPECT_EQ(bar->pos(), QPoint(193, 54));
    // The first field already fails to convert, so neither the visibility nor the place changes.
    EXPECT_THROW(window.form.RestoreToolBar(bar, QStringLiteral("yes;1;1")), EConvertError);
    EXPECT_EQ(bar->pos(), QPoint(193, 54));
    EXPECT_FALSE(bar->isHidden());
    // Fields apply in turn: the visibility is set before the top fails to convert.
    EXPECT_THROW(window.form.RestoreToolBar(bar, QStringLiteral("0;top;5")), EConvertError);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->pos(), QPoint(193, 54));
    // A text with only two fields fails as well: the left has nothing to convert.
    EXPECT_THROW(window.form.RestoreToolBar(bar, QStringLiteral("-1;28")), EConvertError);
}

TEST_F(Frames, TheToolbarsMenuOffersEveryBarButTheMenu) {
    ThreeBars window;
    window.form.ToolbarsPopupMenu->popup(window.form.mapToGlobal(QPoint(10, 10)));
    // The entries are read while the menu is open, because opening it is what fills them.
    const QList<QAction*> entries = window.form.ToolbarsMenuItem->actions();
    window.form.ToolbarsPopupMenu->hide();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Standard"));
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Tools"));
    EXPECT_FALSE(entries[1]->isChecked());

    // Shown again, the tools bar no longer fits its row and moves below it.
    const int rowWidth = window.menu->width() + window.standard->width() + window.tools->width();
    // One pixel less than the three bars need together, so the tools bar cannot fit behind the
    // other two.
    window.form.resize(rowWidth - 1, 200);
    // The strip gets its new width through layout events after the resize. Triggering the entry
    // earlier would place the bar by the old width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.form.MainControlBar->width() == rowWidth - 1; }));
    entries[1]->trigger();
    EXPECT_FALSE(window.tools->isHidden());
    EXPECT_EQ(window.tools->y(), window.standard->height());
    // Only the row changes; the left edge stays where the bar was first put, behind the menu and
    // the standard bar.
    EXPECT_EQ(window.tools->x(), window.menu->width() + window.standard->width());

    // Hidden and shown again where the row has room, a bar stays in its row.
    window.form.FillToolBarMenu(window.form.ToolbarsMenuItem);
    // Entry 0 is the standard bar. The actions are taken from the menu again each time and not
    // from the list read before the refill.
    window.form.ToolbarsMenuItem->actions()[0]->trigger();
    EXPECT_TRUE(window.standard->isHidden());
    window.form.ToolbarsMenuItem->actions()[0]->trigger();
    EXPECT_FALSE(window.standard->isHidden());
    EXPECT_EQ(window.standard->y(), 0);
}

TEST_F(Frames, ARightClickOffersToHideTheBar) {
    ThreeBars window;
    window.form.UseHidePopupMenu(window.standard);
    // The event carries the click in both the bar's and the screen's coordinates. It is sent and
    // not posted, so the menu is already open when the next line checks it.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 5), window.standard->mapToGlobal(QPoint(20, 5)));
    QCoreApplication::sendEvent(window.standard, &click);
    ASSERT_TRUE(window.form.HidePopupMenu->isVisible());
    // Nothing is selected in a menu that has just opened; Down moves to its first entry and Return
    // triggers it.
    QTest::keyClick(window.form.HidePopupMenu, Qt::Key_Down);
    QTest::keyClick(window.form.HidePopupMenu, Qt::Key_Return);
    EXPECT_TRUE(window.standard->isHidden());
}

TEST_F(Frames, ABarDraggedByItsGripSnapsToARow) {
    ThreeBars window;
    QToolBar* bar = window.standard;
    auto* grip = bar->findChild<QWidget*>(QStringLiteral("StandardToolBarGrip"));
    ASSERT_NE(grip, nullptr);
    // The distance of the drag is taken from the strip's own row height, so the test does not
    // depend on the style or the font.
    const int row = window.form.MainControlBar->RowHeight();
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(4, 4));
    // Moves 30 pixels to the right and six fewer than a full row down. The top must snap to the
    // whole row, while the left is not snapped.
    QTest::mouseMove(grip, QPoint(4 + 30, 4 + row - 6));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(4 + 30, 4 + row - 6));
    EXPECT_EQ(bar->y(), row);
    // The bar started at the right edge of the menu bar. To the 30 pixels of the drag comes a
    // correction by the place of the grip inside the bar, so the result is smaller by that inset.
    EXPECT_EQ(bar->x(), window.menu->width() + 30 - grip->mapTo(bar, QPoint()).x());
    QTest::qWait(0);
    EXPECT_EQ(window.form.MainControlBar->height(), 2 * row);
}

// A frame with a splitter and a five-column grid, as a descendant builds one.
class TestFRM : public TDockableFRM {
public:
    // The optional last argument receives the right pane of the splitter, so that a second frame
    // can be docked inside this one.
    TestFRM(QWidget* owner, QWidget* panel, const char* name, QWidget** innerPanel = nullptr)
        : TDockableFRM(owner, panel) {
        setObjectName(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(this);
        splitter = new QSplitter(Qt::Horizontal);
        splitter->setObjectName(QStringLiteral("Splitter1"));
        grid = new QTableWidget(3, 5);
        grid->setObjectName(QStringLiteral("Grid"));
        for (int column = 0; column < 5; ++column) {
            grid->setColumnWidth(column, 80);
        }
        auto* right = new QWidget;
        splitter->addWidget(grid);
        splitter->addWidget(right);
        splitter->setSizes({200, 200});
        layout->addWidget(splitter);
        if (innerPanel) {
            *innerPanel = right;
        }
    }
    // Called by the tests after construction, because FormCreate restores the stored layout and
    // needs the object name, the caption and the child widgets to be in place by then.
    void Create() { FormCreate(); }
    // Notes the frame and the key without changing the key, so each further frame is handed the
    // same value.
    void OnKeyDown(int& key, Qt::KeyboardModifiers) override {
        heard.push_back(objectName().toStdString() + ":" + std::to_string(key));
    }

    QSplitter* splitter;
    QTableWidget* grid;
    // Shared by all instances so that the order between frames can be seen. It outlives a test and
    // must be cleared before use.
    static inline std::vector<std::string> heard;
};

// Stores the number either as an integer or as its text, which lets a test plant a value of the
// wrong type under a name that is otherwise right.
void StoreLayout(const char* name, uint32_t type, int32_t value) {
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true));
    if (type == orvwin::REG_DWORD) {
        registry.WriteInteger(QString::fromLatin1(name), value);
    } else {
        registry.WriteString(QString::fromLatin1(name), QString::number(value));
    }
}

// Gives the names in the order the registry lists them, and an empty list when no layout has been
// stored at all.
QStringList StoredNames() {
    TORVRegistry registry;
    return registry.OpenKeyReadOnly(QString::fromUtf16(kORVFormDispositionKey)) ? registry.GetValueNames()
                                                                                 : QStringList();
}

TEST_F(Frames, AFrameKeepsItsSplitterAndColumnsByName) {
    QWidget panel;
    panel.resize(600, 300);
    auto* frame = new TestFRM(&panel, &panel, "SysParamFRM");
    frame->Create();
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(panel));
    EXPECT_EQ(frame->geometry(), panel.rect());
    EXPECT_EQ(panel.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(frame->grid->columnWidth(0), 80);
    TDockableFRM::SetSplitterPosition(frame->splitter, 150);
    EXPECT_EQ(frame->splitter->sizes().first(), 150);
    frame->grid->setColumnWidth(1, 120);
    frame->grid->setColumnHidden(4, true);
    // Planted for the column that was just hidden. Closing must not overwrite it, as the 66 read
    // back from the reopened frame shows.
    StoreLayout("SysParamFRM.Grid.4", orvwin::REG_DWORD, 66);
    frame->close();
    // The planted name stands first because it was stored first. Closing then adds the splitter
    // and the four visible columns from left to right.
    EXPECT_EQ(StoredNames(), (QStringList{"SysParamFRM.Grid.4", "SysParamFRM.Splitter1", "SysParamFRM.Grid.0",
                                          "SysParamFRM.Grid.1", "SysParamFRM.Grid.2", "SysParamFRM.Grid.3"}));
    delete frame;

    QWidget again;
    again.resize(600, 300);
    auto* reopened = new TestFRM(&again, &again, "SysParamFRM");
    reopened->Create();
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(again));
    EXPECT_EQ(TDockableFRM::SplitterPosition(reopened->splitter), 150);
    EXPECT_EQ(reopened->grid->columnWidth(1), 120);
    EXPECT_EQ(reopened->grid->columnWidth(4), 66);
    EXPECT_FALSE(reopened->splitter->opaqueResize());  // the option RealTimeDrag is off
}

// Of the five values only the width 30 of column 0 is taken. A string in place of an integer, a
// width of 0 and a column 7 in a grid of five are passed over without an error.
TEST_F(Frames, WhatIsNotStoredRightStaysAsDesigned) {
    StoreLayout("SysParamFRM.Splitter1", orvwin::REG_SZ, 150);
    StoreLayout("SysParamFRM.Grid.0", orvwin::REG_DWORD, 30);
    StoreLayout("SysParamFRM.Grid.1", orvwin::REG_DWORD, 0);
    StoreLayout("SysParamFRM.Grid.2", orvwin::REG_SZ, 30);
    StoreLayout("SysParamFRM.Grid.7", orvwin::REG_DWORD, 30);
    QWidget panel;
    panel.resize(600, 300);
    auto* frame = new TestFRM(&panel, &panel, "SysParamFRM");
    frame->Create();
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(panel));
    // The tolerance of one pixel allows for a width that does not divide evenly between the two
    // panes.
    EXPECT_NEAR(frame->splitter->sizes().first(), frame->splitter->sizes().last(), 1) << "designed: both panes alike";
    const int widths[] = {30, 80, 80, 80, 80};
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(frame->grid->columnWidth(column), widths[column]) << column;
    }
    EXPECT_EQ(frame->grid->columnCount(), 5);
}

TEST_F(Frames, PropertyFramesShareWidthsByKindNotByHost) {
    // Saves the single option named by the second argument, so the splitter at the end of the test
    // can be seen to follow it.
    SaveOptions(TUserOptions{.RealTimeDrag = true}, kOptionRealTimeDrag);
    for (const char* caption : {"ParentPropertyMasterFRM", "ChildPropertyMasterFRM"}) {
        QWidget panel;
        auto* frame = new TestFRM(&panel, &panel, "PropertyMasterFRM");
        frame->setWindowTitle(QString::fromLatin1(caption));
        frame->Create();
        // The two frames have the same object name and differ only in their caption; 'P' for the
        // parent gets 111 and the child gets 222. Were the widths stored by object name, the
        // second would replace the first.
        frame->grid->setColumnWidth(0, caption[0] == 'P' ? 111 : 222);
        frame->close();
    }
    EXPECT_TRUE(StoredNames().contains(QStringLiteral("PropertyDefault.Grid.0")));
    EXPECT_TRUE(StoredNames().contains(QStringLiteral("PropertyOverride.Grid.0")));
    // Read back in the other order and under a host name that never stored anything, so the width
    // can only have come from the caption.
    for (const auto& [caption, width] : {std::pair{"ChildPropertyMasterFRM", 222}, std::pair{"ParentPropertyMasterFRM", 111}}) {
        QWidget panel;
        auto* frame = new TestFRM(&panel, &panel, "OtherHostFRM");
        frame->setWindowTitle(QString::fromLatin1(caption));
        frame->Create();
        EXPECT_EQ(frame->grid->columnWidth(0), width) << caption;
    }
    QWidget panel;
    auto* frame = new TestFRM(&panel, &panel, "PropertyMasterFRM");
    frame->Create();
    EXPECT_TRUE(frame->splitter->opaqueResize());  // a stored position drags as the option says
}

TEST_F(Frames, InnerFramesComeFirstForKeysAndForStoring) {
    QWidget window;
    QWidget* innerPanel = nullptr;
    auto* host = new TestFRM(&window, &window, "HostFRM", &innerPanel);
    // The inner frame belongs to the host and sits in the right pane of its splitter, so it is
    // reached only by going through the host.
    auto* inner = new TestFRM(host, innerPanel, "InnerFRM");
    EXPECT_EQ(TDockableFRM::DockedFramesInOrder(&window), (QList<TDockableFRM*>{inner, host}));
    TestFRM::heard.clear();
    for (TDockableFRM* frame : TDockableFRM::DockedFramesInOrder(&window)) {
        int key = Qt::Key_E;
        frame->OnKeyDown(key, Qt::ControlModifier);
    }
    // 69 is the code of Qt::Key_E. The inner frame hears it first, and the host gets it unchanged.
    EXPECT_EQ(TestFRM::heard, (std::vector<std::string>{"InnerFRM:69", "HostFRM:69"}));

    host->close();
    const QStringList names = StoredNames();
    // Closing the host stores the inner frame too. Each frame has one splitter and five columns,
    // so there are six names each, and the host's begin at index 6.
    ASSERT_EQ(names.size(), 12);
    EXPECT_EQ(names.first(), QStringLiteral("InnerFRM.Splitter1"));
    EXPECT_EQ(names[6], QStringLiteral("HostFRM.Splitter1"));
}

}  // namespace
