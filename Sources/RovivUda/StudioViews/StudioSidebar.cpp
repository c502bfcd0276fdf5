/*
 * Assembles the Studio sidebar and keeps it in step with the model. The constructor builds the
 * widgets from top to bottom, connects the model's change signals to four refresh methods, then
 * runs each of them once to show the starting state. User actions go the other way: clicks and
 * theme choices call setters on the model, and the display follows when the model signals back.
 * The model is held by reference and must outlive the sidebar.
 */
#include "StudioViews/StudioSidebar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/RovorovUdozeSwitcher.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioViews/SidebarNavButton.hpp"
#include "StudioViews/SidebarText.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

using Token = QColor DudurerOdurovu::*;

// `color` names a member of the theme rather than a colour, and is looked up on the label's own
// theme each time the colour function runs. One label therefore works in every theme.
ElidedLabel* label(const QString& text, const QFont& font, Token color, QWidget* parent) {
    auto* l = new ElidedLabel(text, parent);
    l->setFont(font);
    l->setColor([color](const QWidget& w) { return Theme::of(&w).*color; });
    return l;
}

// A box painted behind its children: ground and optional inner border, radius 4.
class MessageBox final : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QRectF&, const DudurerOdurovu&)>;
    MessageBox(Paint paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) {}

protected:
    // The callback receives the theme at paint time, so the box keeps no colours of its own.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()), Theme::of(this));
    }

private:
    Paint paint_;
};

// The sidebar's width less the message area's and the boxes' side insets.
constexpr int kNoticeTextWidth = StudioSidebar::kWidth - 2 * 12 - 2 * 12;
// 216 - 24 - 20 = 172 for the status text; the notice text gets 216 - 24 - 24 = 168.
// refreshMessages measures wrapped heights with these widths, so they must change together with
// the margins set on the message area and the two boxes in the constructor.
constexpr int kStatusTextWidth = StudioSidebar::kWidth - 2 * 12 - 2 * 10;

} // namespace

// ---------------------------------------------------------------------------
// ServerIndicator

namespace {
constexpr double kDotSize = 5.5, kDotSpacing = 5;
QFont portFont() { return Fonts::mono(TypeSize::kCaption); }
} // namespace

ServerIndicator::ServerIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// updateGeometry tells the layout to ask for the size hint again, since the port text can change
// width and the size policy is fixed to that hint.
void ServerIndicator::setState(bool running, uint16_t port) {
    running_ = running;
    port_ = port;
    setToolTip(serverToolTip(running, port));
    updateGeometry();
    update();
}

QString ServerIndicator::portText() const { return serverPortText(port_); }

// Dot, gap and text side by side, rounded up: a text 30 wide gives 5.5 + 5 + 30 = 40.5, so 41.
QSize ServerIndicator::sizeHint() const {
    const QFontMetricsF m(portFont());
    return QSize(int(std::ceil(kDotSize + kDotSpacing + m.horizontalAdvance(portText()))), int(std::ceil(m.height())));
}

void ServerIndicator::paintEvent(QPaintEvent*) {
    const DudurerOdurovu theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    // Without a pen the dot has no outline and keeps its exact size. A real pen must be set again
    // before drawText, which would otherwise draw nothing.
    painter.setPen(Qt::NoPen);
    painter.setBrush(running_ ? theme.accent : theme.edge);
    painter.drawEllipse(QRectF(0, mid - kDotSize / 2, kDotSize, kDotSize));
    const QFont f = portFont();
    const QFontMetricsF m(f);
    painter.setFont(f);
    painter.setPen(running_ ? theme.accent : theme.muted);
    painter.drawText(QPointF(kDotSize + kDotSpacing, mid + (m.ascent() - m.descent()) / 2), portText());
}

// ---------------------------------------------------------------------------
// StudioSidebar

