/*
 * Fills a one-column grid with the couples that fit a given couple and hands back the row the user
 * picks. The constructor builds the controls and leaves the grid empty; SetSelection then runs one
 * of two queries, chosen by its mode, and stores each couple's id and plain pair text in the cell
 * beside the shown name. GetSelectedId and GetSelectedPair read that data from the current row, so
 * they have nothing to give before SetSelection has run.
 */
#include "DLGClassCompInstCouple.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "SqlStatement.h"

namespace {

// Both roles sit on the same cell, so they must stay different: the id goes under the first, the
// pair text under the next.
constexpr int kIdRole = Qt::UserRole;
constexpr int kPairRole = Qt::UserRole + 1;
constexpr int kNameWidth = 294;

// The class couples of the instance couple's type couple.
constexpr char16_t kClassCouplesQuery[] =
    u"SELECT c.CLASSCOUPLEID AS ID, c.CLASSSRCNAME, c.CLASSDSTNAME, c.DIRECTION FROM ORV_CLASSCOUPLE c, "
    u"ORV_COMPINSTCOUPLE ic WHERE c.COMPTYPECOUPLEID = ic.COMPTYPECOUPLEID AND ic.COMPINSTCOUPLEID = :compinstcoupleid "
    u"ORDER BY c.CLASSCOUPLEID";
// The instance couples of the class couple's type couple.
constexpr char16_t kInstanceCouplesQuery[] =
    u"SELECT ic.COMPINSTCOUPLEID AS ID, i1.NAME AS NAME1, i2.NAME AS NAME2 FROM ORV_CLASSCOUPLE c "
    u"JOIN ORV_COMPINSTCOUPLE ic ON ic.COMPTYPECOUPLEID = c.COMPTYPECOUPLEID "
    u"LEFT JOIN ORV_COMPINSTANCE i1 ON i1.COMPINSTANCEID = ic.COMPINSTANCE1ID "
    u"LEFT JOIN ORV_COMPINSTANCE i2 ON i2.COMPINSTANCEID = ic.COMPINSTANCE2ID "
    u"WHERE c.CLASSCOUPLEID = :classcoupleid ORDER BY ic.COMPINSTCOUPLEID";

// A null becomes an empty text. The instance names come through left joins, so they are null when
// the instance's row is missing.
QString Q(const orvado::Value& value) {
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

}  // namespace

TClassCompInstCoupleDLG::TClassCompInstCoupleDLG(QWidget* parent, orvado::Connection connection)
    : QDialog(parent), DBGrid1(new QTableWidget(0, 1)), OKBtn(new QPushButton(QStringLiteral("OK"))),
      CancelBtn(new QPushButton(QStringLiteral("Cancel"))), connection_(std::move(connection)) {
    setObjectName(QStringLiteral("ClassCompInstCoupleDLG"));
    setWindowTitle(QStringLiteral("Couple Selection"));
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    DBGrid1->setHorizontalHeaderLabels({QStringLiteral("Name")});
    DBGrid1->setColumnWidth(0, kNameWidth);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the buttons instead of from cell to cell.
    DBGrid1->setTabKeyNavigation(false);
    OKBtn->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DBGrid1, 1);
    layout->addLayout(buttons);
    // Wide enough for the name column and its border, whatever the font.
    resize(kNameWidth + layout->contentsMargins().left() + layout->contentsMargins().right() +
               2 * DBGrid1->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent),
           fontMetrics().height() * 16);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(DBGrid1, &QTableWidget::cellDoubleClicked, this, [this] { DBGrid1DblClick(); });
}

// The side-1 class comes first in both directions. With direction 2 the stored source is on side
// 2, so source ORDERS and destination SALES give "SALES <--  ORDERS"; with direction 1 they give
// "ORDERS -->  SALES".
QString TClassCompInstCoupleDLG::QueryClassCoupleCalcFields(const QString& classSrc, const QString& classDst, int direction) {
    return direction == 2 ? classDst + QStringLiteral(" <--  ") + classSrc : classSrc + QStringLiteral(" -->  ") + classDst;
}

QString TClassCompInstCoupleDLG::QueryCompInstCoupleCalcFields(const QString& name1, const QString& name2) {
    return name1 + QStringLiteral(" - ") + name2;
}

// The id is that of the opposite kind: an instance couple's when class couples are listed, a class
// couple's otherwise. A mode other than kClassCouples lists instance couples.
void TClassCompInstCoupleDLG::SetSelection(int mode, int64_t id) {
    const bool classCouples = mode == kClassCouples;
    setWindowTitle(classCouples ? QStringLiteral("Class Couple Selection")
                                : QStringLiteral("Component Instance Couple Selection"));
    // The old rows go first, so the dialog can be filled again with another mode or id.
    DBGrid1->setRowCount(0);
    SqlStatement rows(connection_, classCouples ? std::u16string_view(kClassCouplesQuery) : std::u16string_view(kInstanceCouplesQuery));
    rows.setParam(classCouples ? u"compinstcoupleid" : u"classcoupleid", id);
    for (orvado::Recordset rs = rows.open(); !rs.Eof(); rs.MoveNext()) {
        const QString first = Q(rs[1].GetValue());
        const QString second = Q(rs[2].GetValue());
        // The instance query returns three columns, so the fourth is read for class couples alone;
        // the order of the tests keeps it so. A null direction counts as 1.
        const int direction = classCouples && !rs[3].GetValue().IsNull() ? static_cast<int>(rs[3].GetValue().AsInt()) : 1;
        auto* cell = new QTableWidgetItem(classCouples ? QueryClassCoupleCalcFields(first, second, direction)
                                                       : QueryCompInstCoupleCalcFields(first, second));
        cell->setData(kIdRole, static_cast<int>(rs[0].GetValue().AsInt()));
        // The pair keeps source before destination whatever the direction: a row shown as "SALES
        // <--  ORDERS" has the pair "ORDERS - SALES".
        cell->setData(kPairRole, QueryCompInstCoupleCalcFields(first, second));
        const int row = DBGrid1->rowCount();
        DBGrid1->insertRow(row);
        DBGrid1->setItem(row, 0, cell);
    }
    // With the first row current, OK works at once. An empty list leaves no current row, and
    // GetSelectedId then returns -1.
    if (DBGrid1->rowCount() > 0) {
        DBGrid1->setCurrentCell(0, 0);
    }
}

int TClassCompInstCoupleDLG::GetSelectedId() const {
    const QTableWidgetItem* cell = DBGrid1->currentRow() < 0 ? nullptr : DBGrid1->item(DBGrid1->currentRow(), 0);
    return cell != nullptr ? cell->data(kIdRole).toInt() : -1;
}

QString TClassCompInstCoupleDLG::GetSelectedPair() const {
    const QTableWidgetItem* cell = DBGrid1->currentRow() < 0 ? nullptr : DBGrid1->item(DBGrid1->currentRow(), 0);
    return cell != nullptr ? cell->data(kPairRole).toString() : QString();
}

QStringList TClassCompInstCoupleDLG::Names() const {
    QStringList names;
    for (int row = 0; row < DBGrid1->rowCount(); ++row) {
        // The item is used without a null test because SetSelection puts one in each row it
        // inserts.
        names << DBGrid1->item(row, 0)->text();
    }
    return names;
}

void TClassCompInstCoupleDLG::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The press that starts the double-click has already made its row current, so the getters return
// that row.
void TClassCompInstCoupleDLG::DBGrid1DblClick() {
    accept();
}
