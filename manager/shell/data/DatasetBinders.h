// Widgets bound to a field of a data set's current row. A binder shows the field's value whenever
// the row or the value changes, and writes only what the user changed: the user's first change of a
// row in Browse calls edit, then the value is set; values that code sets, and fields the user did
// not touch, are never written back by a binder. A binder lives as long as its widget (its parent);
// the widget is disabled while the data set is closed or has no row, and read-only while it cannot
// be written.
//
//   new LineEditBinder(nameEdit, profiles, u"NAME");          // max length 64 from the field
//   new LookupComboBinder(logLevelCombo, profiles, u"LOGLEVELTYPE", logLevels, u"TYPENUMBER",
//                         u"TYPEDESCRIPTION");
//
// A change the data set refuses (a value that does not read as the field's type, say) shows the
// value again and is told by `refused` with the data set's text.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "DataSource.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

class FieldBinder : public QObject {
    Q_OBJECT

public:
    Dataset* dataset() const { return source_.dataset(); }
    const std::u16string& fieldName() const { return fieldName_; }

signals:
    void refused(const QString& text);

protected:
    FieldBinder(QWidget* widget, Dataset& dataset, std::u16string field);
    // The field's position in the data set, or -1 (closed, or no such field).
    int field() const;
    // Shows the current row's value (a null as nothing).
    virtual void showValue() = 0;
    // Enables the widget and makes it read-only as the data set allows.
    virtual void setEditable(bool editable) = 0;
    // The user's new value: edit when browsing, then set. False when the data set refused it.
    bool userChanged(orvado::Value value);
    // Shows the value again; `showing` is true meanwhile, so that the widget's change signals are
    // told from the user's.
    void show();
    bool showing() const { return showing_; }
    // Enables the widget as the data set allows; follow also shows the value (derived constructors
    // call it).
    void allow();
    void follow();

private:
    QWidget* widget_;
    DataSource source_;
    std::u16string fieldName_;
    bool showing_ = false;
    bool writing_ = false;
};

// Max length = the field's size; the user's typing sets the value (an empty text: "" for a text
// field, null for others).
class LineEditBinder : public FieldBinder {
    Q_OBJECT

public:
    LineEditBinder(QLineEdit* edit, Dataset& dataset, std::u16string field);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    QLineEdit* edit_;
    // A typed text that does not read as the field's type yet ("-" of a number): written once it
    // does, shown back as the value when the user leaves it so.
    bool pending_ = false;
};

// Shows the whole stored text, longer than the field's size or not; the user's typing sets the
// value, with the stored text's line breaks (CR LF or LF) kept.
class PlainTextEditBinder : public FieldBinder {
    Q_OBJECT

public:
    PlainTextEditBinder(QPlainTextEdit* edit, Dataset& dataset, std::u16string field);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    QPlainTextEdit* edit_;
    bool crLf_ = false;
};

// A choice among the rows of a list data set: each item shows `listField` and stands for `keyField`,
// the value written. The items follow the list's rows; a value no item stands for shows no item.
class LookupComboBinder : public FieldBinder {
    Q_OBJECT

public:
    LookupComboBinder(QComboBox* combo, Dataset& dataset, std::u16string field, Dataset& list,
                      std::u16string keyField, std::u16string listField);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    void fill();
    QComboBox* combo_;
    DataSource list_;
    std::u16string keyField_;
    std::u16string listField_;
    std::vector<orvado::Value> keys_;
};

// A fixed list of texts, the item's text being the value written. A value the list lacks is shown
// as an item of its own at the end and kept until the user chooses another.
class TextChoiceBinder : public FieldBinder {
    Q_OBJECT

public:
    TextChoiceBinder(QComboBox* combo, Dataset& dataset, std::u16string field);
    // Replaces the items (the current value is shown again).
    void setChoices(const QStringList& choices);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    QComboBox* combo_;
    QStringList choices_;
};

// Ticked when the value reads true (a flag of 1); the user's click writes true or false (1 or 0 in
// an integer field).
class CheckBoxBinder : public FieldBinder {
    Q_OBJECT

public:
    CheckBoxBinder(QCheckBox* box, Dataset& dataset, std::u16string field);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    QCheckBox* box_;
};

// One of a group's buttons ticked, the one whose id is the field's value; the user's click writes
// the button's id. A value no button stands for ticks none.
class RadioGroupBinder : public FieldBinder {
    Q_OBJECT

public:
    RadioGroupBinder(QWidget* box, QButtonGroup* group, Dataset& dataset, std::u16string field);

private:
    void showValue() override;
    void setEditable(bool editable) override;
    QWidget* box_;
    QButtonGroup* group_;
};
