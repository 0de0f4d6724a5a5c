/*
 * Builds the find dialog for one grid and turns its controls into a search whose hits are shown
 * one at a time. Request reads the controls, Search builds a statement from them and starts
 * search_, and ShowNext asks search_ for the next hit. Both buttons go through these steps, and
 * database errors end in a message here instead of leaving the slots. One dialog is tracked at a
 * time through a guarded pointer that OpenFind sets.
 */
#include "DLGFind.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "UNTErrorText.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kRecordNotFound = 2009;

// Indexed by the numeric value of JobLogGrid, as are the check boxes and lists, so the order here
// must follow that enum.
constexpr const char* kGroupCaptions[3] = {"&Jobs", "Job &Actions", "&Transactions"};

// The QPointer turns null by itself when the dialog is deleted on closing, so Current never
// returns a dangling pointer.
QPointer<TFindDLG>& OpenDialog() {
    static QPointer<TFindDLG> dialog;
    return dialog;
}

}  // namespace

// The base class reads context.parent before the context is moved from. search_ is built from
// context_, not from the emptied parameter, which relies on context_ being declared before
// search_.
TFindDLG::TFindDLG(JobLogGrid grid, TFindContext context)
    : QDialog(context.parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      grid_(grid),
      context_(std::move(context)),
      search_(context_.connection, context_.locator) {
    setObjectName(QStringLiteral("FindDLG"));
    setWindowTitle(QStringLiteral("Find"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    auto* groups = new QGridLayout;
    auto* searchOn = new QLabel(QStringLiteral("Search on Checked Fields:"), this);
    groups->addWidget(searchOn, 0, 0, 1, 3);
    for (int g = 0; g < 3; ++g) {
        const bool own = g == static_cast<int>(grid_);
        CheckBoxGroups[g] = new QCheckBox(QString::fromLatin1(kGroupCaptions[g]), this);
        CheckBoxGroups[g]->setObjectName(QStringLiteral("CheckBoxGroup%1").arg(g));
        CheckBoxGroups[g]->setChecked(own);
        CheckBoxGroups[g]->setEnabled(own);
        CheckListGroups[g] = new QListWidget(this);
        CheckListGroups[g]->setObjectName(QStringLiteral("CheckListGroup%1").arg(g));
        // Goes through all the fields for each group and keeps those that belong to its grid, so a
        // new field lands in the right list by its FindFieldGrid alone.
        for (int f = 0; f < kFindFieldCount; ++f) {
            const auto field = static_cast<TFindField>(f);
            if (static_cast<int>(FindFieldGrid(field)) != g) {
                continue;
            }
            auto* item = new QListWidgetItem(QString::fromLatin1(FindFieldCaption(field)), CheckListGroups[g]);
            // The field's number travels with the item, since its row in the list says nothing
            // about its place in TFindField.
            item->setData(Qt::UserRole, f);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(own ? Qt::Checked : Qt::Unchecked);
        }
        CheckListGroups[g]->setEnabled(own);
        // Room for the longest list, four fields, with a little air below the last.
        CheckListGroups[g]->setFixedHeight(CheckListGroups[g]->sizeHintForRow(0) * 4 + 2 * CheckListGroups[g]->frameWidth() + 6);
        CheckListGroups[g]->setMinimumWidth(CheckListGroups[g]->sizeHintForColumn(0) + 24);
        // The group of the grid always takes part.
        connect(CheckBoxGroups[g], &QCheckBox::toggled, this, [box = CheckBoxGroups[g]](bool checked) {
            // Checking the box again emits toggled once more, now with true, so the handler stops
            // after one extra call.
            if (!checked) {
                box->setChecked(true);
            }
        });
        groups->addWidget(CheckBoxGroups[g], 1, g);
        groups->addWidget(CheckListGroups[g], 2, g);
    }

    auto* textLabel = new QLabel(QStringLiteral("Te&xt to Find:"), this);
    EditTextToFind = new QLineEdit(this);
    EditTextToFind->setObjectName(QStringLiteral("EditTextToFind"));
    textLabel->setBuddy(EditTextToFind);
    CheckBoxWholeWords = new QCheckBox(QStringLiteral("&Whole Words"), this);
    CheckBoxWholeWords->setObjectName(QStringLiteral("CheckBoxWholeWords"));
    CheckBoxCaseSensitive = new QCheckBox(QStringLiteral("&Case Sensitive"), this);
    CheckBoxCaseSensitive->setObjectName(QStringLiteral("CheckBoxCaseSensitive"));
    if (grid_ == JobLogGrid::Transaction) {
        CheckBoxCaseSensitive->setChecked(true);
        CheckBoxCaseSensitive->setEnabled(false);
    }

    auto* buttons = new QDialogButtonBox(this);
    // The action role keeps the dialog open: the button box emits neither accepted nor rejected
    // for it, and the clicks are connected one by one.
    ButtonFind = buttons->addButton(QStringLiteral("&Find"), QDialogButtonBox::ActionRole);
    ButtonFind->setObjectName(QStringLiteral("ButtonFind"));
    ButtonFindNext = buttons->addButton(QStringLiteral("Find &Next"), QDialogButtonBox::ActionRole);
    ButtonFindNext->setObjectName(QStringLiteral("ButtonFindNext"));
    ButtonCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonFind->setDefault(true);
    connect(ButtonFind, &QPushButton::clicked, this, &TFindDLG::FindClick);
    connect(ButtonFindNext, &QPushButton::clicked, this, &TFindDLG::FindNextClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFindDLG::reject);

    auto* textRow = new QHBoxLayout;
    textRow->addWidget(textLabel);
    textRow->addWidget(EditTextToFind, 1);
    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(CheckBoxWholeWords);
    optionsRow->addWidget(CheckBoxCaseSensitive);
    optionsRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(textRow);
    layout->addLayout(optionsRow);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    EditTextToFind->setFocus();
}

TFindDLG::~TFindDLG() = default;

TFindDLG* TFindDLG::Current() { return OpenDialog().data(); }

TFindRequest TFindDLG::Request() const {
    TFindRequest request;
    request.grid = grid_;
    const int g = static_cast<int>(grid_);
    if (CheckBoxGroups[g]->isChecked()) {
        for (int i = 0; i < CheckListGroups[g]->count(); ++i) {
            const QListWidgetItem* item = CheckListGroups[g]->item(i);
            if (item->checkState() == Qt::Checked) {
                request.fields.push_back(static_cast<TFindField>(item->data(Qt::UserRole).toInt()));
            }
        }
    }
    request.text = EditTextToFind->text().toStdU16String();
    request.wholeWords = CheckBoxWholeWords->isChecked();
    request.caseSensitive = CheckBoxCaseSensitive->isChecked();
    // Asked for at each search, so a grid sorted anew since the dialog opened is searched in its
    // present order. Without a callback the request keeps its default sort.
    if (context_.sortOf) {
        request.sort = context_.sortOf(grid_);
    }
    return request;
}

bool TFindDLG::Search() {
    // The previous search is dropped before the new statement is built, so it is gone even when
    // this one returns false.
    search_.Drop();
    const std::optional<TFindStatement> statement = BuildFindStatement(ORVManagerDialect(context_.kind), Request());
    if (!statement) {
        return false;
    }
    // Only a refusal gets a message here; having no statement to run returns false silently.
    try {
        search_.Start(*statement);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
        return false;
    }
    return true;
}

void TFindDLG::ShowNext() {
    bool shown = false;
    try {
        shown = search_.Next();
    } catch (const std::exception& e) {
        // Returns at once so that an error is not followed by the message that no record was
        // found.
        UserPrompt::error(ReportedErrorText(e));
        return;
    }
    if (!shown) {
        UserPrompt::information(GetLanguageString(kRecordNotFound));
    }
}

void TFindDLG::FindClick() {
    if (Search()) {
        ShowNext();
    }
}

// While there is a result, the controls are not read again: a changed text or field takes effect
// only with the next new search.
void TFindDLG::FindNextClick() {
    if (!search_.HasResult()) {
        Search();
    }
    ShowNext();
}

// The dialog frees itself when closed, so the caller must not keep or delete the returned pointer.
// The old dialog may be destroyed only later, which does no harm since the guarded pointer already
// refers to the new one.
TFindDLG* OpenFind(JobLogGrid grid, const TFindContext& context) {
    if (TFindDLG* open = OpenDialog().data()) {
        open->close();
    }
    auto* dialog = new TFindDLG(grid, context);
    OpenDialog() = dialog;
    dialog->show();
    return dialog;
}
