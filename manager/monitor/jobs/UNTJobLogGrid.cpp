/*
 * Builds and paints the job monitor's widgets by hand. A grid panel creates its own model, view
 * and delegate and lays them out under a shaded title bar. When a cell is painted, the delegate
 * asks the model first for the column's field name and then, for picture fields only, for the raw
 * code, which it turns into a small drawn pixmap. The details pane stands apart from the panels:
 * callers push texts into it by page number and field label. The pages are told apart only by the
 * order in which the constructor adds them, so that order has to agree with the page constants.
 */
#include "UNTJobLogGrid.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A letter on a round badge (statuses, categories) or on a square tag (transaction types).
QPixmap Marked(QColor fill, QChar letter, bool round) {
    // Coordinates ending in .5 put the one-pixel outline on pixel centres, so that antialiasing
    // does not smear it over two rows of pixels.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(fill.darker(150));
    painter.setBrush(fill);
    if (round) {
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    } else {
        painter.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    }
    QFont font = painter.font();
    // The tag is 11 pixels high where the badge is 13, so its letter is a pixel smaller.
    font.setPixelSize(round ? 10 : 9);
    font.setBold(true);
    painter.setFont(font);
    // HSL lightness, the mean of the strongest and the weakest channel, picks the letter's colour.
    // The warning fill f0 c0 20 gives (240 + 32) / 2 = 136, which is not above 150, so its sign is
    // drawn in white.
    painter.setPen(fill.lightness() > 150 ? Qt::black : Qt::white);
    painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString(letter));
    return pixmap;
}

QPixmap Badge(QColor fill, QChar letter) { return Marked(fill, letter, true); }
QPixmap Tag(QColor fill, QChar letter) { return Marked(fill, letter, false); }

// Turns what the model returns for ValueRole back into an integer code. An invalid or null
// variant, which is also what a row not yet read gives, and a text that is no number both end as
// nullopt, so the delegate draws no picture for them.
std::optional<orvado::Value> ValueOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? std::optional<orvado::Value>(orvado::Value(static_cast<int64_t>(number))) : std::nullopt;
}

// The parent owns the button. The object name is the handle by which style sheets and findChild
// reach it, and the hint serves both the tooltip and the status bar.
QToolButton* TitleButton(QWidget* parent, const QString& name, const QString& hint, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setStatusTip(hint);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    return button;
}

}  // namespace

// The picture is drawn anew on each call and nothing is cached; the delegate calls this for each
// picture cell it paints.
QPixmap JobLogPixmap(JobLogPicture picture) {
    switch (picture) {
        case JobLogPicture::Done:
            return Badge(QColor(0x3c, 0xa0, 0x3c), u'\u2713');
        case JobLogPicture::Information:
            return Badge(QColor(0x30, 0x70, 0xd0), u'i');
        case JobLogPicture::Warning:
            return Badge(QColor(0xf0, 0xc0, 0x20), u'!');
        case JobLogPicture::Error:
            return Badge(QColor(0xd8, 0x30, 0x30), u'x');
        case JobLogPicture::FatalError:
            return Badge(QColor(0x70, 0x10, 0x10), u'X');
        case JobLogPicture::Functional:
            return Badge(QColor(0x90, 0x60, 0xc0), u'F');
        case JobLogPicture::Technical:
            return Badge(QColor(0x60, 0x60, 0x60), u'T');
        case JobLogPicture::Delete:
            return Tag(QColor(0xc0, 0x40, 0x40), u'D');
        case JobLogPicture::Insert:
            return Tag(QColor(0x40, 0x90, 0x40), u'I');
        case JobLogPicture::Update:
            return Tag(QColor(0x40, 0x70, 0xb0), u'U');
        case JobLogPicture::Unknown:
            return Tag(QColor(0x90, 0x90, 0x90), u'?');
        case JobLogPicture::None:
            // Leaves the switch for the transparent pixmap below, so callers get a 16 by 16
            // picture in this case too and need no check for a null pixmap.
            break;
    }
    QPixmap none(16, 16);
    none.fill(Qt::transparent);
    return none;
}

