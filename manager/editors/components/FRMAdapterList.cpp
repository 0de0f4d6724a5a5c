#include "FRMAdapterList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include <map>

#include "DMConfig.h"
#include "Dataset.h"
#include "FRMScriptFlat.h"
#include "SqlStatement.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTServerLib.h"

namespace {

bool metaInfoAvailable = true;

enum EditorChange { kTextChanged, kReadOnlyClicked, kLanguageChosen };

QString Text(const DatasetField& field) {
    return field.isNull() ? QString() : QString::fromStdU16String(field.asText());
}

int32_t Integer(const DatasetField& field) {
    return field.isNull() ? 0 : static_cast<int32_t>(field.asInteger());
}

int32_t LanguageOf(const orvado::Value& key) {
    return key.IsNull() || key.IsEmpty() ? 0 : static_cast<int32_t>(key.AsInt());
}

// Whether the type has an instance with connection parameters (`modelOnly`: one that is its model).
bool HasInstanceWithParameters(TConfigDM& config, int64_t typeId, bool modelOnly) {
    Dataset rows(config.Connection());
    rows.setSql(std::u16string(u"SELECT I.COMPINSTANCEID FROM ORV_COMPINSTANCE I WHERE I.COMPTYPEID = :comptypeid ") +
                (modelOnly ? u"AND I.MODEL = 1 " : u"") +
                u"AND EXISTS (SELECT 1 FROM ORV_CONNECTPARAM P WHERE P.COMPINSTANCEID = I.COMPINSTANCEID)");
    rows.setParam(u"comptypeid", typeId);
    rows.open();
    return !rows.isEmpty();
}

}  // namespace

bool MetaInfoAvailable() {
    return metaInfoAvailable;
}

void SetMetaInfoAvailable(bool available) {
    metaInfoAvailable = available;
}

// --- the list -------------------------------------------------------------------------------------

TAdapterListFRM::TAdapterListFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDockableFRM(owner, panel), StringGrid(new QTableWidget(this)), config_(config) {
    setObjectName(QStringLiteral("AdapterListFRM"));
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setColumnCount(1);
    StringGrid->verticalHeader()->hide();
    StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid->setTabKeyNavigation(false);  // one column: Tab goes on to the script
    StringGrid->horizontalHeader()->setStretchLastSection(false);
    StringGrid->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(StringGrid);
    SetColumnTitles();
}

bool TAdapterListFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid && event->type() == QEvent::Resize) {
        StringGrid->setColumnWidth(0, std::max(0, StringGrid->width() - 10));
    }
    return TDockableFRM::eventFilter(watched, event);
}

void TAdapterListFRM::SetColumnTitles() {
    StringGrid->setHorizontalHeaderLabels({QString()});
}

void TAdapterListFRM::LoadDetail(int64_t key) {
    key_ = key;
    ClearLines();
}

void TAdapterListFRM::ClearLines() {
    StringGrid->setRowCount(0);
    lines_.clear();
}

void TAdapterListFRM::AddLine(const QString& text, std::unique_ptr<TObjectInfo> info) {
    const int row = static_cast<int>(lines_.size());
    if (StringGrid->rowCount() <= row) {
        StringGrid->setRowCount(row + 1);
    }
    StringGrid->setItem(row, 0, new QTableWidgetItem(text));
    lines_.push_back(std::move(info));
    ShowBold(row);
    if (row == 0) {
        StringGrid->setCurrentCell(0, 0);
    }
}

void TAdapterListFRM::ReserveLines(int count) {
    StringGrid->setRowCount(std::max(count, static_cast<int>(lines_.size())));
    lines_.reserve(static_cast<size_t>(count));
}

void TAdapterListFRM::ShowBold(int line) {
    QTableWidgetItem* item = StringGrid->item(line, 0);
    if (item == nullptr) {
        return;
    }
    const TObjectInfo* info = LineInfo(line);
    const bool bold = info != nullptr && info->HasScript;
    if (item->font().bold() != bold) {
        QFont font = StringGrid->font();
        font.setBold(bold);
        item->setFont(font);
    }
}

int32_t TAdapterListFRM::NextId(std::u16string_view tableName) {
    return config_.NextId(tableName);
}

QString TAdapterListFRM::LineText(int line) const {
    const QTableWidgetItem* item = StringGrid->item(line, 0);
    return item != nullptr ? item->text() : QString();
}

TAdapterListFRM::TObjectInfo* TAdapterListFRM::LineInfo(int line) const {
    return line >= 0 && line < LineCount() ? lines_[static_cast<size_t>(line)].get() : nullptr;
}

TAdapterListFRM::TObjectInfo* TAdapterListFRM::CurrentInfo() const {
    return LineInfo(StringGrid->currentRow());
}

