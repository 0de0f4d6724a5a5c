/*
 * Keeps a grid of named lines, each with its script, in step with a script editor, from loading a
 * component type to saving it. LoadDetail takes the class or service names from the type's meta
 * information, finds the scripts linked under those names and hands the current line's script to
 * the editor. Edits come back through the editor's signals into the line's info, whose Stored
 * fields hold the values last loaded or saved. Saving has two steps: SaveScripts writes the
 * changed lines, then ScriptsSaved makes their values the stored ones. The showing_ flag keeps
 * changes made by the code itself from counting as edits.
 */
#include "FRMAdapterList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include <span>

#include "DMConfig.h"
#include "FRMScriptFlat.h"
#include "FieldValue.h"
#include "SqlStatement.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTLinesModel.h"
#include "UNTServerLib.h"

namespace {

// Shared by all lists. A load that gets no meta information clears it, also when server_ is null,
// and later loads then leave the server alone until SetMetaInfoAvailable(true).
bool metaInfoAvailable = true;

// Travels to EditorChanged as an int. The switch there handles kLanguageChosen in its default
// branch, so a value added here needs a case of its own.
enum EditorChange { kTextChanged, kReadOnlyClicked, kLanguageChosen };

// Null and all other kinds give an empty string, so a NULL in the TEXT column reads as a line
// without a script.
QString Text(const orvado::Value& value) {
    return value.Kind() == orvado::ValueKind::Text ? QString::fromStdU16String(value.AsText()) : QString();
}

int32_t Integer(const orvado::Value& value) {
    if (value.Kind() == orvado::ValueKind::Int) {
        return static_cast<int32_t>(value.AsInt());
    }
    // Kinds other than Int go through the field conversion for an integer column; the nameless
    // FieldDef serves only to name the target type.
    return value.IsNull() ? 0 : static_cast<int32_t>(Coerced(FieldDef{u"", FieldType::Integer, 0}, value).AsInt());
}

bool Flag(const orvado::Value& value) {
    if (value.Kind() == orvado::ValueKind::Int) {
        return value.AsInt() != 0;
    }
    return !value.IsNull() && Coerced(FieldDef{u"", FieldType::Boolean, 0}, value).AsBool();
}

// No chosen language gives 0, the same number Integer gives for a NULL SCRIPTLANGUAGEID, so both
// sources agree.
int32_t LanguageOf(const orvado::Value& key) {
    return key.IsNull() || key.IsEmpty() ? 0 : static_cast<int32_t>(key.AsInt());
}

}  // namespace

bool MetaInfoAvailable() {
    return metaInfoAvailable;
}

void SetMetaInfoAvailable(bool available) {
    metaInfoAvailable = available;
}

// --- the list -------------------------------------------------------------------------------------

// The grid's view of the frame's lines: one column, the line's name, bold when it has a script.
class TAdapterLinesModel : public TLinesModel {
public:
    // Lines and grid are held by reference: the frame changes its vector in place and then calls
    // Refresh, so both must exist as long as the model is in use.
    TAdapterLinesModel(const std::vector<TAdapterListFRM::TLine>& lines, const QTableView& grid, QObject* parent)
        : TLinesModel(0, 1, parent), lines_(lines), grid_(grid) {}

    // A line with a script is drawn in bold. The view may still ask for a row of lines just replaced.
    QVariant data(const QModelIndex& index, int role) const override {
        // Checks against the vector rather than the model's row count, which lags until Refresh.
        // CellText indexes without a check of its own and relies on this one.
        if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) {
            return QVariant();
        }
        if (role != Qt::FontRole) {
            return TLinesModel::data(index, role);
        }
        if (!lines_[static_cast<size_t>(index.row())].Info.HasScript) {
            return QVariant();
        }
        // Starts from the grid's font at the time of drawing, so family and size follow the grid.
        QFont font = grid_.font();
        font.setBold(true);
        return font;
    }
    // Must run after the number of lines has changed, as the base class is told the row count
    // here.
    void Refresh() { Resize(static_cast<int>(lines_.size()), 1); }

private:
    QString CellText(int row, int /*column*/) const override { return lines_[static_cast<size_t>(row)].Name; }

    const std::vector<TAdapterListFRM::TLine>& lines_;
    const QTableView& grid_;
};