QPixmap MonitorToolPixmap(MonitorTool tool) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x40, 0x40, 0x40), paper(Qt::white), title(0x30, 0x70, 0xd0), line(0x70, 0x70, 0x70);
    // A little window: white, outlined, a blue title band; its panes' lines follow in grey.
    const auto window = [&]() {
        // The frame runs from 1.5 to 14.5 and the title band covers y 2 to 5, which is why the
        // pane lines of the views start at y 5. The lambda leaves the grey pen set for those
        // lines, so it has to be called before they are drawn.
        painter.setPen(QPen(outline, 1));
        painter.setBrush(paper);
        painter.drawRect(QRectF(1.5, 1.5, 13, 13));
        painter.fillRect(QRectF(2, 2, 12, 3), title);
        painter.setPen(QPen(line, 1));
    };
    switch (tool) {
        case MonitorTool::VerticalView:
            window();
            // One line across at y 9.5 with two short ones above it: three panes side by side over
            // one wide pane.
            painter.drawLine(QPointF(2, 9.5), QPointF(14, 9.5));
            painter.drawLine(QPointF(5.5, 5), QPointF(5.5, 9));
            painter.drawLine(QPointF(9.5, 5), QPointF(9.5, 9));
            break;
        case MonitorTool::HorizontalView:
            window();
            // The same idea turned round: the upright line at x 9.5 splits off the right pane, and
            // two lines cut the left side into three bands.
            painter.drawLine(QPointF(9.5, 5), QPointF(9.5, 14));
            painter.drawLine(QPointF(2, 7.5), QPointF(9, 7.5));
            painter.drawLine(QPointF(2, 10.5), QPointF(9, 10.5));
            break;
        case MonitorTool::CombinedView:
            window();
            painter.drawLine(QPointF(2, 8.5), QPointF(14, 8.5));
            painter.drawLine(QPointF(2, 11.5), QPointF(14, 11.5));
            // The blue fill covers y 9 to 11, between the lines at 8.5 and 11.5, so it hides
            // neither of them.
            painter.fillRect(QRectF(2, 9, 12, 2), QColor(0x90, 0xb8, 0xe8));
            break;
        case MonitorTool::AutoRefresh:
            // A clock.
            painter.setPen(QPen(outline, 1));
            painter.setBrush(paper);
            painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
            painter.setPen(QPen(title, 1.5));
            // Both hands start at the centre of the face, (8, 8): one points straight up, the
            // other to the lower right.
            painter.drawLine(QPointF(8, 8), QPointF(8, 4));
            painter.drawLine(QPointF(8, 8), QPointF(11, 10));
            break;
        case MonitorTool::Execute: {
            painter.setPen(QPen(QColor(0x1e, 0x60, 0x1e), 1));
            painter.setBrush(QColor(0x3c, 0xa0, 0x3c));
            const QPointF triangle[] = {{3.5, 2.5}, {13.5, 8}, {3.5, 13.5}};
            painter.drawPolygon(triangle, 3);
            break;
        }
        case MonitorTool::Stop:
            painter.setPen(QPen(QColor(0x70, 0x10, 0x10), 1));
            painter.setBrush(QColor(0xd8, 0x30, 0x30));
            painter.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1, 1);
            break;
        case MonitorTool::HideGrid:
            painter.setPen(QPen(outline, 1));
            painter.setBrush(paper);
            painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
            painter.setPen(QPen(outline, 1.5));
            painter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
            painter.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
            break;
    }
    return pixmap;
}

// Draws picture fields itself and leaves other cells to the base class. The field name comes from
// the model through FieldRole, which is answered even for rows that are not loaded, so the choice
// does not depend on the data.
void TJobLogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const std::u16string field = index.data(TJobLogModel::FieldRole).toString().toStdU16String();
    if (!IsPictureField(field)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // initStyleOption has just filled in the display text. It is removed here, and the style is
    // called directly, because the base paint would run initStyleOption again and bring the text
    // back beside the picture.
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) {
        // The style still draws the background, the selection and the focus frame, so a picture
        // cell looks selected like its neighbours.
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }
    // Asking for ValueRole on a row that is not loaded also makes the model schedule its read; the
    // cell stays without a picture until dataChanged repaints it.
    const std::optional<orvado::Value> value = ValueOf(index.data(TJobLogModel::ValueRole));
    if (!value) {
        return;
    }
    const JobLogPicture picture = PictureOf(field, *value);
    if (picture == JobLogPicture::None) {
        return;
    }
    const QPixmap pixmap = JobLogPixmap(picture);
    const QRect area = option.rect;
    // Centres the 16-pixel picture: in a cell at x 100 that is 40 wide it starts at 100 + (40 -
    // 16) / 2 = 112.
    painter->drawPixmap(area.x() + (area.width() - 16) / 2, area.y() + (area.height() - 16) / 2, pixmap);
}

