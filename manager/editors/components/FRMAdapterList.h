// The lists of a component type's classes and services beside the script editor that shows the
// script of the current line. The names come from the server's meta information of the type's model
// instance, the scripts from ORV_SCRIPT through the type's links in ORV_SCRIPTCOMPTYPE.
//
//   TClassListFRM* classes = new TClassListFRM(typeFrame, panel, config);
//   classes->AttachEditor(scriptEditor);
//   classes->SetServerManager(server);
//   classes->LoadDetail(typeId);                  // one query for the scripts of every line
//   ... in the save's transaction: classes->SaveScripts(typeId);
//
// - A line whose script text is not empty is drawn in bold; typing turns it bold at once, emptying
//   it normal again (its rows stay and are saved with the empty text).
// - A line's script is found by its link's name upper-cased against the name upper-cased. A new
//   class link (and its script) takes the class upper-cased, a new service link the service as
//   spelled.
// - Classes are listed only when one of the type's instances with connection parameters is its
//   model, services when the type has an instance with connection parameters; else the list is
//   empty and the editor disabled.
// - The first list of a load that gets no meta information clears the process-wide flag, so that
//   the second list does not ask the server again.
// Window thread only.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Ado.h"
#include "FRMDockable.h"

class QTableView;
class SqlStatement;
class TAdapterLinesModel;
class TCompInstanceMetaInfo;
class TConfigDM;
class TScriptFlatFRM;
class TServerManager;

// Whether the lists of the next load may ask the server for meta information.
bool MetaInfoAvailable();
void SetMetaInfoAvailable(bool available);

class TAdapterListFRM : public TDockableFRM {
    Q_OBJECT

public:
    // The script behind one line.
    struct TObjectInfo {
        bool HasScript = false;
        int32_t ScriptId = 0;
        bool ReadOnly = false;
        QString Text;
        int32_t LanguageId = 0;
        // As loaded or last saved: a line whose text differs is checked before it is written.
        QString StoredText;
        bool StoredReadOnly = false;
        int32_t StoredLanguageId = 0;
        int32_t NewScriptId = 0;  // drawn by a save that has not committed yet
        bool Changed() const {
            return Text != StoredText || ReadOnly != StoredReadOnly || LanguageId != StoredLanguageId;
        }
    };

    // One line: the name shown and the script behind it.
    struct TLine {
        QString Name;
        TObjectInfo Info;
    };

    TAdapterListFRM(QWidget* owner, QWidget* panel, TConfigDM& config);
    ~TAdapterListFRM() override;

    virtual void LoadDetail(int64_t key);
    // The lines shown in place of those before; the first becomes current.
    void SetLines(std::vector<TLine> lines);
    virtual void SetColumnTitles();
    int32_t NextId(std::u16string_view tableName);

    int LineCount() const { return static_cast<int>(lines_.size()); }
    QString LineText(int line) const;
    TObjectInfo* LineInfo(int line);
    const TObjectInfo* LineInfo(int line) const;
    // The line object of the current line; nullptr when none.
    TObjectInfo* CurrentInfo();
    bool LineBold(int line) const;

    QTableView* StringGrid;

protected:
    void ClearLines();
    void SetColumnTitle(const QString& title);
    // The line's text in bold when it has a script, after its text changed.
    void ShowBold(int line);
    int CurrentLine() const;
    int64_t Key() const { return key_; }
    TConfigDM& Config() const { return config_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TConfigDM& config_;
    int64_t key_ = -1;
    std::vector<TLine> lines_;
    TAdapterLinesModel* model_;
};

// The list of one script type, fed to one script editor.
class TScriptListFRM : public TAdapterListFRM {
    Q_OBJECT

public:
    TScriptListFRM(QWidget* owner, QWidget* panel, TConfigDM& config, int32_t scriptType);
    ~TScriptListFRM() override;

    void SetScriptType(int32_t scriptType) { scriptType_ = scriptType; }
    int32_t ScriptType() const { return scriptType_; }
    void SetServerManager(TServerManager* server) { server_ = server; }
    void AttachEditor(TScriptFlatFRM* editor);
    void LoadDetail(int64_t key) override;
    void SetColumnTitles() override;
    // The lines of the names given (the meta information's), each with its script.
    void ShowScripts(const QStringList& names);
    void ShowCurrentScript();
    void StringGridClick();
    // Writes the changed lines, but for those `skip` names (rejected texts); the type's row is saved.
    void SaveScripts(int64_t typeId, const std::function<bool(int line)>& skip);
    // After the commit: the saved lines take what was written as their stored state.
    void ScriptsSaved(const std::function<bool(int line)>& skip);

    // Told when the user changed a script (the frame becomes modified).
    std::function<void()> OnChanged;

protected:
    virtual bool Precondition(int64_t key) = 0;
    // Whether the type has an instance with connection parameters (`modelOnly`: one that is its
    // model); the first row answers.
    bool HasInstanceWithParameters(int64_t typeId, bool modelOnly);
    virtual QStringList Names(const TCompInstanceMetaInfo& info) const = 0;
    // The name a new link and script take.
    virtual QString NewLinkName(const QString& line) const = 0;

private:
    void EditorChanged(int what);

    int32_t scriptType_;
    // Prepared once for every load; the preconditions when first asked (any instance, the model).
    std::unique_ptr<SqlStatement> scripts_;
    std::array<std::unique_ptr<SqlStatement>, 2> preconditions_;
    TServerManager* server_ = nullptr;
    TScriptFlatFRM* editor_ = nullptr;
    bool showing_ = false;
};

class TClassListFRM : public TScriptListFRM {
    Q_OBJECT

public:
    TClassListFRM(QWidget* owner, QWidget* panel, TConfigDM& config) : TScriptListFRM(owner, panel, config, 1) {}

protected:
    bool Precondition(int64_t key) override;
    QStringList Names(const TCompInstanceMetaInfo& info) const override;
    QString NewLinkName(const QString& line) const override { return line.toUpper(); }
};

class TServiceListFRM : public TScriptListFRM {
    Q_OBJECT

public:
    TServiceListFRM(QWidget* owner, QWidget* panel, TConfigDM& config) : TScriptListFRM(owner, panel, config, 2) {}

protected:
    bool Precondition(int64_t key) override;
    QStringList Names(const TCompInstanceMetaInfo& info) const override;
    QString NewLinkName(const QString& line) const override { return line; }
};