bool TAdapterListFRM::LineBold(int line) const {
    const QTableWidgetItem* item = StringGrid->item(line, 0);
    return item != nullptr && item->font().bold();
}

// --- the lists of scripts -------------------------------------------------------------------------

TScriptListFRM::TScriptListFRM(QWidget* owner, QWidget* panel, TConfigDM& config, int32_t scriptType)
    : TAdapterListFRM(owner, panel, config), scriptType_(scriptType) {
    setObjectName(scriptType == 1 ? QStringLiteral("ClassListFRM") : QStringLiteral("ServiceListFRM"));
    SetColumnTitles();
    connect(StringGrid, &QTableWidget::currentCellChanged, this, [this] { StringGridClick(); });
}

void TScriptListFRM::SetColumnTitles() {
    StringGrid->setHorizontalHeaderLabels({QStringLiteral("Name")});
}

void TScriptListFRM::AttachEditor(TScriptFlatFRM* editor) {
    editor_ = editor;
    connect(editor, &TScriptFlatFRM::textChanged, this, [this] { EditorChanged(kTextChanged); });
    connect(editor, &TScriptFlatFRM::readOnlyClicked, this, [this] { EditorChanged(kReadOnlyClicked); });
    connect(editor, &TScriptFlatFRM::languageChosen, this, [this] { EditorChanged(kLanguageChosen); });
}

void TScriptListFRM::LoadDetail(int64_t key) {
    showing_ = true;
    TAdapterListFRM::LoadDetail(key);
    showing_ = false;
    const auto enableEditor = [this](bool enabled) {
        if (editor_ != nullptr) {
            editor_->CheckBoxTextReadOnly->setEnabled(enabled);
            editor_->MemoScript->setEnabled(enabled);
            editor_->DBLookupComboBoxLanguage->setEnabled(enabled);
        }
    };
    enableEditor(false);
    if (key == -1 || !Precondition(key)) {
        ShowCurrentScript();
        return;
    }
    const TCompInstanceMetaInfo* info = nullptr;
    if (MetaInfoAvailable() && server_ != nullptr) {
        info = server_->FindOrLoadMetaInfo(static_cast<int32_t>(key));
    }
    if (info == nullptr) {
        SetMetaInfoAvailable(false);
        ShowCurrentScript();
        return;
    }
    const QStringList names = Names(*info);
    enableEditor(!names.isEmpty());
    ShowScripts(names);
}

void TScriptListFRM::ShowScripts(const QStringList& names) {
    // The type's scripts of this kind in one query, by their links' names upper-cased.
    Dataset scripts(Config().Connection());
    scripts.setSql(u"SELECT S.SCRIPTID, S.TEXT, S.TEXTREADONLY, S.SCRIPTLANGUAGEID, L.NAME AS LINKNAME FROM "
                   u"ORV_SCRIPT S JOIN ORV_SCRIPTCOMPTYPE L ON L.SCRIPTID = S.SCRIPTID WHERE L.COMPTYPEID = "
                   u":comptypeid AND S.SCRIPTTYPE = :scripttype ORDER BY S.SCRIPTID");
    scripts.setParam(u"comptypeid", Key());
    scripts.setParam(u"scripttype", scriptType_);
    scripts.open();
    std::map<QString, TObjectInfo> found;
    for (scripts.first(); !scripts.eof(); scripts.next()) {
        TObjectInfo row;
        row.ScriptId = Integer(scripts.field(u"SCRIPTID"));
        row.Text = Text(scripts.field(u"TEXT"));
        row.ReadOnly = !scripts.field(u"TEXTREADONLY").isNull() && scripts.field(u"TEXTREADONLY").asBoolean();
        row.LanguageId = Integer(scripts.field(u"SCRIPTLANGUAGEID"));
        row.HasScript = !row.Text.isEmpty();
        row.StoredText = row.Text;
        row.StoredReadOnly = row.ReadOnly;
        row.StoredLanguageId = row.LanguageId;
        found.emplace(Text(scripts.field(u"LINKNAME")).toUpper(), row);
    }
    showing_ = true;
    StringGrid->setUpdatesEnabled(false);
    ReserveLines(static_cast<int>(names.size()));
    for (const QString& name : names) {
        const auto row = found.find(name.toUpper());
        AddLine(name, std::make_unique<TObjectInfo>(row != found.end() ? row->second : TObjectInfo{}));
    }
    StringGrid->setUpdatesEnabled(true);
    showing_ = false;
    ShowCurrentScript();
}

void TScriptListFRM::ShowCurrentScript() {
    if (editor_ == nullptr) {
        return;
    }
    showing_ = true;
    if (const TObjectInfo* info = CurrentInfo()) {
        editor_->LoadScript(info->ReadOnly, orvado::Value(info->LanguageId), info->Text,
                            LineText(StringGrid->currentRow()), info->ScriptId);
    } else {
        editor_->LoadScript(false, orvado::Value(-1), QString(), QString(), 0);
    }
    showing_ = false;
}

