// The base of the manager's two main windows: a QMainWindow whose top is MainControlBar, a strip of
// tool bars that the user shows, hides and moves, with the texts that store a bar's place.
//
//   class TMainFRM : public TMasterForm {
//       TMainFRM() {
//           auto* bar = new QToolBar(QStringLiteral("Standard"));   // caption
//           bar->setObjectName(QStringLiteral("StandardToolBar"));   // component name
//           MainControlBar->AddToolBar(bar, 0, 0);
//           UseHidePopupMenu(bar);
//       }
//   };
//   settings.WriteString("MainFRM.StandardToolBar", ToolBarToString(bar));
//   RestoreToolBar(bar, settings.ReadString("MainFRM.StandardToolBar"));   // EConvertError on bad text
//
// - The strip's context menu (ToolbarsPopupMenu) holds "Toolbars", one checked entry per bar in the
//   strip's order; the bar named "MenuToolBar" is never offered.
// - A bar shown in a row that has no room left for it moves below the rows (KeepToolBarInRow).
// - A bar given HidePopupMenu offers "Hide" on a right click, which hides that bar.
#pragma once

#include <QMainWindow>

#include "ORVControlBar.h"

class QAction;
class QMenu;
class QToolBar;

class TMasterForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMasterForm(QWidget* parent = nullptr);

    // "-1;28;11": shown, top 28, left 11.
    static QString ToolBarToString(const QToolBar* bar);
    // Applies a place text: the visibility, then the top, then the left, each as it converts; a
    // field that does not convert throws EConvertError, leaving the fields before it applied. An
    // empty text changes nothing.
    void RestoreToolBar(QToolBar* bar, const QString& text);

    void FillToolBarMenu(QMenu* menu);
    // The entry's check mark, already turned by the click, becomes the visibility of the first bar
    // whose caption is the entry's text.
    void ToggleToolBar(QAction* entry);
    void KeepToolBarInRow(QToolBar* bar);

    // Gives `bar` the "Hide" menu on a right click.
    void UseHidePopupMenu(QToolBar* bar);

    TORVControlBar* MainControlBar;
    QMenu* ToolbarsPopupMenu;
    QMenu* ToolbarsMenuItem;
    QMenu* HidePopupMenu;
    QAction* HideMenuItem;

protected slots:
    void ToolbarsPopupMenuPopup();
    void HideMenuItemClick();

private:
    // The bar on which HidePopupMenu was opened.
    QToolBar* popupComponent_ = nullptr;
};
