/*
 * Edits one instance of a component type: its bound row fields, connection parameters whose
 * controls are built at run time from the adapter's property objects, and property overrides.
 * Stored parameter values are laid over the built panel, and setting a dynamic property makes the
 * panel be built again from the same objects. The parameter controls are not bound to the data
 * set, so their changes are tracked by parametersModified_ and a Touched mark for secrets.
 * SaveDetail() first settles the questions, the length checks and the model choice, then
 * SaveOwnRows() writes by those decisions.
 */
#include "FRMCompTypeInst.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "DMConfig.h"
#include "Dataset.h"
#include "DatasetBinders.h"
#include "FRMPropertieMaster.h"
#include "SecureValueSealer.h"
#include "SqlStatement.h"
#include "UNTImportExport.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kNoSecretKey = 2251;
constexpr int32_t kSealedTooLong = 2271;

// The PropertyAttributesEnum bits.
constexpr int32_t kRead = 1;
// Without this bit the control is shown but disabled.
constexpr int32_t kWrite = 2;
// Puts a star into the label, and SaveDetail() looks for that star to find the required fields.
constexpr int32_t kRequired = 8;
// The value is typed into a password field, is not shown when loaded and is stored sealed.
constexpr int32_t kSecure = 16;
// Setting such a property may change which other properties the adapter offers or what they hold,
// so the panel is built again afterwards.
constexpr int32_t kDynamic = 64;

// The position given by the order of the addTab() calls: the connection parameters are tab 0.
constexpr int kPropertiesTab = 1;

// ORV_CONNECTPARAM.VALUE.
constexpr qsizetype kValueWidth = 275;

// The width in pixels of a parameter's control, and the least the panel is sized for.
constexpr int kFieldWidth = 200;

// Converts a copy, as ChangeType() changes the variant it is called on. Empty, null and
// unconvertible values give a null string.
QString VariantText(const orvcom::Variant& value) {
    orvcom::Variant text(value);
    if (text.vt == VT_EMPTY || text.vt == VT_NULL || FAILED(text.ChangeType(VT_BSTR))) {
        return QString();
    }
    return QString::fromStdU16String(std::u16string(orvcom::BstrView(text.bstrVal)));
}

// A value that cannot be converted to a Boolean counts as false. The conversion works on a copy.
bool IsTrue(const orvcom::Variant& value) {
    orvcom::Variant flag(value);
    return SUCCEEDED(flag.ChangeType(VT_BOOL)) && flag.boolVal != VARIANT_FALSE;
}

// The box writes a Boolean, the rows hold 1 and 0.
bool IsModel(Dataset& detail) {
    const DatasetField model = detail.field(u"MODEL");
    // A null MODEL, as in a row where the box was not set, counts as not being the model.
    return !model.isNull() && model.asBoolean();
}

}  // namespace