TAdapterListFRM::TAdapterListFRM(QWidget* owner, QWidget* panel, TConfigDM& config)
    : TDockableFRM(owner, panel),
      StringGrid(new QTableView(this)),
      config_(config),
      model_(new TAdapterLinesModel(lines_, *StringGrid, this)) {
    setObjectName(QStringLiteral("AdapterListFRM"));
    StringGrid->setObjectName(QStringLiteral("StringGrid"));
    StringGrid->setModel(model_);
    StringGrid->verticalHeader()->hide();
    StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid->setTabKeyNavigation(false);  // one column: Tab goes on to the script
    StringGrid->horizontalHeader()->setStretchLastSection(false);
    // The column follows the grid's width through eventFilter, which is why stretching is switched
    // off above.
    StringGrid->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(StringGrid);
    // Inside this constructor the call reaches this class's own version, which sets an empty
    // title. A derived class has to call SetColumnTitles again in its own constructor.
    SetColumnTitles();
}

TAdapterListFRM::~TAdapterListFRM() = default;

bool TAdapterListFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid && event->type() == QEvent::Resize) {
        // Leaves 10 pixels free and never goes negative: a width of 200 gives 190, a width of 8
        // gives 0. The event is still passed on below.
        StringGrid->setColumnWidth(0, std::max(0, StringGrid->width() - 10));
    }
    return TDockableFRM::eventFilter(watched, event);
}

void TAdapterListFRM::SetColumnTitles() {
    SetColumnTitle(QString());
}

void TAdapterListFRM::SetColumnTitle(const QString& title) {
    model_->SetTitles({title});
}

// Only remembers the key and empties the list; a derived class fills it afterwards.
void TAdapterListFRM::LoadDetail(int64_t key) {
    key_ = key;
    ClearLines();
}

void TAdapterListFRM::ClearLines() {
    lines_.clear();
    model_->Refresh();
}

// Selecting the first line changes the current row and so fires the grid's selection signal.
// TScriptListFRM sets showing_ around this call for that reason.
void TAdapterListFRM::SetLines(std::vector<TLine> lines) {
    lines_ = std::move(lines);
    model_->Refresh();
    if (!lines_.empty()) {
        StringGrid->setCurrentIndex(model_->index(0, 0));
    }
}

void TAdapterListFRM::ShowBold(int line) {
    if (line >= 0 && line < LineCount()) {
        // The number of rows stays the same, so it is enough to have this one cell drawn again
        // with its new font.
        model_->CellChanged(line, 0);
    }
}

int32_t TAdapterListFRM::NextId(std::u16string_view tableName) {
    return config_.NextId(tableName);
}

QString TAdapterListFRM::LineText(int line) const {
    return line >= 0 && line < LineCount() ? lines_[static_cast<size_t>(line)].Name : QString();
}

// The pointer leads into lines_ and holds only until SetLines or ClearLines; a line outside the
// list gives null.
TAdapterListFRM::TObjectInfo* TAdapterListFRM::LineInfo(int line) {
    return line >= 0 && line < LineCount() ? &lines_[static_cast<size_t>(line)].Info : nullptr;
}

const TAdapterListFRM::TObjectInfo* TAdapterListFRM::LineInfo(int line) const {
    return line >= 0 && line < LineCount() ? &lines_[static_cast<size_t>(line)].Info : nullptr;
}

int TAdapterListFRM::CurrentLine() const {
    // Without a current cell the row is -1, which LineText and LineInfo answer with an empty
    // string and null.
    return StringGrid->currentIndex().row();
}

TAdapterListFRM::TObjectInfo* TAdapterListFRM::CurrentInfo() {
    return LineInfo(CurrentLine());
}

bool TAdapterListFRM::LineBold(int line) const {
    // As the grid draws it.
    return model_->index(line, 0).data(Qt::FontRole).value<QFont>().bold();
}

// --- the lists of scripts -------------------------------------------------------------------------

TScriptListFRM::TScriptListFRM(QWidget* owner, QWidget* panel, TConfigDM& config, int32_t scriptType)
    : TAdapterListFRM(owner, panel, config),
      scriptType_(scriptType),
      scripts_(std::make_unique<SqlStatement>(
          config.Connection(),
          u"SELECT S.SCRIPTID, S.TEXT, S.TEXTREADONLY, S.SCRIPTLANGUAGEID, L.NAME FROM ORV_SCRIPT S JOIN "
          u"ORV_SCRIPTCOMPTYPE L ON L.SCRIPTID = S.SCRIPTID WHERE L.COMPTYPEID = :comptypeid AND S.SCRIPTTYPE = "
          u":scripttype")) {
    setObjectName(scriptType == 1 ? QStringLiteral("ClassListFRM") : QStringLiteral("ServiceListFRM"));
    SetColumnTitles();
    // Bound to the selection model that exists now. Another setModel on the grid would bring a new
    // selection model, and this connection would no longer fire.
    connect(StringGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { StringGridClick(); });
}

TScriptListFRM::~TScriptListFRM() = default;

