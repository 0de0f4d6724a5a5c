// The component instance frame on the demo's ShopSource, as loaded and with the SQL Server provider
// chosen; the component type frame on the demo's OleDB with each of its tabs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>

#include <Qsci/qsciscintilla.h>

#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMAdapterList.h"
#include "FRMCompType.h"
#include "FRMCompTypeInst.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "FRMScriptFlat.h"
#include "UNTDetailFrames.h"

namespace {

// The demo repository with the configurator's data module opened over it, shared by the instance
// and the type pictures. Each picture makes its own, so rows added for one never show up in
// another. The demo is loaded before Open, since the datasets can only hold rows that are there
// when they are read.
struct DemoConfig {
    DemoConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        config.Open();
        config.OpenInstances(1);
    }
    // Declared first because sequence and config are built from its connection, and config in turn
    // from sequence; the order of these three members is the order they need.
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

// A property of the demo's type, for the properties tabs.
void AddTypeProperty(DemoConfig& demo) {
    // TABLENAME and RECORDID together tie a property to its owner, here the component type with id
    // 1. The id is fixed at 1, so call this once per fixture, and before the frame loads its
    // record.
    demo.repository.Connection().Execute(
        u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, DESCRIPTION, PASSWORD) VALUES "
        u"(1, 'ORV_COMPTYPE', 1, 'WriteBatchSize', '500', 'Rows written per batch', 0)");
}

// An empty provider leaves the instance as loaded. The steps have an order: property row, frame,
// LoadDetail, provider, and the tab last.
orvtest::TourWindow ShopSource(const QString& provider, int tab = 0) {
    auto kept = std::make_shared<DemoConfig>();
    AddTypeProperty(*kept);
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("ShopSource"));
    panel->resize(560, 720);
    // The kind passed here decides which frame class is made; the cast only opens its own members
    // to this function. The frame is not deleted here, as it sits in the panel that goes to the
    // TourWindow.
    auto* frame = qobject_cast<TCompTypeInstFRM*>(
        GetDetailFrame({panel.get(), kept->config, TConfigDM::kCompInstance, panel.get(), nullptr}));
    frame->LoadDetail(1);
    if (!provider.isEmpty()) {
        // Done after LoadDetail, as loading fills the controls from the record. The text must
        // match an entry exactly, with its case: findText gives -1 otherwise, and the combo would
        // then show no choice.
        auto* combo = qobject_cast<QComboBox*>(frame->FindProperty(QStringLiteral("Provider"))->Control);
        combo->setCurrentIndex(combo->findText(provider));
    }
    frame->PageControl->setCurrentIndex(tab);
    return orvtest::TourWindow(std::move(panel), kept);
}

}  // namespace

ORV_TOUR_WINDOW(TCompTypeInstFRM) { return ShopSource(QString()); }
ORV_TOUR_WINDOW_STATE(TCompTypeInstFRM, SQLServer) { return ShopSource(QStringLiteral("SQLServer")); }
// The row from AddTypeProperty, WriteBatchSize with 500, is there for this page.
ORV_TOUR_WINDOW_STATE(TCompTypeInstFRM, Properties) { return ShopSource(QString(), 1); }

namespace {

// The lines a type shows once its model instance answered: a class with its script in bold, kept
// externally (an editable script keeps Tab for its indentation).
void ShowLines(TScriptListFRM& list, TScriptFlatFRM& editor, const QStringList& names, const QString& script) {
    // Builds the lines by hand instead of asking a model. Only the first name gets the script:
    // CUSTOMERS, ORDERS gives one line with a script and one without. The names must not be empty
    // for a script to appear, and a repeat of the first name would get it too.
    std::vector<TAdapterListFRM::TLine> lines;
    for (const QString& name : names) {
        // The reference is good only until the next emplace_back, which may move the elements; it
        // is not used beyond its own round.
        TAdapterListFRM::TLine& line = lines.emplace_back(TAdapterListFRM::TLine{name, {}});
        if (name == names.front()) {
            // Shown and stored values are set alike, so the line does not differ from what is
            // stored.
            line.Info.Text = line.Info.StoredText = script;
            line.Info.HasScript = true;
            line.Info.ReadOnly = line.Info.StoredReadOnly = true;
            line.Info.ScriptId = 1;
        }
    }
    list.SetLines(std::move(lines));
    // The frame was made without a host, so these controls are enabled here by hand.
    editor.CheckBoxTextReadOnly->setEnabled(true);
    editor.MemoScript->setEnabled(true);
    editor.DBLookupComboBoxLanguage->setEnabled(true);
    // Comes after SetLines, since it needs the new lines to have a current script to show.
    list.ShowCurrentScript();
}

// Fills the class, service and connection scripts whichever tab is asked for, and selects the tab
// only at the end. The tabs are 0 for classes, 1 for services, 2 for the connection and 3 for
// properties.
orvtest::TourWindow OleDB(int tab) {
    auto kept = std::make_shared<DemoConfig>();
    AddTypeProperty(*kept);
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(QStringLiteral("OleDB"));
    panel->resize(760, 620);
    auto* frame = qobject_cast<TCompTypeFRM*>(
        GetDetailFrame({panel.get(), kept->config, TConfigDM::kCompType, panel.get(), nullptr}));
    frame->LoadDetail(1);
    ShowLines(*frame->ClassList, *frame->ClassScript, {QStringLiteral("CUSTOMERS"), QStringLiteral("ORDERS")},
              QStringLiteral("Function OnBeforeInsert(obj)\r\n    obj.CITY = UCase(obj.CITY)\r\nEnd Function\r\n"));
    ShowLines(*frame->ServiceList, *frame->ServiceScript, {QStringLiteral("ARCHIVE_ORDERS")},
              QStringLiteral("Sub OnBeforeCall(service)\r\nEnd Sub\r\n"));
    // There is no list to go through here, so the text is loaded straight into the editor.
    frame->ConnectionScript->LoadScript(true, orvado::Value(0), QStringLiteral("Sub OnConnect(connection)\r\nEnd Sub\r\n"),
                                        QStringLiteral("OLEDB.SCRIPT_CONNECT"), 2);
    frame->PageControl->setCurrentIndex(tab);
    return orvtest::TourWindow(std::move(panel), kept);
}

}  // namespace

ORV_TOUR_WINDOW_STATE(TCompTypeFRM, ClassScripts) { return OleDB(0); }
ORV_TOUR_WINDOW_STATE(TCompTypeFRM, ServiceScripts) { return OleDB(1); }
ORV_TOUR_WINDOW_STATE(TCompTypeFRM, ConnectionScripts) { return OleDB(2); }
ORV_TOUR_WINDOW_STATE(TCompTypeFRM, Properties) { return OleDB(3); }
