/*
 * Carries one field's value both ways between a data set's current row and a Qt widget.
 * Notifications of the DataSource lead to allow, follow or show, which call the derived class's
 * showValue and setEditable; user input goes through userChanged, which puts the row into edit and
 * sets the value. Two flags keep the directions apart: writing_ ignores the field change that a
 * binder's own write causes, and showing_ marks widget changes made by code. Each derived
 * constructor ends with follow(), since the base constructor cannot reach virtual functions of a
 * class that is not built yet.
 */
#include "DatasetBinders.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

QString TextOf(const orvado::Value& value) {
    if (value.IsNull() || value.IsEmpty()) {
        return {};
    }
    return QString::fromStdU16String(Coerced(FieldDef{{}, FieldType::Text, 0}, value).AsText());
}

}  // namespace

FieldBinder::FieldBinder(QWidget* widget, Dataset& dataset, std::u16string field)
    : QObject(widget), widget_(widget), source_(dataset), fieldName_(std::move(field)) {
    connect(&source_, &DataSource::recordChanged, this, &FieldBinder::follow);
    // A new state changes no value (opening and cancelling tell of the record too).
    connect(&source_, &DataSource::stateChanged, this, &FieldBinder::allow);
    connect(&source_, &DataSource::fieldChanged, this, [this](int changed) {
        // Showing the binder's own write would replace the text under the user's typing: "1." in a
        // float field would turn into "1" and the cursor would jump to the start.
        if (!writing_ && changed == this->field()) {
            show();
        }
    });
}

// Looked up by name at each call, so a position never outlives the set of columns it was found in.
int FieldBinder::field() const {
    const Dataset* d = dataset();
    return d && d->isOpen() ? d->fieldIndex(fieldName_) : -1;
}

void FieldBinder::allow() {
    const Dataset* d = dataset();
    const bool hasValue = field() >= 0 && d->recNo() >= 0;
    // This must come before setEditable: the combo, check box and radio binders call setEnabled
    // there on the same widget, and the other order would enable a field that cannot be written.
    widget_->setEnabled(hasValue);
    setEditable(hasValue && d->writable() && !d->isCalculated(field()));
}

void FieldBinder::follow() {
    allow();
    show();
}

void FieldBinder::show() {
    // True for the whole of showValue, so that a handler of a signal raised by code as well as by
    // the user can tell the two apart. The catch below lets a refused conversion still reach the
    // reset.
    showing_ = true;
    try {
        showValue();
    } catch (const DatasetError&) {
        // A value the widget cannot show (a flag that holds a text) shows as nothing.
    }
    showing_ = false;
}

// Without a field or a current row it returns false and tells nobody; only a refusal by the data
// set emits refused.
bool FieldBinder::userChanged(orvado::Value value) {
    Dataset* d = dataset();
    const int f = field();
    if (!d || f < 0 || d->recNo() < 0) {
        return false;
    }
    writing_ = true;
    try {
        // Of a run of keystrokes only the first finds the row in Browse and opens the edit; the
        // later ones just set the value.
        if (d->state() == DatasetState::Browse) {
            d->edit();
        }
        d->setValue(f, std::move(value));
    } catch (const DatasetError& e) {
        writing_ = false;
        // Shown before the signal goes out, so a slot of refused finds the stored value back in
        // the widget.
        show();
        emit refused(QString::fromStdU16String(e.description()));
        return false;
    }
    writing_ = false;
    return true;
}

// --- line edit --------------------------------------------------------------------------------------

LineEditBinder::LineEditBinder(QLineEdit* edit, Dataset& dataset, std::u16string field)
    : FieldBinder(edit, dataset, std::move(field)), edit_(edit) {
    // QLineEdit raises textEdited for the user's typing and not for setText, so no check of
    // showing() is needed here.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int f = this->field();
        if (f < 0) {
            return;
        }
        const FieldDef& def = this->dataset()->fieldDef(f);
        orvado::Value value;
        if (def.type == FieldType::Text) {
            value = orvado::Value(text.toStdU16String());
        } else if (text.trimmed().isEmpty()) {
            // Blanks alone would not read as a number or a date, so they clear the field as an
            // empty text does.
            value = orvado::Value::Null();
        } else {
            try {
                // Tried here first, so that a half-typed text neither reaches the data set nor
                // raises refused. Typing "-5" into an integer field writes nothing at "-" and then
                // -5.
                value = Coerced(def, orvado::Value(text.toStdU16String()));
            } catch (const DatasetError&) {
                pending_ = true;
                return;
            }
        }
        pending_ = false;
        userChanged(std::move(value));
    });
    connect(edit, &QLineEdit::editingFinished, this, [this] {
        if (!pending_) {
            return;
        }
        // Cleared before refused is emitted: a message box opened by a slot takes the focus and
        // can raise editingFinished again, which then finds nothing pending.
        pending_ = false;
        const int f = this->field();
        // Kept for the message, because show() replaces it with the stored value.
        const QString typed = edit_->text();
        show();
        if (f >= 0) {
            emit refused(QStringLiteral("\"%1\" is not a value of %2.")
                             .arg(typed, QString::fromStdU16String(this->dataset()->fieldDef(f).name)));
        }
    });
    follow();
}

