// The check list as a user works it: marks by key and mouse, the one change signal, the drag image
// and the scrolling while dragging.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include "ORVCheckList.h"
#include "ScreenshotTour.h"

namespace {

// Knows where the style draws an item's mark.
class CheckList : public TORVCheckList {
public:
    // Fills a view option the way the view itself would and asks the style for the indicator's
    // rectangle. Without HasCheckIndicator the style would reserve no room for a mark. The point
    // is in viewport coordinates, as visualItemRect is, so clicks must be sent to viewport() and
    // not to the list.
    QPoint MarkCentre(int row) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualItemRect(item(row));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.index = model()->index(row, 0);
        return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this).center();
    }
};

TEST(CheckList, MarksChangeByKeyAndMouseAndEveryReleaseSignals) {
    CheckList list;
    list.AddItem(QStringLiteral("ShopSource"), Qt::Checked);
    list.AddItem(QStringLiteral("ShopTarget"));
    list.AddItem(QStringLiteral("Mixed"), Qt::PartiallyChecked);
    list.AddItem(QStringLiteral("Locked"), Qt::Checked, false);
    list.resize(200, 150);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(list));
    // The spy is attached after the items are added, so its counts start at zero whatever filling
    // the list emits.
    QSignalSpy changed(&list, &TORVCheckList::changed);

    EXPECT_EQ(list.Items(), (QStringList{"ShopSource", "ShopTarget", "Mixed", "Locked"}));
    // A partially checked item does not count as checked, while a disabled one with a tick does.
    EXPECT_EQ(list.CheckedItems(), (QStringList{"ShopSource", "Locked"}));
    EXPECT_FALSE(list.ItemEnabled(3));

    list.setCurrentRow(1);
    // Space acts on the current row, so the row has to be set first.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(list.ItemState(1), Qt::Checked);
    EXPECT_EQ(changed.count(), 1);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(changed.count(), 2);  // any key, not only those that change a mark

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.MarkCentre(0));
    EXPECT_EQ(list.ItemState(0), Qt::Unchecked);
    EXPECT_EQ(changed.count(), 3);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.MarkCentre(2));
    EXPECT_EQ(list.ItemState(2), Qt::Checked);  // greyed ticks as a whole
    EXPECT_EQ(changed.count(), 4);

    // A disabled item keeps its mark; the release still signals. The right button does not.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.MarkCentre(3));
    EXPECT_EQ(list.ItemState(3), Qt::Checked);
    EXPECT_EQ(changed.count(), 5);
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, list.MarkCentre(1));
    EXPECT_EQ(list.ItemState(1), Qt::Checked);
    EXPECT_EQ(changed.count(), 5);

    list.SetItemEnabled(3, true);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.MarkCentre(3));
    EXPECT_EQ(list.ItemState(3), Qt::Unchecked);
    // Row 0 was unticked by mouse, row 1 ticked by Space, row 2 went from partial to ticked, and
    // row 3 could be unticked once enabled. That leaves rows 1 and 2.
    EXPECT_EQ(list.CheckedItems(), (QStringList{"ShopTarget", "Mixed"}));
}

TEST(CheckList, TheDragImageIsTheTextInAFrameTenPixelsWider) {
    TORVCheckList list;
    // An empty list has no item to draw, so the result is a null pixmap and not a small blank one.
    EXPECT_TRUE(list.BuildDragImage().isNull());
    list.AddItem(QStringLiteral("ShopSource"));
    list.resize(200, 150);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(list));
    list.setCurrentRow(0);
    const QPixmap image = list.BuildDragImage();
    EXPECT_EQ(image.width(), list.fontMetrics().horizontalAdvance(QStringLiteral("ShopSource")) + 10);
    EXPECT_EQ(image.height(), list.visualItemRect(list.item(0)).height());
    EXPECT_TRUE(list.dragEnabled());
    // Qt's own auto-scroll has to be off, or it would add to the steps that ScrollFor makes.
    EXPECT_FALSE(list.hasAutoScroll());
    EXPECT_EQ(list.ScrollDelay(), 200u);
}

TEST(CheckList, DraggingScrollsAnItemAStepNearTheEdgesOnlyWhileItemsLieBeyond) {
    TORVCheckList list;
    for (int i = 0; i < 30; ++i) {
        list.AddItem(QStringLiteral("Item %1").arg(i));
    }
    // Eight whole rows plus the frame on both sides, so that 22 of the 30 items lie outside the
    // viewport and the edge bands can be given in row heights.
    list.resize(200, 8 * list.sizeHintForRow(0) + 2 * list.frameWidth());
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(list));
    const int rowHeight = list.sizeHintForRow(0);
    const int height = list.viewport()->height();
    QScrollBar* bar = list.verticalScrollBar();

    EXPECT_EQ(list.ScrollFor(QPoint(5, 1)), 0);  // the first item is in sight
    EXPECT_EQ(list.ScrollFor(QPoint(5, height / 2)), 0);
    EXPECT_EQ(list.ScrollFor(QPoint(5, height - 1)), 1);
    EXPECT_EQ(bar->value(), 1);
    // The lower band is two rows high and includes its first pixel. With rows of 20 in a viewport
    // of 160, y = 120 scrolls and y = 119 does not. The bar now stands at 2.
    EXPECT_EQ(list.ScrollFor(QPoint(5, height - 2 * rowHeight)), 1);
    EXPECT_EQ(list.ScrollFor(QPoint(5, height - 2 * rowHeight - 1)), 0);
    // The upper band mirrors it: with rows of 20, y = 39 scrolls up and y = 40 does not. This
    // takes the bar from 2 back to 1.
    EXPECT_EQ(list.ScrollFor(QPoint(5, 2 * rowHeight - 1)), -1);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(list.ScrollFor(QPoint(5, 2 * rowHeight)), 0);
    EXPECT_EQ(list.ScrollFor(QPoint(5, height)), 0);  // outside the list

    bar->setValue(bar->maximum());
    EXPECT_EQ(list.ScrollFor(QPoint(5, height - 1)), 0);  // nothing lies below
    EXPECT_EQ(list.ScrollFor(QPoint(5, 0)), -1);
    // The bar counts items, so one step up from the bottom is exactly one less than the maximum.
    EXPECT_EQ(bar->value(), bar->maximum() - 1);
}

}  // namespace
