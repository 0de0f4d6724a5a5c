// The configurator's data module: one data set per kind of configuration object on the repository
// connection, the guards of every save, the checked and cascaded deletes and the duplicates.
//
//   TConfigDM config(connection, ProviderKind::SQLite, sequence, accessLevel);
//   config.Open();
//   config.NewObject(TConfigDM::kProfile);            // "New Object" in QRYProfile, Insert
//   config.QRYProfile.field(u"NAME").setValue(u"Nightly");
//   if (config.Save({&config.QRYProfile}).outcome == TConfigDM::SaveOutcome::Saved) { ... }
//   config.DeleteObject(TConfigDM::kProfile, id);
//
// - Save: first the checks of every data set given that is not browsing (required fields, names
//   unique without regard to case where new or changed, a type couple in either order); a failed
//   check shows its box and writes nothing, every edit kept (Refused, naming the data set and
//   field). Then one RepositoryTransaction posts each of them with MODIFICATIONDATE = the server's
//   clock, a new row taking the next id of its table. The write holds its own concurrency
//   condition (the row's MODIFICATIONDATE as read, IS NULL for none): a row that another user
//   saved meanwhile shows 2143, a database refusal its reason; either rolls back. After a refusal
//   every edit is put back on the rows as stored (Unwritten: the user may correct and save again);
//   after another user's change, or when an edited row is gone, every edit is cancelled (Failed:
//   the window rebuilds its tree).
// - DeleteObject: the checks of the kind (what still uses the object, listed in TDetailErrorDLG),
//   then the cascade and the object's own row, all in one transaction; a failure rolls back and
//   shows 2063 with the reason. Owned properties and service parameters go with their owners.
// - Duplicates: each copy in one transaction, under a name "Copy of ...", "Copy 2 of ..." cut to the
//   column's width and free among profiles and groups together (scripts: among all scripts).
// - Writes are refused (box 2193) for a user without full rights.
// - Editing state: UpdateToolState hears each start and end of an edit of the module's data sets.
// Window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "DMSequence.h"
#include "DataSource.h"
#include "Dataset.h"
#include "ORVManagerDialect.h"

class TConfigDM : private DatasetObserver {
public:
    // The kinds of configuration objects, as the tree's nodes carry them.
    static constexpr int kCompType = 1;
    static constexpr int kCompInstance = 2;
    static constexpr int kCompTypeCouple = 4;
    static constexpr int kProfile = 6;
    static constexpr int kProfileGroup = 8;
    static constexpr int kUserParameter = 13;
    static constexpr int kAllProperties = 15;
    static constexpr int kGlobalScript = 21;
    static constexpr int kSpecificScript = 23;
    static constexpr int kFullRights = 1;

    TConfigDM(orvado::Connection connection, ProviderKind kind, TSequenceDM& sequence, int32_t accessLevel);
    ~TConfigDM() override;
    TConfigDM(const TConfigDM&) = delete;
    TConfigDM& operator=(const TConfigDM&) = delete;

    const ORVManagerDialect& Dialect() const { return dialect_; }
    TSequenceDM& Sequence() const { return sequence_; }
    bool WritesAllowed() const { return accessLevel_ == kFullRights; }

    // Opens every list (instances for the type :COMPTYPEID of OpenInstances).
    void Open();
    void OpenInstances(int64_t compTypeId);

    // Inserts a record into the kind's data set, NAME "New Object" (a type couple: id -1 instead).
    // False for a kind that has none.
    bool NewObject(int kind);
    // The key field of the kind's rows ("PROFILEID", ...); SCRIPTID for scripts.
    static const char16_t* KeyFieldOfKind(int kind);
    // The data set that edits objects of the kind; nullptr for none.
    Dataset* DatasetOfKind(int kind);

    enum class SaveOutcome { Saved, Refused, Unwritten, Failed };
    struct SaveResult {
        SaveOutcome outcome = SaveOutcome::Saved;
        Dataset* dataset = nullptr;  // Refused: the data set and field a check stopped at
        std::u16string field;
    };
    // `alsoWrite` (a frame's own rows) runs in the same transaction, after the posts.
    SaveResult Save(const std::vector<Dataset*>& datasets, const std::function<void()>& alsoWrite = {});