void LineEditBinder::showValue() {
    const int f = field();
    if (f < 0 || dataset()->recNo() < 0) {
        edit_->clear();
        return;
    }
    const FieldDef& def = dataset()->fieldDef(f);
    // Set ahead of setText, which cuts a text to the limit in force. 32767 is QLineEdit's own
    // default and serves for the other types and for texts without a size.
    edit_->setMaxLength(def.type == FieldType::Text && def.size > 0 ? def.size : 32767);
    pending_ = false;
    const QString text = TextOf(dataset()->value(f));
    // An equal text is left alone, because setText would move the cursor and clear the undo
    // history.
    if (text != edit_->text()) {
        edit_->setText(text);
        edit_->setCursorPosition(0);
    }
}

void LineEditBinder::setEditable(bool editable) {
    edit_->setReadOnly(!editable);
}

// --- plain text edit --------------------------------------------------------------------------------

PlainTextEditBinder::PlainTextEditBinder(QPlainTextEdit* edit, Dataset& dataset, std::u16string field)
    : FieldBinder(edit, dataset, std::move(field)), edit_(edit) {
    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
        // Unlike textEdited, textChanged is raised by setPlainText too; without this check,
        // showing a row would put it into edit.
        if (showing()) {
            return;
        }
        QString text = edit_->toPlainText();
        // The widget hands out line breaks as LF only, so a text stored as CR LF gets them back
        // before it is written.
        if (crLf_) {
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        }
        userChanged(orvado::Value(text.toStdU16String()));
    });
    follow();
}

