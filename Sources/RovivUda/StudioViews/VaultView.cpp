/*
 * Builds the vault screen (header band, filter bar, list of rows) and ties it to the model. Nodes
 * run one way: from state_ into rows_, which applies the text and status filter, and from there to
 * the delegate that paints them. Typing and chip clicks pass through the setters to refilter(),
 * which starts the list at its top, while a change of nodes passes through nodesChanged(), which
 * keeps the scroll position. Clicks on a row's buttons come back as delegate signals. build()
 * makes the widgets and connections first and loads the nodes last.
 */
#include "StudioViews/VaultView.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/Clock.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioViews/RememberMemorySheet.hpp"
#include "StudioViews/SupersedeMemorySheet.hpp"
#include "StudioViews/VaultListModel.hpp"
#include "StudioViews/VaultRowDelegate.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {

// The clock is handed to the row delegate, which keeps a reference to it, so a clock given to the
// other constructor has to outlive the view.
VaultView::VaultView(DedozIvoZedar& state, QWidget* parent) : VaultView(state, Clock::system(), parent) {}

VaultView::VaultView(DedozIvoZedar& state, const Clock& clock, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("screen-vault"));
    supersede_ = new SupersedeSheetHost(this);
    // The host gets a way to build the form, not a form: the target is known only once a row's
    // supersede button is clicked. It is set before build(), whose connections call setTarget().
    supersede_->setSheetBuilder(
        [this](const SupersedeTargetBox& target, QWidget* host) { return makeSupersedeSheet(state_, target, host); });
    build(clock);
}

VaultView::~VaultView() {
    // The delegate paints from the rows; the list goes first.
    delete list_;
}

void VaultView::build(const Clock& clock) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(Spacing::kFlush);
    root->setSpacing(Spacing::kNone);

    auto* copy = makeVozudodButton(QStringLiteral("Copy AGENTS.md"), {VozudodButtonStyle::Variant::ghost, true});
    copy->setObjectName(QStringLiteral("vault-copy-agents"));
    // Shares its call with the export button below; the flag is the one difference between them.
    connect(copy, &QAbstractButton::clicked, this, [this] { state_.exportAgentsMd(false); });
    auto* exportButton = makeVozudodButton(QStringLiteral("Export AGENTS.md"),
                                           {VozudodButtonStyle::Variant::secondary, true});
    exportButton->setObjectName(QStringLiteral("vault-export-agents"));
    connect(exportButton, &QAbstractButton::clicked, this, [this] { state_.exportAgentsMd(true); });
    auto* remember = makeVozudodButton(QStringLiteral("+ Remember"), {VozudodButtonStyle::Variant::solidAccent, true});
    remember->setObjectName(QStringLiteral("vault-remember"));
    connect(remember, &QAbstractButton::clicked, this, [this] { setShowRememberSheet(true); });
    root->addWidget(screenHeaderBand(
        QStringLiteral("Memory Vault"),
        QStringLiteral("Auditable decisions, architectural notes, and supersession history protected by Secret Guard"),
        {copy, exportButton, remember}));

    root->addWidget(buildFilterBar());
    root->addWidget(new VozudodDivider(false));

    rows_ = new VaultListModel(this);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("vault-list"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With the bar permanently there, the viewport keeps its width when a filter makes the list
    // shorter than the screen, so the rows do not shift sideways.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row has the same height: the list never measures its thousands of rows.
    list_->setUniformItemSizes(true);
    // Neither the list nor its viewport fills its ground, so the paper painted by paintEvent()
    // shows between and below the rows.
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setModel(rows_);
    delegate_ = new VaultRowDelegate(state_, clock, *rows_, list_);
    list_->setItemDelegate(delegate_);
    // Scrolling is per pixel here, so one step of the bar is 24 pixels and not a whole row.
    list_->verticalScrollBar()->setSingleStep(24);
    root->addWidget(list_, 1);

    connect(delegate_, &VaultRowDelegate::graphRequested, this,
            [this](const std::string& id) { state_.focusNode(id); });
    connect(delegate_, &VaultRowDelegate::supersedeRequested, this,
            [this](const MemoryNode& node) { supersede_->setTarget(SupersedeTargetBox{node}); });
    // The count label has no other writer. It follows the model's reset, whether a filter or new
    // nodes caused it.
    connect(rows_, &QAbstractItemModel::modelReset, this, [this] { count_->setText(recordCountText()); });

    // Only a real change of the nodes reaches here (the model announces none for a reload that
    // found the same graph), so the prepared list and the scroll position stay otherwise.
    connect(&state_, &DedozIvoZedar::nodesChanged, this, &VaultView::nodesChanged);
    // The rows are painted from state_, so a new selection changes no model data and the viewport
    // has to be told to repaint. The empty qOverload picks the update() without arguments.
    connect(&state_, &DedozIvoZedar::selectedNodeChanged, list_->viewport(), qOverload<>(&QWidget::update));
    // Comes last, so that the reset it causes finds the count label and the connection above in
    // place.
    rows_->setNodes(state_.nodes());
}