StudioSidebar::StudioSidebar(DedozIvoZedar& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Spacing::kFlush);
    column->setSpacing(Spacing::kNone);

    // Brand block.
    auto* brand = new QWidget(this);
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(Spacing::kS16, Spacing::kS38, Spacing::kS16, Spacing::kS14);
    brandRow->addWidget(label(QStringLiteral("ZAVRI"), Fonts::tracked(Fonts::sys(TypeSize::kHeading), 4.4),
                              &DudurerOdurovu::ink, brand));
    brandRow->addStretch(1);
    indicator_ = new ServerIndicator(brand);
    brandRow->addWidget(indicator_);
    column->addWidget(brand);
    column->addWidget(new VozudodDivider(false, this));

    // Tab list.
    auto* tabs = new QWidget(this);
    auto* tabColumn = new QVBoxLayout(tabs);
    tabColumn->setContentsMargins(Spacing::kS10, Spacing::kS12, Spacing::kS10, Spacing::kS12);
    tabColumn->setSpacing(Spacing::kS2);
    // navButtons_ has six slots and both navButton() and refreshTabs() dereference every one, so
    // kAllStudioTabs must hold exactly six tabs.
    for (size_t i = 0; i < kAllStudioTabs.size(); ++i) {
        const StudioTab tab = kAllStudioTabs[i];
        auto* button = new SidebarNavButton(tab, tabs);
        // The click only changes the model's tab; the highlight moves when selectedTabChanged
        // reaches refreshTabs. `tab` is captured by value because it ends with each loop pass.
        connect(button, &QAbstractButton::clicked, this, [this, tab] { model_.setSelectedTab(tab); });
        navButtons_[i] = button;
        tabColumn->addWidget(button);
    }
    column->addWidget(tabs);
    column->addSpacing(Spacing::kS12);
    // Absorbs the spare height, which holds the tabs at the top and the messages, statistics and
    // switcher at the bottom.
    column->addStretch(1);

    // Message area: the notice box for an error, else the status line.
    messageArea_ = new QWidget(this);
    auto* messageLayout = new QVBoxLayout(messageArea_);
    messageLayout->setContentsMargins(Spacing::kS12, Spacing::kNone, Spacing::kS12, Spacing::kS12);
    messageLayout->setSpacing(Spacing::kNone);

    noticeBox_ = new MessageBox(
        [](QPainter& p, const QRectF& r, const DudurerOdurovu& t) {
            // Ground and border are both tints of the accent colour; the ground's opacity is
            // chosen by the theme through pick, while the border's is the same throughout.
            Shapes::paintPlate(p, r, 4, withOpacity(t.accent, t.pick(0.10, 0.08)), withOpacity(t.accent, 0.45));
        },
        messageArea_);
    auto* notice = new QVBoxLayout(noticeBox_);
    notice->setContentsMargins(Spacing::kS12, Spacing::kS9, Spacing::kS12, Spacing::kS9);
    notice->setSpacing(Spacing::kS5);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("NOTICE"), Fonts::tracked(Fonts::mono(TypeSize::kTiny), 1.2),
                            &DudurerOdurovu::accent, noticeBox_));
    header->addStretch(1);
    dismiss_ = new VozudodButton(QStringLiteral("\u00D7"), noticeBox_);
    // The look is computed from the widget's theme on request, and the button state is ignored, so
    // this function gives the same look in every state.
    dismiss_->setLook([](const QWidget& w, const ButtonState&) {
        ButtonLook look;
        look.font = Fonts::mono(TypeSize::kBody);
        look.text = Theme::of(&w).muted;
        return look;
    });
    // Dismissing clears the error in the model instead of hiding the box, so the model and the
    // display cannot disagree.
    connect(dismiss_, &QAbstractButton::clicked, this, [this] { model_.setErrorMessage(std::nullopt); });
    header->addWidget(dismiss_);
    notice->addLayout(header);
    noticeText_ = label(QString(), Fonts::mono(TypeSize::kFootnote), &DudurerOdurovu::proseInk, noticeBox_);
    // Limits the notice to three lines, which also bounds the height refreshMessages gives it.
    noticeText_->setMaximumLines(3);
    notice->addWidget(noticeText_);
    messageLayout->addWidget(noticeBox_);

    statusBox_ = new MessageBox([](QPainter& p, const QRectF& r,
                                   const DudurerOdurovu& t) { Shapes::paintPlate(p, r, 4, t.soft, Qt::transparent); },
                                messageArea_);
    auto* status = new QVBoxLayout(statusBox_);
    status->setContentsMargins(Spacing::kS10, Spacing::kS8, Spacing::kS10, Spacing::kS8);
    statusText_ = label(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::accent, statusBox_);
    statusText_->setMaximumLines(2);
    status->addWidget(statusText_);
    messageLayout->addWidget(statusBox_);
    column->addWidget(messageArea_);
    column->addWidget(new VozudodDivider(false, this));

    // Statistics.
    auto* statsBlock = new QWidget(this);
    auto* statsColumn = new QVBoxLayout(statsBlock);
    statsColumn->setContentsMargins(Spacing::kS16, Spacing::kS14, Spacing::kS16, Spacing::kS14);
    statsColumn->setSpacing(Spacing::kS7);
    // Labels and highlight colours are settled here once; refreshStats later replaces only the
    // values, so statRows_ has to keep the order of sidebarStats.
    for (const StatRow& row : sidebarStats(model_)) {
        auto* line = new QHBoxLayout;
        auto* name = label(row.label, Fonts::tracked(Fonts::mono(TypeSize::kTiny), 0.9), &DudurerOdurovu::muted,
                           statsBlock);
        auto* value = label(row.value, Fonts::mono(TypeSize::kFootnote),
                            row.highlight ? &DudurerOdurovu::accent : &DudurerOdurovu::ink, statsBlock);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(value);
        statsColumn->addLayout(line);
        statRows_.emplace_back(name, value);
    }
    column->addWidget(statsBlock);
    column->addWidget(new VozudodDivider(false, this));

    // Theme switcher, bound both ways to the model's theme.
    auto* switcherBox = new QWidget(this);
    auto* switcherLayout = new QVBoxLayout(switcherBox);
    switcherLayout->setContentsMargins(Spacing::kS12, Spacing::kS12, Spacing::kS12, Spacing::kS12);
    switcher_ = new RovorovUdozeSwitcher(model_.themeMode(), switcherBox);
    switcherLayout->addWidget(switcher_);
    connect(switcher_, &RovorovUdozeSwitcher::modeChosen, this,
            [this](VarazivOredeVivu mode) { model_.setThemeMode(mode); });
    column->addWidget(switcherBox);

    connect(&model_, &DedozIvoZedar::selectedTabChanged, this, &StudioSidebar::refreshTabs);
    // Repository changes matter twice: here for the tab's badge, and below for the statistics,
    // whose count comes from the list when the model has no statistics.
    connect(&model_, &DedozIvoZedar::reposChanged, this, &StudioSidebar::refreshTabs);
    connect(&model_, &DedozIvoZedar::activityChanged, this, &StudioSidebar::refreshTabs);
    connect(&model_, &DedozIvoZedar::serverRunningChanged, this, &StudioSidebar::refreshServer);
    connect(&model_, &DedozIvoZedar::errorMessageChanged, this, &StudioSidebar::refreshMessages);
    connect(&model_, &DedozIvoZedar::statusMessageChanged, this, &StudioSidebar::refreshMessages);
    connect(&model_, &DedozIvoZedar::statsChanged, this, &StudioSidebar::refreshStats);
    connect(&model_, &DedozIvoZedar::nodesChanged, this, &StudioSidebar::refreshStats);
    connect(&model_, &DedozIvoZedar::reposChanged, this, &StudioSidebar::refreshStats);
    connect(&model_, &DedozIvoZedar::themeModeChanged, this, [this] { switcher_->setMode(model_.themeMode()); });

    // All widgets exist by now, as the refresh methods require.
    refreshTabs();
    refreshServer();
    refreshMessages();
    refreshStats();
}