bool TScriptListFRM::HasInstanceWithParameters(int64_t typeId, bool modelOnly) {
    // Two statements are kept, slot 1 for model instances only and slot 0 for any instance. Each
    // is made at its first use and then just gets a new type id.
    std::unique_ptr<SqlStatement>& precondition = preconditions_[modelOnly ? 1 : 0];
    if (precondition == nullptr) {
        precondition = std::make_unique<SqlStatement>(
            Config().Connection(),
            std::u16string(u"SELECT I.COMPINSTANCEID FROM ORV_COMPINSTANCE I WHERE I.COMPTYPEID = :comptypeid ") +
                (modelOnly ? u"AND I.MODEL = 1 " : u"") +
                u"AND EXISTS (SELECT 1 FROM ORV_CONNECTPARAM P WHERE P.COMPINSTANCEID = I.COMPINSTANCEID)");
    }
    precondition->setParam(u"comptypeid", orvado::Value(typeId));
    // Only the existence of a row counts, so nothing is read from it.
    return !precondition->open().Eof();
}

void TScriptListFRM::SetColumnTitles() {
    SetColumnTitle(QStringLiteral("Name"));
}

// Until this is called editor_ is null, and the methods that use it check for that. Call it once
// per editor, since a second call would connect the signals again and report each edit twice.
void TScriptListFRM::AttachEditor(TScriptFlatFRM* editor) {
    editor_ = editor;
    connect(editor, &TScriptFlatFRM::textChanged, this, [this] { EditorChanged(kTextChanged); });
    connect(editor, &TScriptFlatFRM::readOnlyClicked, this, [this] { EditorChanged(kReadOnlyClicked); });
    connect(editor, &TScriptFlatFRM::languageChosen, this, [this] { EditorChanged(kLanguageChosen); });
}

void TScriptListFRM::LoadDetail(int64_t key) {
    // Emptying the grid can move the current row; the flag stops StringGridClick from loading the
    // editor at this point.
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
    // Switched off first, so that each early return below leaves the editor disabled. It comes
    // back on only when the type has at least one name.
    enableEditor(false);
    if (key == -1 || !Precondition(key)) {
        // The list is empty here, so this clears the previous type's script from the editor.
        ShowCurrentScript();
        return;
    }
    const TCompInstanceMetaInfo* info = nullptr;
    if (MetaInfoAvailable() && server_ != nullptr) {
        info = server_->FindOrLoadMetaInfo(static_cast<int32_t>(key));
    }
    if (info == nullptr) {
        // The flag is shared, so one type without meta information also stops the server calls of
        // the other lists.
        SetMetaInfoAvailable(false);
        ShowCurrentScript();
        return;
    }
    const QStringList names = Names(*info);
    enableEditor(!names.isEmpty());
    ShowScripts(names);
}

void TScriptListFRM::ShowScripts(const QStringList& names) {
    // The type's scripts of this kind in one query, by their links' names upper-cased; of two links
    // spelled alike, the older script.
    scripts_->setParam(u"comptypeid", orvado::Value(Key()));
    scripts_->setParam(u"scripttype", orvado::Value(scriptType_));
    QHash<QString, TObjectInfo> found;
    found.reserve(names.size());
    const auto take = [&found](std::span<const orvado::Value> row) {
        TObjectInfo script;
        script.ScriptId = Integer(row[0]);
        // Current and stored values start out equal, so a line just loaded shows no difference
        // between them.
        script.Text = script.StoredText = Text(row[1]);
        script.ReadOnly = script.StoredReadOnly = Flag(row[2]);
        script.LanguageId = script.StoredLanguageId = Integer(row[3]);
        script.HasScript = !script.Text.isEmpty();
        const QString link = Text(row[4]).toUpper();
        // With links "Foo" to script 12 and "FOO" to script 7, both land on the key "FOO", and
        // script 7 stays whichever row comes first.
        const auto place = found.find(link);
        if (place == found.end()) {
            found.emplace(link, std::move(script));
        } else if (script.ScriptId < place->ScriptId) {
            *place = std::move(script);
        }
    };
    orvado::Recordset rows = scripts_->open();
    if (!rows.Eof()) {
        // An opened recordset already stands on its first row, and the loop fetches only those
        // after it. With 100 rows that makes 1 here, then 64, then 35, and a count of 0 ends the
        // loop.
        take(rows.CurrentRow());
        std::vector<std::vector<orvado::Value>> batch(64);
        while (const size_t taken = rows.TakeNextRows(batch)) {
            // Only the first "taken" entries belong to this round; a last, shorter batch can leave
            // older rows behind them.
            for (size_t r = 0; r < taken; ++r) {
                take(batch[r]);
            }
        }
    }
    std::vector<TLine> lines;
    lines.reserve(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        // Two classes may differ only in case: each line takes its own copy.
        const auto script = found.constFind(name.toUpper());
        // A name with no stored script still gets its line, with an empty info. A script whose
        // link matches none of the names is not listed.
        lines.push_back(TLine{name, script != found.cend() ? *script : TObjectInfo{}});
    }
    // SetLines selects the first line, which would load the editor from within; with the flag set,
    // it is loaded once, by the call at the end.
    showing_ = true;
    SetLines(std::move(lines));
    showing_ = false;
    ShowCurrentScript();
}