TCompTypeInstFRM::TCompTypeInstFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host,
                                   TAdapterManager* adapters)
    : TDetailHeaderFRM(owner, config, kind, panel, host),
      EditCompType(new QLineEdit),
      EditServer(new QLineEdit),
      CheckModel(new QCheckBox(QStringLiteral("Model"))),
      PageControl(new QTabWidget),
      ScrollParameters(new QScrollArea),
      PanelParameters(new QWidget),
      adapters_(adapters) {
    setObjectName(QStringLiteral("CompTypeInstFRM"));
    EditCompType->setObjectName(QStringLiteral("EditCompType"));
    EditCompType->setReadOnly(true);
    EditCompType->setEnabled(false);
    EditServer->setObjectName(QStringLiteral("EditServer"));
    CheckModel->setObjectName(QStringLiteral("CheckModel"));
    PageControl->setObjectName(QStringLiteral("PageControl"));
    ScrollParameters->setObjectName(QStringLiteral("ScrollParameters"));
    PanelParameters->setObjectName(QStringLiteral("PanelParameters"));

    auto* fields = new QWidget;
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(4, 0, 4, 0);
    form->addRow(QStringLiteral("Component Type:"), EditCompType);
    form->addRow(QStringLiteral("Exec. Server:"), EditServer);
    form->addRow(QString(), CheckModel);
    DBMemo1->setMaximumHeight(80);
    ScrollParameters->setWidget(PanelParameters);
    // The panel keeps the size BuildParameterPanel() gives it, and the scroll area shows scroll
    // bars when that is larger than the page.
    ScrollParameters->setWidgetResizable(false);
    PageControl->addTab(ScrollParameters, QStringLiteral("Connection Parameters"));
    auto* propertiesPanel = new QWidget;
    propertiesPanel->setObjectName(QStringLiteral("PropertiesPanel"));
    PropertyGrid = new TPropertieMasterFRM(this, propertiesPanel, config);
    PropertyGrid->SetDetailSource(DSDetail);
    // The grid shows the type's properties together with what this instance overrides;
    // LoadProperties() supplies both.
    PropertyGrid->SetChildMode(true);
    PropertyGrid->OnModified = [this] {
        if (Config().UpdateToolState) {
            Config().UpdateToolState(true);
        }
    };
    PageControl->addTab(propertiesPanel, QStringLiteral("Properties"));
    auto* frameLayout = static_cast<QVBoxLayout*>(layout());
    frameLayout->setStretchFactor(SplitterHeader, 0);
    frameLayout->addWidget(fields);
    frameLayout->addWidget(PageControl, 1);

    Dataset& detail = *config.DatasetOfKind(kind);
    new LineEditBinder(EditCompType, detail, u"COMPTYPENAME");
    new LineEditBinder(EditServer, detail, u"SERVER");
    new CheckBoxBinder(CheckModel, detail, u"MODEL");
}

TCompTypeInstFRM::~TCompTypeInstFRM() = default;

// The parameter controls and the grid keep their own marks, since the data set behind the base
// class's test knows nothing of them.
bool TCompTypeInstFRM::IsModified() const {
    return parametersModified_ || PropertyGrid->Modified || TDetailHeaderFRM::IsModified();
}

// Loads the type's properties first, then the instance's overrides of them. Without a row, or with
// a row that has no type yet, the type id passed is 0. An unsaved instance (key -1) has no id to
// store overrides under, so its tab is disabled.
void TCompTypeInstFRM::LoadProperties() {
    Dataset& detail = *DSDetail->dataset();
    const int64_t type =
        detail.isOpen() && !detail.isEmpty() && !detail.field(u"COMPTYPEID").isNull() ? detail.field(u"COMPTYPEID").asInteger() : 0;
    PropertyGrid->LoadProperties(u"ORV_COMPTYPE", type);
    PropertyGrid->LoadOverrides(u"ORV_COMPINSTANCE", GetKey());
    PageControl->setTabEnabled(kPropertiesTab, GetKey() != -1);
}

// Ignores case because SaveConnectParams() stores the names upper-cased: a stored "HOST" has to
// find the adapter's "Host". The pointer is valid until the next BuildParameterPanel(), which
// empties properties_.
TConnectProperty* TCompTypeInstFRM::FindProperty(const QString& name) {
    for (const auto& entry : properties_) {
        if (entry->Name.compare(name, Qt::CaseInsensitive) == 0) {
            return entry.get();
        }
    }
    return nullptr;
}

// The order matters: the row names the adapter, the adapter supplies the panel's controls, and the
// stored values need those controls.
void TCompTypeInstFRM::LoadDetail(int64_t key) {
    TDetailHeaderFRM::LoadDetail(key);
    Dataset& detail = *DSDetail->dataset();
    // Kept to tell at the next save whether the instance became the model or stopped being it.
    modelLoaded_ = detail.isOpen() && !detail.isEmpty() && IsModel(detail);
    saved_.clear();
    savedLoaded_ = false;
    parametersModified_ = false;
    BuildParameterPanel(true);
    // A new instance has no stored parameters and keeps the values the adapter's properties start
    // with.
    if (key != -1) {
        ApplySavedValues();
    }
    LoadProperties();
    PageControl->setCurrentIndex(0);
}

