/*
 * Edits the properties of a component type, an instance, or a couple of either, as the frame's
 * kind decides. For the instance kinds LoadDetail reads the properties of the type or type couple
 * first and then the overrides of the instance or couple itself. The edits live in the embedded
 * Properties frame, so IsModified and SaveDetail look at its Modified flag before turning to the
 * base. A save checks the values, asks the user, writes them and refreshes the list; any answer
 * but Yes discards the edits.
 */
#include "FRMAllProperties.h"

#include <QVBoxLayout>

#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DataSource.h"
#include "FRMPropertieMaster.h"
#include "SqlStatement.h"
#include "UserPrompt.h"

namespace {

constexpr int kTypeProperties = 16;
constexpr int kInstanceProperties = 17;
constexpr int kTypeCoupleProperties = 18;
constexpr int kInstanceCoupleProperties = 19;

// The first column of the first row, null without rows.
orvado::Value First(orvado::Connection connection, const std::u16string& sql, int64_t id) {
    // The SQL must name its one parameter :ID, as in Pair below.
    SqlStatement statement(connection, sql);
    statement.setParam(u"ID", id);
    orvado::Recordset rows = statement.open();
    return rows.Eof() ? orvado::Value::Null() : rows[0].GetValue();
}

QString Q(const orvado::Value& value) {
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

// A couple's name: the two names of the query's first row, joined as the tree shows them.
QString Pair(orvado::Connection connection, const std::u16string& sql, int64_t id) {
    SqlStatement statement(connection, sql);
    statement.setParam(u"ID", id);
    orvado::Recordset rows = statement.open();
    // Names A and B give "A - B". A missing couple gives an empty text and not a lone dash, while
    // a null name leaves only its own side empty.
    return rows.Eof() ? QString() : Q(rows[0].GetValue()) + QStringLiteral(" - ") + Q(rows[1].GetValue());
}

}  // namespace

TAllPropertiesFRM::TAllPropertiesFRM(QWidget* owner, TConfigDM& config, int kind, QWidget* panel, TDetailHost* host)
    : TDetailMasterFRM(owner, config, kind, panel, host),
      PanelProperties(new QWidget(this)),
      Properties(nullptr),
      DSDetail(new DataSource(config.QRYAllProperties, this)),
      DSInstance(new DataSource(kind == kInstanceCoupleProperties ? config.QRYCompInstCouple : config.QRYCompInst, this)) {
    setObjectName(QStringLiteral("AllPropertiesFRM"));
    PanelProperties->setObjectName(QStringLiteral("PanelProperties"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PanelProperties);
    new QVBoxLayout(PanelProperties);
    PanelProperties->layout()->setContentsMargins(0, 0, 0, 0);
    Properties = new TPropertieMasterFRM(this, PanelProperties, config);
    Properties->show();
    // These are the two kinds for which LoadDetail also reads overrides.
    if (kind == kInstanceProperties || kind == kInstanceCoupleProperties) {
        Properties->SetChildMode(true);
    }
    Properties->OnModified = [this] {
        if (Config().UpdateToolState) {
            Config().UpdateToolState(true);
        }
    };
    // Has to follow the creation of Properties, which BindDataSources dereferences.
    BindDataSources(config);
    FormCreate();
}

void TAllPropertiesFRM::BindDataSources(TConfigDM& /*config*/) {
    Properties->SetDetailSource(DSDetail);
}

QString TAllPropertiesFRM::OwnerName(int64_t key) {
    orvado::Connection connection = Config().Connection();
    switch (Kind()) {
        case kTypeProperties:
            return Q(First(connection, u"SELECT NAME FROM ORV_COMPTYPE WHERE COMPTYPEID = :ID", key));
        case kInstanceProperties:
            return Q(First(connection, u"SELECT NAME FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = :ID", key));
        case kTypeCoupleProperties:
            return Pair(connection,
                        u"SELECT T1.NAME, T2.NAME FROM ORV_COMPTYPECOUPLE C JOIN ORV_COMPTYPE T1 ON T1.COMPTYPEID = "
                        u"C.COMPTYPE1ID JOIN ORV_COMPTYPE T2 ON T2.COMPTYPEID = C.COMPTYPE2ID WHERE C.COMPTYPECOUPLEID = :ID",
                        key);
        // Stands for the instance couple: LoadDetail returns before asking for a name when the
        // kind is none of the four.
        default:
            return Pair(connection,
                        u"SELECT I1.NAME, I2.NAME FROM ORV_COMPINSTCOUPLE C JOIN ORV_COMPINSTANCE I1 ON I1.COMPINSTANCEID "
                        u"= C.COMPINSTANCE1ID JOIN ORV_COMPINSTANCE I2 ON I2.COMPINSTANCEID = C.COMPINSTANCE2ID WHERE "
                        u"C.COMPINSTCOUPLEID = :ID",
                        key);
    }
}

void TAllPropertiesFRM::LoadDetail(int64_t key) {
    TDetailMasterFRM::LoadDetail(key);
    // With -1 there is no stored object whose properties could be read.
    if (key == -1) {
        return;
    }
    orvado::Connection connection = Config().Connection();
    switch (Kind()) {
        case kTypeProperties:
            Properties->LoadProperties(u"ORV_COMPTYPE", key);
            break;
        case kInstanceProperties: {
            // The properties are defined at the type, so its id is looked up first. Instance 12 of
            // type 3 loads ORV_COMPTYPE 3 and then the overrides of ORV_COMPINSTANCE 12.
            const orvado::Value type =
                First(connection, u"SELECT COMPTYPEID FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = :ID", key);
            // Without an instance row or a type the load runs with id 0.
            Properties->LoadProperties(u"ORV_COMPTYPE", type.IsNull() ? 0 : type.AsInt());
            Properties->LoadOverrides(u"ORV_COMPINSTANCE", key);
            break;
        }
        case kTypeCoupleProperties:
            Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", key);
            break;
        case kInstanceCoupleProperties: {
            // Same two steps as for an instance, with the type couple in the place of the type.
            const orvado::Value couple =
                First(connection, u"SELECT COMPTYPECOUPLEID FROM ORV_COMPINSTCOUPLE WHERE COMPINSTCOUPLEID = :ID", key);
            Properties->LoadProperties(u"ORV_COMPTYPECOUPLE", couple.IsNull() ? 0 : couple.AsInt());
            Properties->LoadOverrides(u"ORV_COMPINSTCOUPLE", key);
            break;
        }
        default:
            // Leaves before OfferSealing, so an unknown kind neither loads nor offers anything.
            return;
    }
    Properties->OfferSealing(OwnerName(key));
}

bool TAllPropertiesFRM::IsModified() const {
    return Properties->Modified || TDetailMasterFRM::IsModified();
}

bool TAllPropertiesFRM::SaveDetail() {
    // Without changed property lines there is nothing to ask, and the base does the whole save.
    if (!Properties->Modified) {
        return TDetailMasterFRM::SaveDetail();
    }
    // Checked before the question, so the user is not asked to confirm values that cannot be
    // written. On false the edits stay in the frame.
    if (!Properties->CheckProperties()) {
        return false;
    }
    TConfirmPropertyChangedDLG ask(this);
    if (UserPrompt::runModal(ask) != TQuestionDLG::Yes) {
        CancelDetail();
        // Declining counts as done: the edits are gone, so the caller may go on as after a save.
        // False is kept for a failed check or write.
        return true;
    }
    // A failed write returns before the list's edit is cancelled, so the frame still counts as
    // being edited.
    if (!Properties->SaveProperties()) {
        return false;
    }
    // The list of all properties changed nothing itself: its edit only stood for the lines'.
    if (Dataset* detail = DSDetail->dataset(); detail != nullptr && detail->state() != DatasetState::Browse) {
        detail->cancel();
    }
    if (Config().QRYAllProperties.isOpen()) {
        // Comes after the cancel, so the refresh does not meet an open edit on the same dataset.
        Config().QRYAllProperties.refresh();
    }
    return true;
}

void TAllPropertiesFRM::CancelDetail() {
    TDetailMasterFRM::CancelDetail();
    // The property lines are not part of the dataset, so reading them again is what drops their
    // edits.
    LoadDetail(GetKey());
    // Done last, so that an edit state still left on the list after the reload ends here.
    if (Dataset* detail = DSDetail->dataset(); detail != nullptr && detail->state() != DatasetState::Browse) {
        detail->cancel();
    }
}