void TScriptListFRM::ShowCurrentScript() {
    if (editor_ == nullptr) {
        return;
    }
    // Filling the editor can send the same signals as typing does, and EditorChanged must not
    // report those as edits. The flag is no counter: it is false after this method, so callers
    // clear their own before calling it.
    showing_ = true;
    if (const TObjectInfo* info = CurrentInfo()) {
        editor_->LoadScript(info->ReadOnly, orvado::Value(info->LanguageId), info->Text, LineText(CurrentLine()),
                            info->ScriptId);
    } else {
        editor_->LoadScript(false, orvado::Value(-1), QString(), QString(), 0);
    }
    showing_ = false;
}

// Runs at each change of the current row, by keyboard as well as by mouse.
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
    // Each signal copies just its own field. Copying all three could put the previous script's
    // values into this line while LoadScript is only halfway through.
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
        // Has to be set before ShowBold, because the redraw takes the bold font from HasScript.
        info->HasScript = !info->Text.isEmpty();
        ShowBold(CurrentLine());
        if (OnChanged) {
            OnChanged();
        }
    }
}

// Leaves ScriptId and the Stored fields alone, so after a failed save the lines still differ from
// their stored state and can be written again. It opens no transaction itself; ScriptsSaved
// follows once the save has succeeded.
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
        // Reset for unchanged and skipped lines too, so that an id left from an earlier attempt is
        // not taken over by ScriptsSaved.
        info->NewScriptId = 0;
        if (!info->Changed() || skip(line)) {
            continue;
        }
        // Sets the four parameters that the update and the insert share; SCRIPTID is bound
        // separately in each branch.
        const auto bind = [&](SqlStatement& statement) {
            statement.setParam(u"TEXT", orvado::Value(info->Text.toStdU16String()));
            statement.setParam(u"LANGUAGE", orvado::Value(info->LanguageId));
            statement.setParam(u"READONLY", orvado::Value(info->ReadOnly ? 1 : 0));
            statement.setParam(u"SCRIPTTYPE", orvado::Value(scriptType_));
        };
        // A script with an id is updated even if its text is now empty, so its row and link
        // remain. A line without an id is inserted only if it has text; a changed language alone
        // writes nothing.
        if (info->ScriptId != 0) {
            bind(update);
            update.setParam(u"SCRIPTID", orvado::Value(info->ScriptId));
            update.execute();
        } else if (!info->Text.isEmpty()) {
            const int32_t id = NextId(u"ORV_SCRIPT");
            // The same name goes into the script and its link, and the link's name is what
            // ShowScripts matches when loading. The script row is written first, as the link
            // refers to its id.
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

// Here skip is asked for every line, not just changed ones, and must answer as it did in
// SaveScripts. Otherwise a line that was never written would count as stored.
void TScriptListFRM::ScriptsSaved(const std::function<bool(int line)>& skip) {
    for (int line = 0; line < LineCount(); ++line) {
        TObjectInfo* info = LineInfo(line);
        if (info != nullptr && !skip(line)) {
            if (info->NewScriptId != 0) {
                // With the id taken over, the next save updates this script instead of inserting a
                // second one.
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
    // Classes need an instance with MODEL = 1 that has connection parameters; for services, any
    // instance with parameters will do.
    return HasInstanceWithParameters(key, true);
}

// The order of the meta information becomes the order of the grid's lines.
QStringList TClassListFRM::Names(const TCompInstanceMetaInfo& info) const {
    QStringList names;
    for (int32_t c = 0; c < info.ClassCount(); ++c) {
        names.append(QString::fromStdU16String(info.GetClass(c).Name));
    }
    return names;
}

bool TServiceListFRM::Precondition(int64_t key) {
    return HasInstanceWithParameters(key, false);
}

QStringList TServiceListFRM::Names(const TCompInstanceMetaInfo& info) const {
    QStringList names;
    for (int32_t s = 0; s < info.ServiceCount(); ++s) {
        names.append(QString::fromStdU16String(info.GetService(s).Name));
    }
    return names;
}