// With `reload` the property objects are fetched anew for the row's adapter. Without it the same
// objects are used again and just their controls are rebuilt, which keeps the values handed to
// them by SetValue().
void TCompTypeInstFRM::BuildParameterPanel(bool reload) {
    rebuilding_ = true;
    const bool hide = PageControl->currentWidget() == ScrollParameters;
    if (hide) {
        PanelParameters->hide();
    }
    // A rebuild may start from a signal of one of these controls: they go once it has returned.
    const auto discard = [](QWidget* widget) {
        if (widget != nullptr) {
            widget->hide();
            widget->deleteLater();
        }
    };
    discard(Note);
    Note = nullptr;
    for (const auto& entry : properties_) {
        discard(entry->Control);
        discard(entry->Label);
    }
    // The entries hold plain pointers to the adapter's property objects, so they go before
    // adapterProperties_ is cleared below.
    properties_.clear();
    int top = 5;
    if (reload) {
        adapterProperties_.clear();
        Dataset& detail = *DSDetail->dataset();
        // An absent row or an absent ADAPTERNAME column gives an empty adapter name instead of an
        // error.
        const QString adapter = detail.isOpen() && !detail.isEmpty() && detail.fieldIndex(u"ADAPTERNAME") >= 0
                                    ? QString::fromStdU16String(detail.field(u"ADAPTERNAME").asText())
                                    : QString();
        try {
            if (adapters_ != nullptr) {
                adapterProperties_ = adapters_->GetConnectionProperties(adapter);
            }
        } catch (const std::exception& e) {
            // The list stays empty after a failure, so the panel then shows nothing but the note.
            UserPrompt::error(QString::fromUtf8(e.what()));
        }
    }
    try {
        for (const auto& property : adapterProperties_) {
            CreatePropertyControl(*property, top);
        }
    } catch (const std::exception& e) {
        // A property that fails ends the loop. The controls made before it stay, and `top` already
        // stands below them.
        UserPrompt::error(QString::fromUtf8(e.what()));
    }
    Note = new QLabel(QStringLiteral("* denotes required field"), PanelParameters);
    Note->setObjectName(QStringLiteral("Note"));
    // Each control made moves `top` down by 40 from 5. With three of them it is 125, so the note
    // is placed at 225 and the panel ends 8 pixels below the note.
    Note->move(8, top + 100);
    Note->adjustSize();
    Note->show();
    PanelParameters->resize(std::max(kFieldWidth + 16, Note->width() + 16), top + 100 + Note->height() + 8);
    if (hide) {
        PanelParameters->show();
    }
    rebuilding_ = false;
}

