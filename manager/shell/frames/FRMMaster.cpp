/*
 * Builds the strip's two context menus and converts a bar's visibility and place to text and back.
 * Opening the strip's menu refills the submenu from the bars; a click on an entry finds its bar by
 * caption, shows or hides it and then checks whether its row still fits. The "Hide" menu is shared
 * by the bars, so the one last right-clicked is remembered for it.
 */
#include "FRMMaster.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

#include "UNTToolBarText.h"

// The initializers use earlier members (a submenu needs its parent menu, the action its menu), so
// the declaration order in the class matters.
TMasterForm::TMasterForm(QWidget* parent)
    : QMainWindow(parent),
      MainControlBar(new TORVControlBar(this)),
      ToolbarsPopupMenu(new QMenu(this)),
      ToolbarsMenuItem(new QMenu(QStringLiteral("Toolbars"), ToolbarsPopupMenu)),
      HidePopupMenu(new QMenu(this)),
      HideMenuItem(HidePopupMenu->addAction(QStringLiteral("Hide"))) {
    ToolbarsPopupMenu->setObjectName(QStringLiteral("ToolbarsPopupMenu"));
    ToolbarsMenuItem->setObjectName(QStringLiteral("ToolbarsMenuItem"));
    HidePopupMenu->setObjectName(QStringLiteral("HidePopupMenu"));
    HideMenuItem->setObjectName(QStringLiteral("HideMenuItem"));
    ToolbarsPopupMenu->addMenu(ToolbarsMenuItem);
    setMenuWidget(MainControlBar);

    MainControlBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MainControlBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ToolbarsPopupMenu->popup(MainControlBar->mapToGlobal(at)); });
    connect(ToolbarsPopupMenu, &QMenu::aboutToShow, this, &TMasterForm::ToolbarsPopupMenuPopup);
    connect(HideMenuItem, &QAction::triggered, this, &TMasterForm::HideMenuItemClick);
}

// Uses isHidden, not isVisible: a bar in a window not shown yet still counts as shown unless it
// was hidden itself.
QString TMasterForm::ToolBarToString(const QToolBar* bar) {
    return ToolBarPositionText(!bar->isHidden(), bar->y(), bar->x());
}

void TMasterForm::RestoreToolBar(QToolBar* bar, const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    const ToolBarTextFields fields = SplitToolBarText(text);
    bar->setVisible(TextToBool(fields.visible));
    bar->move(bar->x(), TextToInt(fields.top));
    bar->move(TextToInt(fields.left), bar->y());
}

void TMasterForm::FillToolBarMenu(QMenu* menu) {
    // Rebuilding at each opening keeps the check marks in step with bars hidden by other means.
    // The old entries go, and their connections with them.
    menu->clear();
    for (QToolBar* bar : MainControlBar->ToolBars()) {
        if (bar->objectName() == QLatin1StringView("MenuToolBar")) {
            continue;
        }
        QAction* entry = menu->addAction(bar->windowTitle());
        entry->setCheckable(true);
        entry->setChecked(!bar->isHidden());
        connect(entry, &QAction::triggered, this, [this, entry] { ToggleToolBar(entry); });
    }
}

void TMasterForm::ToggleToolBar(QAction* entry) {
    for (QToolBar* bar : MainControlBar->ToolBars()) {
        if (bar->windowTitle() == entry->text()) {
            bar->setVisible(entry->isChecked());
            KeepToolBarInRow(bar);
            return;
        }
    }
}

// A row is the bars with exactly the same y. In a strip 800 wide, a bar of 400 beside shown bars
// totalling 500 makes 900, so it moves down; at exactly 800 it stays.
void TMasterForm::KeepToolBarInRow(QToolBar* bar) {
    int widths = 0;
    for (const QToolBar* other : MainControlBar->ToolBars()) {
        // Hidden bars take no room in their row.
        if (other->y() == bar->y() && (other == bar || !other->isHidden())) {
            widths += other->width();
        }
    }
    if (widths > MainControlBar->width()) {
        bar->move(bar->x(), MainControlBar->BarsHeight(bar));
    }
}

void TMasterForm::UseHidePopupMenu(QToolBar* bar) {
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this, [this, bar](const QPoint& at) {
        // Set before the menu opens, since HideMenuItemClick has no other way to know the bar.
        popupComponent_ = bar;
        HidePopupMenu->popup(bar->mapToGlobal(at));
    });
}

void TMasterForm::ToolbarsPopupMenuPopup() { FillToolBarMenu(ToolbarsMenuItem); }

void TMasterForm::HideMenuItemClick() {
    if (popupComponent_) {
        popupComponent_->hide();
    }
}