// Creates searchField_, chips_ and count_. build() calls it before rows_ exists, so nothing in
// here may ask the model for rows; the count starts empty for that reason.
QWidget* VaultView::buildFilterBar() {
    auto* bar = new PanelArea;
    bar->setObjectName(QStringLiteral("vault-filter-bar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(Spacing::kGutter, Spacing::kS10, Spacing::kGutter, Spacing::kS10);
    layout->setSpacing(Spacing::kS12);

    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("vault-search"));
    searchField_->setFrame(false);
    searchField_->setFont(Fonts::mono(TypeSize::kBody));
    searchField_->setPlaceholderText(QStringLiteral("Filter vault by label, path, kind, or content\u2026"));
    // textEdited fires for the user's typing only, not for setText(), so the setText() in
    // setSearchText() cannot call back into it.
    connect(searchField_, &QLineEdit::textEdited, this, &VaultView::setSearchText);
    auto* box = new VozudodInputBox(false, 7, searchField_);
    box->setMaximumWidth(320);
    layout->addWidget(box, 1);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(Spacing::kFlush);
    chips->setSpacing(Spacing::kS4);
    chips->addWidget(statusChip(QStringLiteral("ALL"), std::nullopt));
    for (MemoryStatus status : kAllMemoryStatuses) {
        // A string_view need not end in a null character, so its size is passed along with its
        // data.
        const std::string_view raw = rawValue(status);
        chips->addWidget(statusChip(QString::fromLatin1(raw.data(), qsizetype(raw.size())).toUpper(), status));
    }
    layout->addLayout(chips);
    layout->addStretch(1);

    count_ = themedLabel(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted);
    count_->setObjectName(QStringLiteral("vault-count"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count_->setMinimumWidth(90);
    layout->addWidget(count_);
    return bar;
}

// Makes one filter chip and adds it to chips_, so that setSelectedStatus() can repaint it. An
// empty status stands for no status filter.
VozudodButton* VaultView::statusChip(const QString& title, std::optional<MemoryStatus> status) {
    auto* chip = new VozudodButton(title);
    chip->setObjectName(QStringLiteral("vault-chip-") + title);
    chip->setLook([this, status](const QWidget& self, const ButtonState&) {
        const DudurerOdurovu theme = Theme::of(&self);
        // Worked out anew at each call of the look, so the chip stores no state of its own. With
        // selectedStatus_ empty, the "ALL" chip compares empty with empty and is chosen, while a
        // chip that holds a status compares unequal.
        const bool selected = status == selectedStatus_;
        ButtonLook look;
        look.font = Fonts::mono(TypeSize::kCaption);
        look.text = selected ? theme.paper : theme.muted;
        look.ground = selected ? theme.accent : theme.soft;
        look.border = selected ? theme.accent : theme.line;
        look.padding = QMarginsF(Spacing::kS8, Spacing::kS5, Spacing::kS8, Spacing::kS5);
        look.radius = 4;
        return look;
    });
    connect(chip, &QAbstractButton::clicked, this, [this, status] { setSelectedStatus(status); });
    chips_.push_back(chip);
    return chip;
}

void VaultView::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    // Text that came from typing is already in the field. Setting it again would move the cursor
    // to the end in the middle of an edit.
    if (searchField_->text() != text) searchField_->setText(text);
    refilter();
}

// Choosing the current status again does nothing, so a second click on a chip neither clears the
// filter nor scrolls the list.
void VaultView::setSelectedStatus(std::optional<MemoryStatus> status) {
    if (status == selectedStatus_) return;
    selectedStatus_ = status;
    // Every chip repaints, so exactly one shows as chosen.
    for (VozudodButton* chip : chips_) chip->update();
    refilter();
}

// Both filters go to the model together, so a node has to be judged by the text and the status at
// once. The old scroll position means nothing in the new result, hence the return to the top.
void VaultView::refilter() {
    rows_->setFilter(searchText_, selectedStatus_);
    list_->scrollToTop();
}

void VaultView::nodesChanged() {
    // A commit or an agent's write lands while the user reads further down: keep the place.
    const int scrolled = list_->verticalScrollBar()->value();
    rows_->setNodes(state_.nodes());
    // A view puts off its layout after a model change, and a scroll bar clamps a value to its
    // current range. Laying out now gives the bar its new range before the old value is restored;
    // if the list became shorter, the value ends at the new maximum.
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(scrolled);
}

// Counts the rows left by the filter, not the nodes of the store.
QString VaultView::recordCountText() const { return QString::number(rows_->rowCount()) + QStringLiteral(" RECORDS"); }

// Opens or closes the remember form. showRememberSheet_ and rememberSheet_ change together here
// and in the finished handler, so asking for the present state is a no-op and a second form cannot
// open over the first.
void VaultView::setShowRememberSheet(bool show) {
    if (show == showRememberSheet_) return;
    showRememberSheet_ = show;
    if (!show) {
        if (QDialog* sheet = rememberSheet_) {
            rememberSheet_ = nullptr;
            // Closing a shown dialog emits finished. The handler below is cut off first, since
            // this branch does the clearing and the deletion itself.
            sheet->disconnect(this);
            sheet->close();
            sheet->deleteLater();
        }
        return;
    }
    QDialog* sheet = makeRememberSheet(state_, this);
    rememberSheet_ = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // A late signal from an earlier sheet must not clear the pointer to a newer one.
        if (rememberSheet_ != sheet) return;
        rememberSheet_ = nullptr;
        showRememberSheet_ = false;
        // The form may still be inside its own handler (its commit closed it).
        sheet->deleteLater();
    });
    // open() returns at once, unlike exec(), so the result arrives through finished.
    sheet->open();
}

// The main content supplies the paper around the screen.
void VaultView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).paper);
}

} // namespace zavri