// Adds one label and control at `top` and moves `top` on. A property that cannot be read gets
// neither, and as it has no entry in properties_ it is not saved either.
void TCompTypeInstFRM::CreatePropertyControl(TConnectionProperty& property, int& top) {
    const int32_t attributes = property.Attributes();
    if ((attributes & kRead) == 0) {
        return;
    }
    auto entry = std::make_unique<TConnectProperty>();
    entry->Name = property.Name();
    entry->Attributes = attributes;
    entry->Type = property.Type();
    entry->Property = &property;
    const orvcom::Variant value = property.Value();
    const QStringList choices = property.Values();
    // A list is worth a combo box from two choices on. A property with one choice or none is shown
    // by its type instead.
    if (choices.size() >= 2) {
        auto* combo = new QComboBox(PanelParameters);
        combo->addItems(choices);
        // A value that is not among the choices gives index -1, which leaves the box without a
        // selection.
        combo->setCurrentIndex(combo->findText(VariantText(value)));
        entry->Control = combo;
    } else if (entry->Type == cBoolean) {
        auto* box = new QCheckBox(PanelParameters);
        box->setChecked(IsTrue(value));
        entry->Control = box;
    } else {
        // Every other type, a date and time too, shows its value as text.
        auto* edit = new QLineEdit(PanelParameters);
        // The field of a secret is left empty even when the property has a value, so nothing of it
        // reaches the screen.
        if ((attributes & kSecure) != 0) {
            edit->setEchoMode(QLineEdit::Password);
        } else {
            edit->setText(VariantText(value));
            // Shows the start of a value that is longer than the field.
            edit->setCursorPosition(0);
        }
        entry->Control = edit;
    }
    entry->Control->setEnabled((attributes & kWrite) != 0);
    entry->Control->setObjectName(QStringLiteral("Param") + entry->Name);
    const QString caption = property.Caption();
    // A required "Host" without a caption of its own becomes "Host*:". SaveDetail() cuts this text
    // at the star to name the field in its warning.
    entry->Label = new QLabel((caption.isEmpty() ? entry->Name : caption) +
                                  ((attributes & kRequired) != 0 ? QStringLiteral("*") : QString()) +
                                  QStringLiteral(":"),
                              PanelParameters);
    entry->Label->setObjectName(QStringLiteral("Label") + entry->Name);
    // The entry is appended at the end of the method, so the current size is the index it will
    // have.
    const int index = static_cast<int>(properties_.size());
    entry->Control->setProperty("tag", index);
    entry->Label->setProperty("tag", index);
    entry->Label->move(8, top);
    entry->Label->adjustSize();
    // Within its 40 pixels the label comes first and the control 16 below it: the first pair
    // stands at 5 and 21, the second at 45 and 61.
    entry->Control->setGeometry(8, top + 16, kFieldWidth, entry->Control->sizeHint().height());
    top += 40;

    // The handlers below keep this plain pointer. It stays right when the unique_ptr moves into
    // the vector and when the vector grows, as the entry itself does not move.
    TConnectProperty* field = entry.get();
    if (auto* edit = qobject_cast<QLineEdit*>(field->Control)) {
        edit->installEventFilter(this);
        // textEdited comes from the user's typing and not from setText(), so filling in a stored
        // value does not mark the field as touched.
        connect(edit, &QLineEdit::textEdited, this, [this, field] {
            field->Touched = true;
            ParameterChanged(*field);
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(field->Control)) {
        // This signal and the check box's also come when the program sets a value.
        // ParameterChanged() tells those cases by loading_ and rebuilding_.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, field] { ParameterChanged(*field); });
    } else if (auto* box = qobject_cast<QCheckBox*>(field->Control)) {
        connect(box, &QCheckBox::toggled, this, [this, field] { ParameterChanged(*field); });
    }
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    field->Label->show();
    field->Control->show();
    properties_.push_back(std::move(entry));
}

// Limits typing in number fields: an integer takes the digits 0 to 9, a float the point as well.
// In an integer field, typing "1.5" leaves "15" and beeps at the point. Keys without printable
// text, such as Backspace or the arrows, pass through to the field.
bool TCompTypeInstFRM::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        for (const auto& entry : properties_) {
            if (entry->Control != watched) {
                continue;
            }
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            if (text.isEmpty() || !text.at(0).isPrint() || (entry->Type != cInteger && entry->Type != cFloat)) {
                break;
            }
            // The library reads a float's text en-US: "." whatever the locale says.
            const QChar c = text.at(0);
            const bool accepted = (c >= u'0' && c <= u'9') || (entry->Type == cFloat && c == u'.');
            if (!accepted) {
                QApplication::beep();
                // Returning true ends the event here, so the field does not receive the character.
                return true;
            }
            break;
        }
    }
    return TDetailHeaderFRM::eventFilter(watched, event);
}