void PlainTextEditBinder::showValue() {
    const int f = field();
    QString text = f >= 0 && dataset()->recNo() >= 0 ? TextOf(dataset()->value(f)) : QString();
    // Noted before the breaks are turned to LF, the form toPlainText returns; only in that form
    // does the comparison below find an unchanged text equal and keep the cursor.
    crLf_ = text.contains(QLatin1String("\r\n"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text != edit_->toPlainText()) {
        edit_->setPlainText(text);
    }
}

void PlainTextEditBinder::setEditable(bool editable) {
    edit_->setReadOnly(!editable);
}

// --- lookup combo box -------------------------------------------------------------------------------

LookupComboBinder::LookupComboBinder(QComboBox* combo, Dataset& dataset, std::u16string field, Dataset& list,
                                     std::u16string keyField, std::u16string listField)
    : FieldBinder(combo, dataset, std::move(field)),
      combo_(combo),
      list_(list),
      keyField_(std::move(keyField)),
      listField_(std::move(listField)) {
    connect(&list_, &DataSource::stateChanged, this, &LookupComboBinder::fill);
    connect(&list_, &DataSource::recordChanged, this, &LookupComboBinder::fill);
    // QComboBox raises activated for a choice by the user and not for setCurrentIndex, so showing
    // a value writes nothing.
    connect(combo, &QComboBox::activated, this, [this](int item) {
        if (item >= 0 && item < static_cast<int>(keys_.size())) {
            userChanged(keys_[static_cast<size_t>(item)]);
        }
    });
    // The items come first, since showValue searches keys_; follow is still needed to set the
    // enabled state.
    fill();
    follow();
}

// Reads the list's rows in order, so that item i of the combo stands for keys_[i]. A closed list
// or an unknown field name leaves the combo without items.
void LookupComboBinder::fill() {
    const Dataset* list = list_.dataset();
    const int key = list && list->isOpen() ? list->fieldIndex(keyField_) : -1;
    const int shown = list && list->isOpen() ? list->fieldIndex(listField_) : -1;
    std::vector<orvado::Value> keys;
    QStringList texts;
    if (key >= 0 && shown >= 0) {
        for (int row = 0; row < list->recordCount(); ++row) {
            keys.push_back(list->valueAt(row, key));
            texts.push_back(TextOf(list->valueAt(row, shown)));
        }
    }
    // A move within the list raises recordChanged too; the combo is rebuilt only when the keys or
    // the number of items differ.
    if (keys == keys_ && texts.size() == combo_->count()) {
        return;
    }
    keys_ = std::move(keys);
    combo_->clear();
    combo_->addItems(texts);
    // clear() dropped the selection, so the field's value is looked up again among the new keys.
    show();
}

void LookupComboBinder::showValue() {
    const int f = field();
    int item = -1;
    if (f >= 0 && dataset()->recNo() >= 0) {
        const FieldDef& def = dataset()->fieldDef(f);
        const orvado::Value value = Coerced(def, dataset()->value(f));
        // The search stops at the first match, so of equal keys the first item is shown. A null
        // value skips it and selects nothing.
        for (size_t i = 0; item < 0 && i < keys_.size() && !value.IsNull(); ++i) {
            try {
                // Both sides are brought to the bound field's type, so keys of another type still
                // match: the text "3" in the list equals 3 in an integer field.
                if (Coerced(def, keys_[i]) == value) {
                    item = static_cast<int>(i);
                }
            } catch (const DatasetError&) {
                // a key that the field cannot hold stands for no value of it
            }
        }
    }
    combo_->setCurrentIndex(item);
}

void LookupComboBinder::setEditable(bool editable) {
    // QComboBox has no read-only mode, so a field that cannot be written disables it.
    combo_->setEnabled(editable);
}

// --- text choice --------------------------------------------------------------------------------

TextChoiceBinder::TextChoiceBinder(QComboBox* combo, Dataset& dataset, std::u16string field)
    : FieldBinder(combo, dataset, std::move(field)), combo_(combo) {
    connect(combo, &QComboBox::activated, this, [this](int item) {
        if (item >= 0) {
            userChanged(orvado::Value(combo_->itemText(item).toStdU16String()));
        }
    });
    follow();
}

void TextChoiceBinder::setChoices(const QStringList& choices) {
    choices_ = choices;
    show();
}

void TextChoiceBinder::showValue() {
    const int f = field();
    const QString value =
        f >= 0 && dataset()->recNo() >= 0 ? TextOf(dataset()->value(f)) : QString();
    // The extra item lives only as long as its value is shown: with choices A and B, a row holding
    // C shows A, B, C, and the next row holding A shows A, B again.
    QStringList items = choices_;
    if (!value.isEmpty() && !items.contains(value)) {
        items.append(value);
    }
    QStringList shown;
    for (int i = 0; i < combo_->count(); ++i) {
        shown.append(combo_->itemText(i));
    }
    if (shown != items) {
        combo_->clear();
        combo_->addItems(items);
    }
    // indexOf finds the value, since it was appended if absent. An empty text or a null selects
    // nothing.
    combo_->setCurrentIndex(value.isEmpty() ? -1 : static_cast<int>(items.indexOf(value)));
}

void TextChoiceBinder::setEditable(bool editable) {
    combo_->setEnabled(editable);
}

// --- check box --------------------------------------------------------------------------------------

CheckBoxBinder::CheckBoxBinder(QCheckBox* box, Dataset& dataset, std::u16string field)
    : FieldBinder(box, dataset, std::move(field)), box_(box) {
    // setChecked does not raise clicked, so showing a row never writes to it.
    connect(box, &QCheckBox::clicked, this, [this](bool checked) { userChanged(orvado::Value(checked)); });
    follow();
}

void CheckBoxBinder::showValue() {
    const int f = field();
    // The tests run left to right, so asBoolean is asked only of a current row's value that is not
    // null; a null shows as unticked.
    const bool ticked = f >= 0 && dataset()->recNo() >= 0 && !dataset()->field(f).isNull() &&
                        dataset()->field(f).asBoolean();
    box_->setChecked(ticked);
}

void CheckBoxBinder::setEditable(bool editable) {
    box_->setEnabled(editable);
}

RadioGroupBinder::RadioGroupBinder(QWidget* box, QButtonGroup* group, Dataset& dataset, std::u16string field)
    : FieldBinder(box, dataset, std::move(field)), box_(box), group_(group) {
    group->setExclusive(true);
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        if (!showing()) {
            userChanged(orvado::Value(id));
        }
    });
    follow();
}

void RadioGroupBinder::showValue() {
    const int f = field();
    const bool known = f >= 0 && dataset()->recNo() >= 0 && !dataset()->field(f).isNull();
    // The value serves directly as the button's id; button() returns null for an id that the group
    // does not have.
    QAbstractButton* button = known ? group_->button(static_cast<int>(dataset()->field(f).asInteger())) : nullptr;
    if (button != nullptr) {
        button->setChecked(true);
        return;
    }
    // No button stands for the value: none is ticked.
    group_->setExclusive(false);
    // An exclusive group does not let its ticked button be unticked, so exclusivity is lifted for
    // this loop and restored after it.
    for (QAbstractButton* each : group_->buttons()) {
        each->setChecked(false);
    }
    group_->setExclusive(true);
}

void RadioGroupBinder::setEditable(bool editable) {
    // Disabling the box reaches the buttons only as its child widgets; the group itself is no
    // widget.
    box_->setEnabled(editable);
}