void TScriptListFRM::StringGridClick() {
    if (!showing_) {
        ShowCurrentScript();
    }
}

void TScriptListFRM::EditorChanged(int what) {
    TObjectInfo* info = CurrentInfo();
    if (info == nullptr || editor_ == nullptr) {
        return;
    }
    switch (what) {
        case kTextChanged:
            info->Text = editor_->Text();
            break;
        case kReadOnlyClicked:
            info->ReadOnly = editor_->ReadOnly();
            break;
        default:
            info->LanguageId = LanguageOf(editor_->LanguageKey());
            break;
    }
    if (!showing_) {
        info->HasScript = !info->Text.isEmpty();
        ShowBold(StringGrid->currentRow());
        if (OnChanged) {
            OnChanged();
        }
    }
}

void TScriptListFRM::SaveScripts(int64_t typeId, const std::function<bool(int line)>& skip) {
    orvado::Connection connection = Config().Connection();
    SqlStatement update(connection, u"UPDATE ORV_SCRIPT SET TEXT = :TEXT, SCRIPTLANGUAGEID = :LANGUAGE, TEXTREADONLY = "
                                    u":READONLY, SCRIPTTYPE = :SCRIPTTYPE WHERE SCRIPTID = :SCRIPTID");
    SqlStatement script(connection,
                        u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, TEXT, SCRIPTLANGUAGEID, TEXTREADONLY, SCRIPTTYPE) "
                        u"VALUES (:SCRIPTID, :NAME, :TEXT, :LANGUAGE, :READONLY, :SCRIPTTYPE)");
    SqlStatement link(connection, u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (:COMPTYPEID, "
                                  u":SCRIPTID, :NAME)");
    for (int line = 0; line < LineCount(); ++line) {
        TObjectInfo* info = LineInfo(line);
        if (info == nullptr) {
            continue;
        }
        info->NewScriptId = 0;
        if (!info->Changed() || skip(line)) {
            continue;
        }
        const auto bind = [&](SqlStatement& statement) {
            statement.setParam(u"TEXT", orvado::Value(info->Text.toStdU16String()));
            statement.setParam(u"LANGUAGE", orvado::Value(info->LanguageId));
            statement.setParam(u"READONLY", orvado::Value(info->ReadOnly ? 1 : 0));
            statement.setParam(u"SCRIPTTYPE", orvado::Value(scriptType_));
        };
        if (info->ScriptId != 0) {
            bind(update);
            update.setParam(u"SCRIPTID", orvado::Value(info->ScriptId));
            update.execute();
        } else if (!info->Text.isEmpty()) {
            const int32_t id = NextId(u"ORV_SCRIPT");
            const std::u16string name = NewLinkName(LineText(line)).toStdU16String();
            bind(script);
            script.setParam(u"SCRIPTID", orvado::Value(id));
            script.setParam(u"NAME", orvado::Value(name));
            script.execute();
            link.setParam(u"COMPTYPEID", orvado::Value(typeId));
            link.setParam(u"SCRIPTID", orvado::Value(id));
            link.setParam(u"NAME", orvado::Value(name));
            link.execute();
            info->NewScriptId = id;
        }
    }
}

void TScriptListFRM::ScriptsSaved(const std::function<bool(int line)>& skip) {
    for (int line = 0; line < LineCount(); ++line) {
        TObjectInfo* info = LineInfo(line);
        if (info != nullptr && !skip(line)) {
            if (info->NewScriptId != 0) {
                info->ScriptId = info->NewScriptId;
                info->NewScriptId = 0;
            }
            info->StoredText = info->Text;
            info->StoredReadOnly = info->ReadOnly;
            info->StoredLanguageId = info->LanguageId;
        }
    }
}

// --- classes and services -------------------------------------------------------------------------

bool TClassListFRM::Precondition(int64_t key) {
    return HasInstanceWithParameters(Config(), key, true);
}

QStringList TClassListFRM::Names(const TCompInstanceMetaInfo& info) const {
    QStringList names;
    for (int32_t c = 0; c < info.ClassCount(); ++c) {
        names.append(QString::fromStdU16String(info.GetClass(c).Name));
    }
    return names;
}

bool TServiceListFRM::Precondition(int64_t key) {
    return HasInstanceWithParameters(Config(), key, false);
}

QStringList TServiceListFRM::Names(const TCompInstanceMetaInfo& info) const {
    QStringList names;
    for (int32_t s = 0; s < info.ServiceCount(); ++s) {
        names.append(QString::fromStdU16String(info.GetService(s).Name));
    }
    return names;
}