// Marks the parameters as modified and puts the row into edit state, unless the change comes from
// filling the panel. A choice in a dynamic property is first handed to the adapter's object, then
// the panel is rebuilt.
void TCompTypeInstFRM::ParameterChanged(TConnectProperty& entry) {
    auto* combo = qobject_cast<QComboBox*>(entry.Control);
    if (combo != nullptr && !loading_ && !rebuilding_ && (entry.Attributes & kDynamic) != 0 &&
        !combo->currentText().isEmpty()) {
        try {
            entry.Property->SetValue(orvcom::Variant::Str(combo->currentText().toStdU16String()));
        } catch (const std::exception& e) {
            UserPrompt::error(QString::fromUtf8(e.what()));
        }
        // This destroys `entry` together with the other entries, so nothing after this point may
        // use it. The property objects are kept, since fetching new ones would lose the value just
        // set.
        BuildParameterPanel(false);
    }
    if (!loading_ && !rebuilding_) {
        parametersModified_ = true;
        Dataset& detail = *DSDetail->dataset();
        if (detail.isOpen() && detail.state() == DatasetState::Browse && !detail.isEmpty()) {
            detail.edit();
        }
    }
}

// Lays the stored values over the panel. After a dynamic property is set the loop starts again:
// with HOST, a dynamic MODE and PORT, it fills HOST and MODE, rebuilds, then fills HOST, MODE and
// PORT. The Applied mark hands a dynamic value to the adapter at most once, which is what makes
// the loop end.
void TCompTypeInstFRM::ApplySavedValues() {
    loading_ = true;
    Dataset& detail = *DSDetail->dataset();
    // The rows are read once and kept in saved_ until LoadDetail() or CancelDetail() drops them.
    if (!savedLoaded_ && detail.isOpen() && !detail.isEmpty()) {
        Dataset rows(Config().Connection());
        rows.setSql(u"SELECT * FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = :COMPINSTANCEID");
        rows.setParam(u"COMPINSTANCEID", detail.field(u"COMPINSTANCEID").asInteger());
        rows.open();
        for (rows.first(); !rows.eof(); rows.next()) {
            saved_.push_back({QString::fromStdU16String(rows.field(u"NAME").asText()),
                              QString::fromStdU16String(rows.field(u"VALUE").asText()), false});
        }
        savedLoaded_ = true;
    }
    for (size_t i = 0; i < saved_.size(); ++i) {
        TSavedProperty& saved = saved_[i];
        TConnectProperty* entry = FindProperty(saved.Name);
        if (entry != nullptr) {
            if (auto* combo = qobject_cast<QComboBox*>(entry->Control)) {
                // A stored value the adapter no longer offers gives -1 and leaves the box without
                // a selection.
                combo->setCurrentIndex(combo->findText(saved.Value));
            } else if (auto* box = qobject_cast<QCheckBox*>(entry->Control)) {
                // The counterpart of FieldValue(), which gives "1" or "0". A text that is not a
                // number converts to 0 and leaves the box unchecked.
                box->setChecked(saved.Value.toInt() != 0);
            } else if (auto* edit = qobject_cast<QLineEdit*>(entry->Control);
                       edit != nullptr && (entry->Attributes & kSecure) == 0) {
                // A secret is stored sealed: its field starts empty and, untouched, keeps it.
                edit->setText(saved.Value);
                edit->setCursorPosition(0);
            }
            if ((entry->Attributes & kDynamic) != 0 && !saved.Applied) {
                // Set before the call, so that a value the adapter refuses is not tried again
                // after the restart.
                saved.Applied = true;
                try {
                    entry->Property->SetValue(orvcom::Variant::Str(saved.Value.toStdU16String()));
                } catch (const std::exception&) {
                    // The field keeps the saved value.
                }
                BuildParameterPanel(false);
                // The largest size_t wraps to 0 at the loop's increment. `continue` is needed as
                // well, since `entry` was destroyed by the rebuild.
                i = static_cast<size_t>(-1);  // the rebuilt panel takes every saved value again
                continue;
            }
        }
        saved.Applied = true;
    }
    loading_ = false;
}

