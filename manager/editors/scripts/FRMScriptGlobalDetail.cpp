/*
 * Docks the script editor as a detail frame and joins it to the host. Saving runs from SaveDetail
 * into the inner editor, which calls back twice: ValidateScript to judge the text, then the lambda
 * given at construction to post the row through the base class. posted_ carries the fact of a post
 * back to SaveDetail.
 */
#include "FRMScriptGlobalDetail.h"

#include <QLineEdit>
#include <QPointer>

#include "DMConfig.h"
#include "DataSource.h"
#include "FRMScriptFlat.h"
#include "FRMScriptGlobal.h"
#include "UNTErrorText.h"
#include "UserPrompt.h"

TScriptGlobalDetailFRM::TScriptGlobalDetailFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel,
                                               TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      DSDetail(new DataSource(*config.DatasetOfKind(kind), this)),
      ScriptGlobal(new TScriptGlobalFRM(this, this, *config.DatasetOfKind(kind), kind, *this, [this] {
          // The qualified call reaches the base's save; an unqualified one would enter this
          // class's override again and recurse.
          if (!TDetailMasterFRM::SaveDetail()) {
              return false;
          }
          posted_ = true;
          return true;
      })) {
    setObjectName(QStringLiteral("ScriptGlobalDetailFRM"));
    connect(ScriptGlobal->EditName, &QLineEdit::textChanged, this, [this](const QString& text) {
        const DatasetState state = ScriptGlobal->DSDetail.state();
        // The name box also changes when another row is shown; only in Edit or Insert is it the
        // user's change.
        if (Host() != nullptr && (state == DatasetState::Edit || state == DatasetState::Insert)) {
            Host()->SetSelectedCaption(text);
        }
    });
}

bool TScriptGlobalDetailFRM::ValidateScript(const QString& name, const QString& text) {
    // Without a host every text passes. The host takes the text first and the name second.
    return Host() == nullptr || Host()->ValidateScript(text, name);
}

void TScriptGlobalDetailFRM::LoadDetail(int64_t key) {
    TDetailMasterFRM::LoadDetail(key);
    ScriptGlobal->LoadDetail(static_cast<int32_t>(key));
}

bool TScriptGlobalDetailFRM::SaveDetail() {
    posted_ = false;
    // A write that fails has the host rebuild its tree, which deletes this frame.
    const QPointer<TScriptGlobalDetailFRM> alive(this);
    if (ScriptGlobal->SaveDetail()) {
        // The host raises the schema version for this outcome, so it must not be raised here too.
        return true;
    }
    // The name or note went in without the rejected text: the server is to reload them all the same.
    if (alive != nullptr && posted_) {
        try {
            // The row is already written, so a failure here is only reported.
            Config().Sequence().IncrementSchemaParam(TSequenceDM::kSchemaVersion);
        } catch (const std::exception& e) {
            UserPrompt::error(ReportedErrorText(e));
        }
    }
    return false;
}

void TScriptGlobalDetailFRM::CancelDetail() {
    // Read before the base cancels, which ends the Insert; a cancelled new row has no stored
    // script to load again.
    const bool inserting = ScriptGlobal->DSDetail.state() == DatasetState::Insert;
    TDetailMasterFRM::CancelDetail();
    if (!inserting) {
        ScriptGlobal->LoadDetail(static_cast<int32_t>(GetKey()));
    }
}
