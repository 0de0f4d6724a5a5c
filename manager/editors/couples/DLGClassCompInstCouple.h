// "Couple Selection": the other couple of a net-change value's or a deferred action's pair.
//
//   TClassCompInstCoupleDLG dialog(parent, connection);
//   dialog.SetSelection(TClassCompInstCoupleDLG::kClassCouples, instanceCoupleId);
//   if (UserPrompt::runModal(dialog) == QDialog::Accepted && dialog.GetSelectedId() != -1) { ... }
//
// - kClassCouples: the class couples of the instance couple's type couple, "CUSTOMERS -->  CUSTOMERS"
//   (direction 1) or "ORDERS <--  ORDERS" (direction 2), the side-1 class first;
//   kInstanceCouples: the instance couples of the class couple's type couple, "ShopSource - ShopTarget".
// - Escape cancels, a double-click on a row is OK. GetSelectedId: the current row's id, -1 without one.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "Ado.h"

class QPushButton;
class QTableWidget;

class TClassCompInstCoupleDLG : public QDialog {
    Q_OBJECT

public:
    static constexpr int kClassCouples = 0;
    static constexpr int kInstanceCouples = 1;

    TClassCompInstCoupleDLG(QWidget* parent, orvado::Connection connection);

    void SetSelection(int mode, int64_t id);
    int GetSelectedId() const;
    // The chosen couple as a line's first cell shows it: "CUSTOMERS - CUSTOMERS", "ShopSource - ShopTarget".
    QString GetSelectedPair() const;
    // The shown names, in order.
    QStringList Names() const;
    // A class couple's name as the grid shows it.
    static QString QueryClassCoupleCalcFields(const QString& classSrc, const QString& classDst, int direction);
    static QString QueryCompInstCoupleCalcFields(const QString& name1, const QString& name2);

    QTableWidget* DBGrid1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DBGrid1DblClick();

    orvado::Connection connection_;
};
