/*
 * Fills a combo box with the script languages and keeps track of the chosen key in one of two
 * modes. Unbound, the box row indexes keys_ and key_ holds the choice; once SetLanguageSource has
 * run, the key is read from the host's data set instead. Either way LanguageShown tells the
 * derived frame that it may have to adapt. The derived frame must call FormCreate when its own
 * widgets exist, since the constructor here only builds the panel.
 */
#include "FRMScriptDetailMaster.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "DatasetBinders.h"

TScriptDetailMasterFRM::TScriptDetailMasterFRM(QWidget* owner, QWidget* panel, orvado::Connection connection)
    : TDockableFRM(owner, panel), QRYScriptLanguage(std::move(connection)) {
    setObjectName(QStringLiteral("ScriptDetailMasterFRM"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setMinimumHeight(23);
    Panel1Layout = new QHBoxLayout(Panel1);
    Panel1Layout->setContentsMargins(4, 1, 2, 1);
    Panel1Layout->addStretch(1);
    PanelScriptLanguage = new QWidget(Panel1);
    PanelScriptLanguage->setObjectName(QStringLiteral("PanelScriptLanguage"));
    auto* languageLayout = new QHBoxLayout(PanelScriptLanguage);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    Label1 = new QLabel(QStringLiteral("Language:"), PanelScriptLanguage);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DBLookupComboBoxLanguage = new QComboBox(PanelScriptLanguage);
    DBLookupComboBoxLanguage->setObjectName(QStringLiteral("DBLookupComboBoxLanguage"));
    DBLookupComboBoxLanguage->setMinimumContentsLength(16);
    Label1->setBuddy(DBLookupComboBoxLanguage);
    languageLayout->addWidget(Label1, 1);
    languageLayout->addWidget(DBLookupComboBoxLanguage);
    Panel1Layout->addWidget(PanelScriptLanguage);
    layout->addWidget(Panel1);

    // Fires for choices by the user and by code alike. In bound mode key_ is left alone, because
    // the data set then holds the key.
    connect(DBLookupComboBoxLanguage, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (binder_ == nullptr) {
            key_ = index >= 0 && index < static_cast<int>(keys_.size()) ? keys_[index] : orvado::Value::Null();
        }
        LanguageShown();
    });
    // activated is emitted for the user's choices only, which keeps languageChosen silent when
    // code sets a key.
    connect(DBLookupComboBoxLanguage, &QComboBox::activated, this, [this](int) { emit languageChosen(); });
}

TScriptDetailMasterFRM::~TScriptDetailMasterFRM() = default;

// Shows the language of the query's current row after opening. With an empty table SetLanguageKey
// is skipped, so key_ keeps its initial value and LanguageShown is not called.
void TScriptDetailMasterFRM::FormCreate() {
    QRYScriptLanguage.setSql(u"SELECT * FROM ORV_SCRIPTLANGUAGE ORDER BY SCRIPTLANGUAGEID");
    QRYScriptLanguage.open();
    FillLanguages();
    if (!QRYScriptLanguage.isEmpty()) {
        SetLanguageKey(QRYScriptLanguage.value(u"SCRIPTLANGUAGEID"));
    }
    TDockableFRM::FormCreate();
}

void TScriptDetailMasterFRM::FillLanguages() {
    // The first item added would select itself and overwrite key_ through currentIndexChanged; the
    // blocker prevents that, and the index is reset to -1 at the end.
    const QSignalBlocker quiet(DBLookupComboBoxLanguage);
    DBLookupComboBoxLanguage->clear();
    keys_.clear();
    const int name = QRYScriptLanguage.fieldIndex(u"NAME");
    const int key = QRYScriptLanguage.fieldIndex(u"SCRIPTLANGUAGEID");
    for (int row = 0; row < QRYScriptLanguage.recordCount(); ++row) {
        DBLookupComboBoxLanguage->addItem(QString::fromStdU16String(QRYScriptLanguage.valueAt(row, name).ToText()));
        // Keeps keys_ parallel to the box: row i of the box belongs to keys_[i].
        keys_.push_back(QRYScriptLanguage.valueAt(row, key));
    }
    DBLookupComboBoxLanguage->setCurrentIndex(-1);
}

void TScriptDetailMasterFRM::SetLanguageSource(Dataset& source) {
    // The old binder goes first, so that two binders do not drive the same box.
    delete binder_;
    binder_ = new LookupComboBinder(DBLookupComboBoxLanguage, source, u"SCRIPTLANGUAGEID", QRYScriptLanguage,
                                    u"SCRIPTLANGUAGEID", u"NAME");
    LanguageShown();
}

orvado::Value TScriptDetailMasterFRM::LanguageKey() const {
    if (binder_ != nullptr) {
        Dataset* source = binder_->dataset();
        // Null if the data set is gone, closed or without a current record.
        return source != nullptr && source->isOpen() && source->recNo() >= 0 ? source->value(u"SCRIPTLANGUAGEID")
                                                                               : orvado::Value::Null();
    }
    return key_;
}

void TScriptDetailMasterFRM::SetLanguageKey(const orvado::Value& key) {
    int index = -1;
    for (size_t i = 0; i < keys_.size(); ++i) {
        // Keys are compared as text, so values of different types still match if they read the
        // same. A null key matches no row.
        if (!key.IsNull() && keys_[i].ToText() == key.ToText()) {
            index = static_cast<int>(i);
        }
    }
    DBLookupComboBoxLanguage->setCurrentIndex(index);
    // Must follow setCurrentIndex, whose signal sets key_ from the box. With keys 1 and 2, setting
    // 7 selects no row and the signal makes key_ null; only this line lets LanguageKey answer 7.
    key_ = key;
    // The signal is not emitted when the index stays the same, and when it is, it comes before
    // key_ has its final value.
    LanguageShown();
}