// The child widgets and the model get a parent within the panel, so Qt deletes them along with it.
// The members are plain pointers for outside use and must not be deleted by callers.
TJobLogGridPanel::TJobLogGridPanel(JobLogGrid grid, const QString& title, TJobLogReader& reader,
                                   RepositoryOpener opener, QWidget* parent)
    : QWidget(parent) {
    // Both tables are indexed by the number of the enum value, so their entries have to stay in
    // the order of JobLogGrid. The short name is also the tail of the object names set below, such
    // as "DBGridJob" or "btnFindTX".
    static const std::array<const char*, 3> names{"Job", "JobAction", "TX"};
    static const std::array<const char*, 3> deleteHints{"Delete Current Job", "Delete Current Job Action",
                                                        "Delete Current Transaction"};
    const QString name = QString::fromLatin1(names[static_cast<size_t>(grid)]);
    setObjectName(QStringLiteral("Panel") + name);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("TitleBar") + name);
    // A plain QWidget does not paint its palette's background by itself; without this the darker
    // shade set below would not show.
    titleBar->setAutoFillBackground(true);
    QPalette shade = titleBar->palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(108));
    titleBar->setPalette(shade);
    auto* bar = new QHBoxLayout(titleBar);
    bar->setContentsMargins(6, 1, 2, 1);
    bar->setSpacing(1);
    Title = new QLabel(title, titleBar);
    Title->setObjectName(QStringLiteral("Title") + name);
    QFont bold = Title->font();
    bold.setBold(true);
    Title->setFont(bold);
    // The stretch of 1 gives the title the spare width and so pushes the buttons to the right
    // edge.
    bar->addWidget(Title, 1);
    DeleteButton = TitleButton(titleBar, QStringLiteral("btnDelete") + name,
                               QString::fromLatin1(deleteHints[static_cast<size_t>(grid)]),
                               style()->standardIcon(QStyle::SP_TrashIcon));
    FindButton = TitleButton(titleBar, QStringLiteral("btnFind") + name, QStringLiteral("Find"),
                             style()->standardIcon(QStyle::SP_FileDialogContentsView));
    ColSelButton = TitleButton(titleBar, QStringLiteral("btnColSel") + name, QStringLiteral("Column Selector"),
                               style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    bar->addWidget(DeleteButton);
    bar->addWidget(FindButton);
    bar->addWidget(ColSelButton);
    // The transaction panel gets no hide button and its HideButton stays null, so code that
    // handles the panels alike has to test the pointer.
    if (grid != JobLogGrid::Transaction) {
        HideButton = TitleButton(titleBar,
                                 QStringLiteral("btnHide") + name,
                                 grid == JobLogGrid::Job ? QStringLiteral("Hide Job Grid")
                                                         : QStringLiteral("Hide Job Action Grid"),
                                 QIcon(MonitorToolPixmap(MonitorTool::HideGrid)));
        bar->addWidget(HideButton);
    }

    Model = new TJobLogModel(grid, reader, std::move(opener), this);
    View = new QTableView(this);
    View->setObjectName(QStringLiteral("DBGrid") + name);
    View->setModel(Model);
    // A view does not take ownership of its delegate; making the view its parent is what gets it
    // deleted.
    View->setItemDelegate(new TJobLogDelegate(View));
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->setWordWrap(false);
    // Tab moves on to the next control instead of walking through the cells.
    View->setTabKeyNavigation(false);
    View->setShowGrid(true);
    // Rows have one fixed height taken from the font. With word wrap off no row has to be measured
    // by its content, which matters because asking for a cell's content makes the model read its
    // page.
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 6);
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setFixedWidth(12);
    View->horizontalHeader()->setSectionsClickable(true);
    View->horizontalHeader()->setHighlightSections(false);
    View->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The right-click menu consists of the actions that have been added to the view.
    View->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addWidget(View, 1);
}

