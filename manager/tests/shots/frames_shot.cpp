// The main windows' base with its strip of tool bars.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QStyle>
#include <QToolBar>

#include "FRMMaster.h"
#include "ScreenshotTour.h"

namespace {

// Makes one bar with an icon and a text per action and registers it for the hide menu. The bar has
// no parent when it is returned, so the caller has to hand it to MainControlBar.
QToolBar* Bar(TMasterForm& form, const char* name, const char* caption,
              std::initializer_list<std::pair<QStyle::StandardPixmap, const char*>> actions) {
    auto* bar = new QToolBar(QString::fromLatin1(caption));
    bar->setObjectName(QString::fromLatin1(name));
    for (const auto& [icon, text] : actions) {
        bar->addAction(form.style()->standardIcon(icon), QString::fromLatin1(text));
    }
    form.UseHidePopupMenu(bar);
    return bar;
}

}  // namespace

// Three bars; the third, shown in a row that has no room left, wraps below it.
ORV_TOUR_WINDOW(TMasterForm) {
    auto form = std::make_unique<TMasterForm>();
    form->setWindowTitle(QStringLiteral("ORV Manager"));
    form->resize(300, 160);
    QToolBar* standard = Bar(*form, "StandardToolBar", "Standard",
                             {{QStyle::SP_FileIcon, "New Object"},
                              {QStyle::SP_DialogSaveButton, "Save Object"},
                              {QStyle::SP_TrashIcon, "Delete Object"},
                              {QStyle::SP_BrowserReload, "Refresh"}});
    QToolBar* execution = Bar(*form, "ExecutionToolBar", "Execution",
                              {{QStyle::SP_CommandLink, "Start Execution"}, {QStyle::SP_BrowserStop, "Stop Execution"}});
    QToolBar* help = Bar(*form, "HelpToolBar", "Help",
                         {{QStyle::SP_FileDialogContentsView, "Find"}, {QStyle::SP_MessageBoxQuestion, "Help Topics"}});
    // Hidden before it is added, so that triggering its menu entry at the end has something to
    // show.
    help->hide();
    form->MainControlBar->AddToolBar(standard, 0, 0);
    // The third argument is the bar's left edge: the second bar starts at the first one's width,
    // the third at the sum of both.
    form->MainControlBar->AddToolBar(execution, 0, standard->width());
    form->MainControlBar->AddToolBar(help, 0, standard->width() + execution->width());
    form->MainControlBar->resize(300, form->MainControlBar->height());
    form->FillToolBarMenu(form->ToolbarsMenuItem);
    // The help bar was added last and its entry is expected last in the menu, so the menu has to
    // be filled first; last() must not meet an empty list.
    form->ToolbarsMenuItem->actions().last()->trigger();
    return form;
}