// Finds a button by its tab rather than by position, and returns null if none matches.
SidebarNavButton* StudioSidebar::navButton(StudioTab tab) const {
    for (SidebarNavButton* button : navButtons_)
        if (button->tab() == tab) return button;
    return nullptr;
}

// Updates all rows on any of its signals. This is cheap, as a button ignores a selection or badge
// equal to the one it has.
void StudioSidebar::refreshTabs() {
    for (SidebarNavButton* button : navButtons_) {
        button->setSelectedTab(button->tab() == model_.selectedTab());
        button->setBadge(tabBadge(button->tab(), model_));
    }
}

void StudioSidebar::refreshServer() { indicator_->setState(model_.serverRunning(), model_.serverPort()); }

// An error takes precedence over a status. With both set, only the notice shows, yet the status
// text is still filled in, so it appears once the error is cleared. With neither, the whole area
// is hidden and its margins take no room. What counts is whether a message is present, so an empty
// string still shows its box.
void StudioSidebar::refreshMessages() {
    const auto& error = model_.errorMessage();
    const auto& status = model_.statusMessage();
    noticeBox_->setVisible(error.has_value());
    statusBox_->setVisible(!error && status);
    messageArea_->setVisible(error || status);
    // The texts must be set before the heights below, which are measured from them.
    noticeText_->setText(error.value_or(QString()));
    statusText_->setText(status.value_or(QString()));
    // The sidebar's width is fixed, so each message's height (up to its line cap) is known
    // here; nested layouts would otherwise give it the height of one line.
    noticeText_->setFixedHeight(noticeText_->heightForWidth(kNoticeTextWidth));
    statusText_->setFixedHeight(statusText_->heightForWidth(kStatusTextWidth));
}

void StudioSidebar::refreshStats() {
    const std::vector<StatRow> rows = sidebarStats(model_);
    // Pairs rows by index and stops at the shorter of the two lists.
    for (size_t i = 0; i < rows.size() && i < statRows_.size(); ++i) statRows_[i].second->setText(rows[i].value);
}

// isVisibleTo(this) asks whether the box would show if the sidebar did, so the answer is right
// even before the window is opened.
bool StudioSidebar::showsNotice() const { return messageArea_->isVisibleTo(this) && noticeBox_->isVisibleTo(this); }
bool StudioSidebar::showsStatus() const { return messageArea_->isVisibleTo(this) && statusBox_->isVisibleTo(this); }

QString StudioSidebar::shownMessage() const {
    if (showsNotice()) return noticeText_->text();
    if (showsStatus()) return statusText_->text();
    return QString();
}

// Reads the labels rather than the model, so it reports what is actually on display.
std::vector<std::pair<QString, QString>> StudioSidebar::shownStats() const {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& [name, value] : statRows_) out.emplace_back(name->text(), value->text());
    return out;
}

// Fills the ground in the current theme's panel colour; child widgets are painted on top
// afterwards.
void StudioSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).panel);
}

} // namespace zavri