// The pages have to be added in the order of kJobPage, kJobActionPage and kTransactionPage,
// because AddPage takes the next free index for each.
TJobLogDetails::TJobLogDetails(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("DetailsPages"));
    AddPage(QStringLiteral("Job"),
            {QStringLiteral("Profile Name"), QStringLiteral("Start Date"), QStringLiteral("End Date"),
             QStringLiteral("Status"), QStringLiteral("Execution Status")});
    AddPage(QStringLiteral("JobAction"),
            {QStringLiteral("Profile Name"), QStringLiteral("Start Date"), QStringLiteral("End Date"),
             QStringLiteral("Status"), QStringLiteral("Target"), QStringLiteral("Source")});
    AddPage(QStringLiteral("Transaction"),
            {QStringLiteral("Profile Name"), QStringLiteral("Source"), QStringLiteral("Target"), QStringLiteral("Date"),
             QStringLiteral("Type"), QStringLiteral("Status"), QStringLiteral("Source Record"),
             QStringLiteral("Target Record")});
}

// Builds one page and records its widgets under the label texts, which then serve as the keys for
// SetText and Text.
void TJobLogDetails::AddPage(const QString& name, const QStringList& fields) {
    // count() is the index that addWidget gives the page at the end, so slot and page index agree
    // only if this is read before that call. The array has three slots; another page needs a
    // larger one.
    Page& page = pages_[static_cast<size_t>(count())];
    page.splitter = new QSplitter(Qt::Vertical, this);
    page.splitter->setObjectName(QStringLiteral("DetailSplitter") + name);
    // Keeps the user from dragging the fields or the note down to nothing.
    page.splitter->setChildrenCollapsible(false);
    auto* form = new QWidget(page.splitter);
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const QString& field : fields) {
        auto* edit = new QLineEdit(form);
        // The field is copied first because remove changes the string it is called on, and the
        // original is still needed as label and key. "Profile Name" on the job page gives
        // "EditJobProfileName".
        edit->setObjectName(QStringLiteral("Edit") + name + QString(field).remove(u' '));
        edit->setReadOnly(true);
        // The page changes with the focused grid: its fields are left out of the Tab walk.
        edit->setFocusPolicy(Qt::ClickFocus);
        layout->addRow(field + QStringLiteral(":"), edit);
        page.fields[field] = edit;
    }
    auto* noteBox = new QWidget(page.splitter);
    auto* noteLayout = new QVBoxLayout(noteBox);
    noteLayout->setContentsMargins(6, 0, 6, 6);
    noteLayout->addWidget(new QLabel(QStringLiteral("Note:"), noteBox));
    page.note = new QPlainTextEdit(noteBox);
    page.note->setObjectName(QStringLiteral("Note") + name);
    page.note->setReadOnly(true);
    page.note->setFocusPolicy(Qt::ClickFocus);
    noteLayout->addWidget(page.note, 1);
    // The form goes in first and the note second, which fixes their order on the splitter.
    page.splitter->addWidget(form);
    page.splitter->addWidget(noteBox);
    addWidget(page.splitter);
}

// The page index is not checked and must be one of the page constants. A name that the page does
// not have is ignored without notice, so a renamed label also needs its callers changed.
void TJobLogDetails::SetText(int page, const QString& field, const QString& text) {
    Page& p = pages_[static_cast<size_t>(page)];
    if (field.isEmpty() || field == QStringLiteral("Note")) {
        p.note->setPlainText(text);
    } else if (auto it = p.fields.find(field); it != p.fields.end()) {
        it->second->setText(text);
        // After setText the cursor stands at the end, and a long text would show its tail; moving
        // it to 0 shows the beginning.
        it->second->setCursorPosition(0);
    }
}

// The counterpart of SetText with the same names. An unknown field gives an empty string, just as
// an empty field does.
QString TJobLogDetails::Text(int page, const QString& field) const {
    const Page& p = pages_[static_cast<size_t>(page)];
    if (field.isEmpty() || field == QStringLiteral("Note")) {
        return p.note->toPlainText();
    }
    const auto it = p.fields.find(field);
    return it == p.fields.end() ? QString() : it->second->text();
}

// Empties the texts of one page only; its widgets and the other pages stay as they are.
void TJobLogDetails::Clear(int page) {
    Page& p = pages_[static_cast<size_t>(page)];
    for (auto& [name, edit] : p.fields) {
        edit->clear();
    }
    p.note->clear();
}