// The text to store for a control. The last cast needs no test, because CreatePropertyControl()
// makes just these three kinds of control.
QString TCompTypeInstFRM::FieldValue(const TConnectProperty& entry) const {
    if (const auto* combo = qobject_cast<const QComboBox*>(entry.Control)) {
        return combo->currentText();
    }
    if (const auto* box = qobject_cast<const QCheckBox*>(entry.Control)) {
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return static_cast<const QLineEdit*>(entry.Control)->text();
}

// A false return before the base class's save means that nothing was written. The results of the
// checks go into writeParameters_, makeModel_ and raiseMetaVersion_, which SaveOwnRows() reads.
bool TCompTypeInstFRM::SaveDetail() {
    if (DBEdit1->text().contains(u',')) {
        UserPrompt::information(QStringLiteral("Character \",\" cannot be used in field \"Name\"."),
                                QStringLiteral("Information"));
        DBEdit1->setFocus();
        DBEdit1->selectAll();
        return false;
    }
    Dataset& detail = *DSDetail->dataset();
    // The questions and checks come first: the save's transaction holds no box.
    writeParameters_ = parametersModified_;
    makeModel_ = false;
    if (detail.isOpen() && !detail.isEmpty()) {
        // An instance already marked as the model asks nothing. Otherwise the question comes up
        // just when no other stored instance of the type is the model, with -1 standing for the id
        // a new row may not have yet.
        if (IsModel(detail)) {
            makeModel_ = true;
        } else if (!TypeHasModel(detail.field(u"COMPTYPEID").asInteger(),
                                 detail.field(u"COMPINSTANCEID").isNull() ? -1
                                                                          : detail.field(u"COMPINSTANCEID").asInteger()) &&
                   UserPrompt::confirm(QStringLiteral("There is no component instance defined as a model. Do you "
                                                      "want this one to be the model?"),
                                       UserPrompt::Buttons::YesNo, QStringLiteral("Confirm?")) ==
                       UserPrompt::Answer::Yes) {
            // The row has to be in edit state before its field can be set; a row in Insert or Edit
            // is ready for it.
            if (detail.state() == DatasetState::Browse) {
                detail.edit();
            }
            detail.field(u"MODEL").setValue(orvado::Value(1));
            makeModel_ = true;
        }
    }
    const bool modelNow = makeModel_;
    // The version is raised when the instance became the model or ceased to be it, or when the
    // model's parameters are written. Changed parameters of an instance that neither was nor is
    // the model leave it alone.
    raiseMetaVersion_ = modelNow != modelLoaded_ || (writeParameters_ && modelNow);
    if (writeParameters_) {
        bool warnedKey = false;
        // Used here to measure the sealed length alone. SaveConnectParams() seals the values again
        // when it writes them.
        const SecureValueSealer sealer(SecureValueSealer::ReadPublicKey(Config().Connection()));
        for (const auto& entry : properties_) {
            const QString value = FieldValue(*entry);
            // This is a warning and the save goes on. The label "Host*:" gives the name "Host".
            if (value.isEmpty() && entry->Label->text().contains(u'*')) {
                UserPrompt::warning(QStringLiteral("Field %1 is required.").arg(entry->Label->text().section(u'*', 0, 0)),
                                    QStringLiteral("Warning"));
            }
            // An untouched secret is skipped, because its empty field does not mean an empty
            // value.
            if ((entry->Attributes & kSecure) != 0 && entry->Touched && !value.isEmpty()) {
                // The message appears once per save, however many secrets were typed.
                if (!sealer.HasKey() && !warnedKey) {
                    UserPrompt::warning(GetLanguageString(kNoSecretKey));
                    warnedKey = true;
                }
                // Sealing changes the length, so the sealed text is what must fit the column: one
                // of 276 characters is refused, one of 275 passes.
                if (sealer.Seal(value).size() > kValueWidth) {
                    UserPrompt::error(FormatLanguageString(kSealedTooLong, {entry->Name}));
                    return false;
                }
            }
        }
    }
    if (!PropertyGrid->AskBeforeSave(this)) {
        return false;
    }
    const bool saved = TDetailHeaderFRM::SaveDetail();
    if (saved) {
        // Refreshes the row alone through the base class. This class's LoadDetail() would rebuild
        // the panel and go back to the first tab.
        TDetailMasterFRM::LoadDetail(detail.field(u"COMPINSTANCEID").asInteger());
        PropertyGrid->AfterOwnerSaved([this] { LoadProperties(); });
        PageControl->setTabEnabled(kPropertiesTab, true);
        parametersModified_ = false;
        // The next save compares with the state just written, so an unchanged model does not raise
        // the version again.
        modelLoaded_ = modelNow;
        for (const auto& entry : properties_) {
            // What was typed is stored now. Without this the next save would seal and write the
            // same secrets once more.
            entry->Touched = false;
        }
        // Done after the successful save, so that meta information fetched from here on is based
        // on the new rows.
        if (raiseMetaVersion_ && Host() != nullptr) {
            Host()->ClearMetaInformation();
        }
    }
    return saved;
}

// Carries out what SaveDetail() decided without asking anything. The instance's row must have its
// id by now, as the parameters are stored under it.
void TCompTypeInstFRM::SaveOwnRows() {
    Dataset& detail = *DSDetail->dataset();
    const int64_t instanceId = detail.field(u"COMPINSTANCEID").asInteger();
    if (writeParameters_) {
        SaveConnectParams(instanceId);
    }
    if (makeModel_) {
        MakeModel(instanceId, detail.field(u"COMPTYPEID").asInteger());
    }
    if (raiseMetaVersion_) {
        // Raised along with the rows it announces, so both take effect or fail together.
        Config().Sequence().IncrementSchemaParam(TSequenceDM::kSchemaMetaVersion);
    }
    PropertyGrid->SaveWithOwner();
}

// Writes one row for each control of the panel, whether its value changed or not. Stored names
// that no current property matches are left as they are.
void TCompTypeInstFRM::SaveConnectParams(int64_t instanceId) {
    orvado::Connection connection = Config().Connection();
    const SecureValueSealer sealer(SecureValueSealer::ReadPublicKey(connection));
    Dataset rows(connection);
    rows.setSql(u"SELECT NAME FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = :ID ORDER BY NAME");
    rows.setParam(u"ID", instanceId);
    rows.open();
    // The spellings are collected before the first write, so the loop below does not read a result
    // set whose rows it is changing.
    QStringList stored;
    for (rows.first(); !rows.eof(); rows.next()) {
        stored << QString::fromStdU16String(rows.field(u"NAME").asText());
    }
    // Prepared once and given new parameters for each property.
    SqlStatement update(connection, u"UPDATE ORV_CONNECTPARAM SET NAME = :NEWNAME, VALUE = :VALUE "
                                    u"WHERE COMPINSTANCEID = :ID AND NAME = :NAME");
    SqlStatement remove(connection, u"DELETE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = :ID AND NAME = :NAME");
    SqlStatement insert(connection,
                        u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (:ID, :NAME, :VALUE)");
    for (const auto& entry : properties_) {
        QString value = FieldValue(*entry);
        const QString name = entry->Name.toUpper();
        const bool isStored = std::any_of(stored.begin(), stored.end(), [&](const QString& spelling) {
            return spelling.compare(name, Qt::CaseInsensitive) == 0;
        });
        if ((entry->Attributes & kSecure) != 0) {
            // The empty field of an untouched secret must not overwrite the stored value. A secret
            // without a row goes on and gets one.
            if (!entry->Touched && isStored) {
                continue;  // what is stored stays
            }
            value = sealer.Seal(value);
        }
        // One row per name: the first spelling found is kept under the upper-cased name, the others go.
        QString found;
        for (const QString& spelling : stored) {
            if (spelling.compare(name, Qt::CaseInsensitive) != 0) {
                continue;
            }
            // A null string means that no spelling was found yet, which also decides between
            // update and insert below.
            if (found.isNull()) {
                found = spelling;
            } else {
                remove.setParam(u"ID", instanceId);
                remove.setParam(u"NAME", orvado::Value(spelling.toStdU16String()));
                remove.execute();
            }
        }
        if (!found.isNull()) {
            // Runs after the other spellings were deleted. With "Host" and "HOST" stored and
            // "Host" met first, "HOST" is removed before "Host" is renamed to it, so the two never
            // share the name.
            update.setParam(u"NEWNAME", orvado::Value(name.toStdU16String()));
            update.setParam(u"VALUE", orvado::Value(value.toStdU16String()));
            update.setParam(u"ID", instanceId);
            update.setParam(u"NAME", orvado::Value(found.toStdU16String()));
            update.execute();
        } else {
            insert.setParam(u"ID", instanceId);
            insert.setParam(u"NAME", orvado::Value(name.toStdU16String()));
            insert.setParam(u"VALUE", orvado::Value(value.toStdU16String()));
            insert.execute();
        }
    }
}

// Looks at stored rows, so the box of the row being edited has no say. Passing -1 excludes no
// instance as long as no stored id is -1.
bool TCompTypeInstFRM::TypeHasModel(int64_t typeId, int64_t exceptInstanceId) {
    Dataset instances(Config().Connection());
    instances.setSql(u"SELECT COMPINSTANCEID FROM ORV_COMPINSTANCE WHERE COMPTYPEID = :COMPTYPEID AND MODEL = 1 "
                     u"AND COMPINSTANCEID <> :ID");
    instances.setParam(u"COMPTYPEID", typeId);
    instances.setParam(u"ID", exceptInstanceId);
    instances.open();
    return !instances.isEmpty();
}

// Makes this instance the type's one model. With 7 as the model and 9 to become it, the statement
// touches rows 7 and 9 and sets them to 0 and 1; an instance 8 that is not the model is not
// written.
void TCompTypeInstFRM::MakeModel(int64_t instanceId, int64_t typeId) {
    // One statement, prepared once per frame: a round trip less on a server's database.
    if (modelRule_ == nullptr) {
        modelRule_ = std::make_unique<SqlStatement>(
            Config().Connection(), u"UPDATE ORV_COMPINSTANCE SET MODEL = CASE WHEN COMPINSTANCEID = :ID THEN 1 ELSE 0 "
                                   u"END WHERE COMPINSTANCEID = :ID OR (COMPTYPEID = :COMPTYPEID AND MODEL = 1)");
    }
    // The statement is kept between saves, so both parameters have to be set anew for each run.
    modelRule_->setParam(u"COMPTYPEID", typeId);
    modelRule_->setParam(u"ID", instanceId);
    modelRule_->execute();
}

void TCompTypeInstFRM::CancelDetail() {
    // A new instance's node goes with its row, and the frame may go with it.
    const QPointer<TCompTypeInstFRM> alive(this);
    TDetailHeaderFRM::CancelDetail();
    if (alive == nullptr) {
        return;
    }
    // Dropping the cached rows makes ApplySavedValues() read them from the database again.
    saved_.clear();
    savedLoaded_ = false;
    parametersModified_ = false;
    // A new instance has nothing stored to go back to.
    if (GetKey() != -1) {
        // The adapter's property objects are used again, and the stored values are then laid over
        // the fresh controls.
        BuildParameterPanel(false);
        ApplySavedValues();
        LoadProperties();
    }
}