    QString GetTypeCoupleName(int64_t compType1Id, int64_t compType2Id);
    bool DeleteObject(int kind, int64_t id);
    int32_t DuplicateProfile(int64_t id);
    int32_t DuplicateProfileGroup(int64_t id);
    int32_t DuplicateScript(int64_t id);

    orvado::Timestamp GetServerTime();
    // The repository connection, for a frame's own statements in the save's transaction.
    orvado::Connection Connection() const { return connection_; }
    int32_t NextId(std::u16string_view tableName) { return sequence_.NextId(tableName); }
    // The counters, for a frame that raises a schema parameter in the save's transaction.
    TSequenceDM& Sequence() { return sequence_; }
    // Runs one statement with `:name` parameters (given in order of their first appearance).
    int64_t ExecuteRepositorySQL(const std::u16string& sql, const std::vector<orvado::Value>& params = {});
    // True when the query finds no row; else TDetailErrorDLG lists the rows (each field's text and
    // three blanks) under the title, and false.
    bool CheckObjectNotUsed(const std::u16string& sql, const std::vector<orvado::Value>& params,
                            const std::vector<std::u16string>& fields, const QString& title);
    // True when the field holds a value (a text: not empty); else box 2030 with the label.
    bool CheckRequired(Dataset& dataset, const std::u16string& field, const QString& label);
    // True when the query finds a row; unless silent, box 2033 with the label.
    bool NameExists(const std::u16string& sql, const std::vector<orvado::Value>& params, bool silent,
                    const QString& label);

    // The MODIFICATIONDATE of the row being edited as it stood when the edit began (null when none).
    const orvado::Value& RememberedModificationDate() const { return remembered_; }

    // Told of the editing state: true when an edit or insert began, false when it ended.
    std::function<void(bool modified)> UpdateToolState;

    Dataset QRYCompType;
    Dataset QRYCompInst;
    Dataset QRYCompTypeCouple;
    Dataset QRYProfile;
    Dataset QRYProfileGroup;
    Dataset QRYProperties;
    Dataset QRYScriptGlobal;
    Dataset QRYScriptSpecific;
    Dataset QRYSysParam;
    Dataset QRYAllProperties;
    Dataset QRYCompInstCouple;
    Dataset QRYAllPropCompInstCouple;
    DataSource DSCompType;
    DataSource DSCompInstance;
    DataSource DSCompTypeCouple;
    DataSource DSProfile;
    DataSource DSProfileGroup;
    DataSource DSProperties;
    DataSource DSScriptGlobal;
    DataSource DSScriptSpecific;
    DataSource DSSysParam;
    DataSource DSAllProperties;
    DataSource DSCompInstCouple;
    DataSource DSAllPropCompInstCouple;

private:
    struct Editable;
    const Editable* EditableOf(const Dataset& dataset) const;
    bool RefuseWrite();
    // The rows the query finds, each as its fields' texts followed by three blanks.
    QStringList UsersOf(const std::u16string& sql, const std::vector<orvado::Value>& params,
                        const std::vector<std::u16string>& fields);
    void ShowObjectUsed(const QString& title, const QStringList& lines);
    bool Check(Dataset& dataset, std::u16string& failedField);
    void Write(Dataset& dataset);
    std::u16string NewName(const std::u16string& source, std::u16string_view unusedSql, size_t width);
    // Runs the query; the first column of the first row, null without rows.
    orvado::Value Scalar(const std::u16string& sql, const std::vector<orvado::Value>& params = {});
    void datasetStateChanged(Dataset& dataset) override;

    orvado::Connection connection_;
    ORVManagerDialect dialect_;
    TSequenceDM& sequence_;
    int32_t accessLevel_;
    std::vector<Editable> editables_;
    orvado::Value remembered_ = orvado::Value::Null();
    bool loading_ = false;
};
