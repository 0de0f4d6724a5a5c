// The widgets of the job monitor: a grid of the job log with its title panel, the pictures of the
// value codes, and the read-only details pane.
//
//   TJobLogGridPanel jobs(JobLogGrid::Job, u"Jobs"_s, reader, opener);
//   jobs.Model->SetColumns(...);
//   TJobLogDetails details;
//   details.setCurrentIndex(TJobLogDetails::kTransactionPage);
//   details.SetText(TJobLogDetails::kTransactionPage, u"Status"_s, u"Functional Warning"_s);
//
// - A grid is read-only, one row at a time, its columns resizable, its titles clickable; the cells of
//   ERRORCATEGORY, JOBSTATUS and TRANSACTYPE show the code's picture, centred (none for null or for
//   other values), the model gives every other cell's text.
// - The title panel: the title, the delete button, "Find", "Column Selector" and, for jobs and job
//   actions, the hide button.
// - The details pane: three pages without tabs, each its fields above (or left of) its note on a
//   splitter of its own.
#pragma once

#include <QDateEdit>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>
#include <map>

#include "UNTJobLogModel.h"
#include "UNTJobLogTexts.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QToolButton;

// The 16-pixel picture of a value code; a transparent one for None.
QPixmap JobLogPixmap(JobLogPicture picture);

// The pictures of the monitor's own tool buttons. Each is drawn on a fill of its own with a dark
// outline, so that it reads on a light and on a dark palette alike (the style's arrows and
// chevrons are dark lines that vanish on a dark one).
enum class MonitorTool {
    VerticalView,    // the grids side by side, the details below
    HorizontalView,  // the grids one above the other, the details beside
    CombinedView,
    AutoRefresh,
    Execute,
    Stop,
    HideGrid,
};
QPixmap MonitorToolPixmap(MonitorTool tool);

// The date filter's picker: Tab leaves it, as it leaves every other control; the arrows move
// between day, month and year.
class TFilterDateEdit : public QDateEdit {
    Q_OBJECT

public:
    using QDateEdit::QDateEdit;

protected:
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

class TJobLogDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TJobLogGridPanel : public QWidget {
    Q_OBJECT

public:
    TJobLogGridPanel(JobLogGrid grid, const QString& title, TJobLogReader& reader, RepositoryOpener opener,
                     QWidget* parent = nullptr);

    JobLogGrid Grid() const { return Model->Grid(); }

    QLabel* Title;
    QToolButton* DeleteButton;
    QToolButton* FindButton;
    QToolButton* ColSelButton;
    QToolButton* HideButton = nullptr;  // jobs and job actions only
    QTableView* View;
    TJobLogModel* Model;
};

class TJobLogDetails : public QStackedWidget {
    Q_OBJECT

public:
    static constexpr int kJobPage = 0;
    static constexpr int kJobActionPage = 1;
    static constexpr int kTransactionPage = 2;

    explicit TJobLogDetails(QWidget* parent = nullptr);

    // The page's field of that name (its label without the colon), empty for "Note".
    void SetText(int page, const QString& field, const QString& text);
    QString Text(int page, const QString& field) const;
    void Clear(int page);
    QSplitter* Splitter(int page) const { return pages_[static_cast<size_t>(page)].splitter; }

private:
    struct Page {
        QSplitter* splitter = nullptr;
        std::map<QString, QLineEdit*> fields;
        QPlainTextEdit* note = nullptr;
    };
    void AddPage(const QString& name, const QStringList& fields);

    std::array<Page, 3> pages_;
};
