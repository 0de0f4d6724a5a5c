// The base of the script editor frames: a top panel whose right part chooses the script's language
// among the rows of ORV_SCRIPTLANGUAGE.
//
// - The box lists the languages by NAME; its key is their SCRIPTLANGUAGEID. A key no row has (a
//   null one) shows no language, and LanguageKey answers it back as it was set.
// - At creation the box shows the first language.
// - SetLanguageSource binds the box to the SCRIPTLANGUAGEID of a host's data set instead (hosts that
//   show the scripts of a query).
// - A language the user chooses emits languageChosen; keys set by code do not.
#pragma once

#include <memory>

#include "Dataset.h"
#include "FRMDockable.h"

class QComboBox;
class QLabel;
class QHBoxLayout;
class LookupComboBinder;

class TScriptDetailMasterFRM : public TDockableFRM {
    Q_OBJECT

public:
    TScriptDetailMasterFRM(QWidget* owner, QWidget* panel, orvado::Connection connection);
    ~TScriptDetailMasterFRM() override;

    virtual void SetLanguageSource(Dataset& source);

    orvado::Value LanguageKey() const;
    void SetLanguageKey(const orvado::Value& key);

    QWidget* Panel1 = nullptr;
    QHBoxLayout* Panel1Layout = nullptr;
    QWidget* PanelScriptLanguage = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* DBLookupComboBoxLanguage = nullptr;
    Dataset QRYScriptLanguage;

signals:
    void languageChosen();

protected:
    void FormCreate() override;
    // The language box showed another key.
    virtual void LanguageShown() {}

private:
    void FillLanguages();

    std::vector<orvado::Value> keys_;
    orvado::Value key_;
    bool settingKey_ = false;
    LookupComboBinder* binder_ = nullptr;
};
