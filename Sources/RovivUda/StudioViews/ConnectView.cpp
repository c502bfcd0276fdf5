/*
 * Shows the local HTTP bridge and the client installer as two cards in one vertical scroll area
 * under a header. The constructor builds the widgets, mostly without text, then registers
 * refresh() with the model and calls it once to fill them. From then on a model change or a new
 * client choice runs through refresh(), which reads the model and selectedClient_ again. The copy
 * and install buttons read the same sources when clicked, not the text on show. The snippet box is
 * refitted when its text or its width changes.
 */
#include "StudioViews/ConnectView.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "DedozIvoZedar/DedozIvoZedar.hpp"
#include "DedozIvoZedar/ModelText.hpp"
#include "Platform/ElidedLabel.hpp"
#include "Platform/Fonts.hpp"
#include "Platform/Shapes.hpp"
#include "RovorovUdoze/VozudodButton.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "StudioKit/ModelObservation.hpp"
#include "StudioKit/Pasteboard.hpp"
#include "StudioKit/ScreenParts.hpp"
#include "StudioKit/SelectableLabel.hpp"
#include "StudioViews/ConnectTexts.hpp"
#include "RovorovUdoze/Spacing.hpp"
#include "RovorovUdoze/TypeScale.hpp"

namespace zavri {
namespace {

using Variant = VozudodButtonStyle::Variant;

constexpr double kStripRadius = 4;

// One client of the strip: its caption over its name, on `soft` while chosen. The strip's
// rounded outline is drawn by its segments, each the part that falls on it, so that the
// fills stay inside the rounded corners.
class ClientSegment final : public QAbstractButton {
public:
    // The strip is both the parent and the reference for painting: paintEvent uses its rectangle
    // and this segment's position in it, so a segment has to stay a direct child of the strip.
    ClientSegment(AgentClient client, QWidget* strip) : QAbstractButton(strip), client_(client), strip_(strip) {
        setObjectName(QStringLiteral("client-segment-") + fromUtf8View(rawValue(client)));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // refresh() calls this on every segment at every model change; the early return limits
    // repainting to segments whose state really changed.
    void setSelected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }

    // Room for the wider of the two texts plus 12 on the left and right (24), and for both lines
    // with 3 between them plus 10 above and below (20). The same numbers are used in paintEvent
    // and have to change together.
    QSize sizeHint() const override {
        const QFontMetricsF caption(captionFont()), name(nameFont());
        const double width = std::max(caption.horizontalAdvance(ConnectTexts::clientCaption(client_)),
                                      name.horizontalAdvance(ConnectTexts::clientName(client_)));
        return QSize(int(std::ceil(width)) + 24, int(std::ceil(caption.height() + 3 + name.height())) + 20);
    }
    // The width may shrink to the side padding alone, so long names do not force the window wider;
    // the height stays fixed.
    QSize minimumSizeHint() const override { return QSize(24, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath outline = Shapes::continuousRoundedRect(
            QRectF(strip_->rect()).adjusted(0.5, 0.5, -0.5, -0.5).translated(-QPointF(pos())), kStripRadius);
        painter.fillPath(outline, selected_ ? theme.soft : theme.panel);
        QPen border(theme.line, 1);
        border.setCosmetic(true);
        painter.strokePath(outline, border);

        const QFontMetricsF caption(captionFont());
        // The insets are half of the 24 and 20 that sizeHint adds.
        const QRectF content = QRectF(rect()).adjusted(12, 10, -12, -10);
        painter.setFont(captionFont());
        painter.setPen(selected_ ? theme.accent : theme.glyph);
        painter.drawText(QRectF(content.left(), content.top(), content.width(), caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, ConnectTexts::clientCaption(client_));
        painter.setFont(nameFont());
        painter.setPen(selected_ ? theme.ink : theme.muted);
        // The name starts below the caption and the gap of 3, and takes the height that is left.
        painter.drawText(QRectF(content.left(), content.top() + caption.height() + 3, content.width(),
                                content.height() - caption.height() - 3),
                         Qt::AlignLeft | Qt::AlignTop, ConnectTexts::clientName(client_));
    }

private:
    static QFont captionFont() { return Fonts::tracked(Fonts::mono(TypeSize::kMicro), 0.8); }
    static QFont nameFont() { return Fonts::sys(TypeSize::kProse); }

    AgentClient client_;
    QWidget* strip_;
    bool selected_ = false;
};

// The snippet's frame: `panel` inside a rounded 1-point outline in `line`.
class SnippetBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Shapes::paintPlate(painter, QRectF(rect()), kStripRadius, theme.panel, theme.line);
    }
};

// Installs the layout on the card and returns it, so both cards share the same margins and differ
// only in the spacing between their rows.
QVBoxLayout* cardLayout(QWidget* card, int spacing) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(Spacing::kS24, Spacing::kS20, Spacing::kS24, Spacing::kS20);
    layout->setSpacing(spacing);
    return layout;
}

// The area comes back without a parent; the layout it is added to gives it one. The viewport is a
// widget of its own with its own background fill, so turning off the area's fill alone would not
// be enough.
QScrollArea* transparentScrollArea() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // The contents are resized with the viewport, though not below their minimum size.
    area->setWidgetResizable(true);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

ConnectView::ConnectView(DedozIvoZedar& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("screen-connect"));

    auto* webStudio = makeVozudodButton(ConnectTexts::webStudioLabel(), {Variant::accent, true});
    webStudio->setObjectName(QStringLiteral("open-web-studio"));
    // With this view as the context object, the connection ends when the view is destroyed.
    connect(webStudio, &QAbstractButton::clicked, this, [this] { state_.openWebStudio(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Spacing::kFlush);
    layout->setSpacing(Spacing::kNone);
    layout->addWidget(screenHeaderBand(QStringLiteral("Connect Agents & MCP"),
                                       ConnectTexts::subtitle(state_.serverPort()), {webStudio}));

    auto* cards = new QWidget;
    auto* cardsLayout = new QVBoxLayout(cards);
    cardsLayout->setContentsMargins(Spacing::kFlush);
    cardsLayout->setSpacing(Spacing::kNone);
    cardsLayout->addWidget(buildBridgeCard());
    cardsLayout->addWidget(new VozudodDivider(false));
    cardsLayout->addWidget(buildInstallerCard());
    // The stretch takes the spare height, so the cards stay at the top instead of spreading out in
    // a tall window.
    cardsLayout->addStretch(1);
    auto* scroll = transparentScrollArea();
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(cards);
    layout->addWidget(scroll, 1);

    // The slot is named by a string that the compiler does not check, so renaming refresh() means
    // changing it here too. Both this and the direct call come after the cards are built, because
    // refresh() uses their widgets without testing for null.
    observeEveryChange(state_, *this, "refresh()");
    refresh();
}

// The status tag and the address are created empty and kept as members for refresh() to fill; the
// route tags never change, so no pointer to them is kept.
QWidget* ConnectView::buildBridgeCard() {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("bridge-card"));
    auto* layout = cardLayout(card, 12);

    auto* title = new QHBoxLayout;
    title->addWidget(new VozudodSectionLabel(QStringLiteral("Local Daemon HTTP Bridge")), 1);
    statusTag_ = new VozudodTag;
    statusTag_->setObjectName(QStringLiteral("bridge-status"));
    title->addWidget(statusTag_);
    layout->addLayout(title);

    auto* address = new QHBoxLayout;
    address->setSpacing(Spacing::kS12);
    baseURL_ = new SelectableLabel(QString(), Fonts::mono(TypeSize::kEmphasis), &DudurerOdurovu::ink);
    baseURL_->setObjectName(QStringLiteral("base-url"));
    address->addWidget(baseURL_);
    address->addStretch(1);
    auto* copyURL = makeVozudodButton(QStringLiteral("Copy Base URL"), {Variant::secondary, true});
    copyURL->setObjectName(QStringLiteral("copy-base-url"));
    // The port is read at the click, so the copied address carries the model's port at that
    // moment; the cURL button below does the same.
    connect(copyURL, &QAbstractButton::clicked, this, [this] {
        copyToPasteboard(state_, ConnectTexts::baseURL(state_.serverPort()), QStringLiteral("Copied local API URL"));
    });
    address->addWidget(copyURL);
    auto* copyCurl = makeVozudodButton(QStringLiteral("Copy Query cURL"), {Variant::secondary, true});
    copyCurl->setObjectName(QStringLiteral("copy-query-curl"));
    connect(copyCurl, &QAbstractButton::clicked, this, [this] {
        copyToPasteboard(state_, ConnectTexts::queryCurl(state_.serverPort()), QStringLiteral("Copied cURL command"));
    });
    address->addWidget(copyCurl);
    layout->addLayout(address);

    auto* routes = new QHBoxLayout;
    routes->setSpacing(Spacing::kS8);
    for (const QString& route : ConnectTexts::endpointTags()) routes->addWidget(new VozudodTag(route));
    routes->addStretch(1);
    layout->addLayout(routes);
    return card;
}

// Builds the title row with the executable's path, the client strip, the action row and the
// snippet box. The labels and the install button start empty and get their text from refresh().
QWidget* ConnectView::buildInstallerCard() {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("installer-card"));
    auto* layout = cardLayout(card, 16);

    auto* title = new QHBoxLayout;
    title->addWidget(new VozudodSectionLabel(QStringLiteral("One-Click MCP Client Installer")));
    pathLine_ = themedLabel(QString(), Fonts::mono(TypeSize::kCaption), &DudurerOdurovu::muted);
    pathLine_->setObjectName(QStringLiteral("mcp-path"));
    // Eliding in the middle keeps both the "STDIO: " prefix and the file name at the end of a long
    // path readable.
    pathLine_->setElideMode(Qt::ElideMiddle);
    pathLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The ignored width hint keeps a long path from widening the card; the label takes what the
    // title leaves, through its stretch of 1.
    pathLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->addWidget(pathLine_, 1);
    layout->addLayout(title);

    layout->addWidget(buildClientStrip());

    auto* actions = new QHBoxLayout;
    description_ = themedLabel(QString(), Fonts::mono(TypeSize::kFootnote), &DudurerOdurovu::muted);
    description_->setObjectName(QStringLiteral("client-description"));
    actions->addWidget(description_);
    actions->addStretch(1);
    auto* copySnippet = makeVozudodButton(QStringLiteral("Copy Snippet"), {Variant::secondary, true});
    copySnippet->setObjectName(QStringLiteral("copy-snippet"));
    // The snippet is generated again for the copy, so the clipboard gets the full text for the
    // current client, path and port, whatever part of it is scrolled into view.
    connect(copySnippet, &QAbstractButton::clicked, this, [this] {
        copyToPasteboard(state_, currentSnippet(),
                         QStringLiteral("Copied ") + ConnectTexts::clientName(selectedClient_) +
                             QStringLiteral(" MCP snippet"));
    });
    actions->addWidget(copySnippet);
    installButton_ = makeVozudodButton(QString(), {Variant::solidAccent, true});
    installButton_->setObjectName(QStringLiteral("install-config"));
    // selectedClient_ is read at the click, so one connection serves whichever client is chosen by
    // then.
    connect(installButton_, &QAbstractButton::clicked, this, [this] { state_.installMCPConfig(selectedClient_); });
    actions->addWidget(installButton_);
    layout->addLayout(actions);

    auto* box = new SnippetBox;
    box->setObjectName(QStringLiteral("snippet-box"));
    auto* boxLayout = new QVBoxLayout(box);
    // The margin keeps the scroll area off the outline that SnippetBox paints along its edge.
    boxLayout->setContentsMargins(Spacing::kHairline, Spacing::kHairline, Spacing::kHairline, Spacing::kHairline);
    snippetScroll_ = transparentScrollArea();
    // No vertical bar is needed, because fitSnippetBox() makes the area as tall as its contents.
    snippetScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    snippetScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    snippet_ = new SelectableLabel(QString(), Fonts::mono(TypeSize::kBody), &DudurerOdurovu::proseInk);
    snippet_->setObjectName(QStringLiteral("snippet"));
    // With the frame's line: 14 from the box's edge.
    const int snippetInset = Spacing::kS14 - Spacing::kHairline;
    snippet_->setContentsMargins(snippetInset, snippetInset, snippetInset, snippetInset);
    snippet_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Configuration lines stay whole; one that is too long is reached with the horizontal bar,
    // which fitSnippetBox() makes room for.
    snippet_->setWordWrap(false);
    snippetScroll_->setWidget(snippet_);
    // The area's width is settled by the layouts after construction and changes with the window;
    // its resize events reach eventFilter(), which fits the height again.
    snippetScroll_->installEventFilter(this);
    boxLayout->addWidget(snippetScroll_);
    layout->addWidget(box);
    return card;
}

// Makes one segment per client in the order of kAllAgentClients, with equal stretch and a divider
// between neighbours but not after the last: four clients would give three dividers.
QWidget* ConnectView::buildClientStrip() {
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("client-strip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(Spacing::kFlush);
    row->setSpacing(Spacing::kNone);
    for (size_t i = 0; i < kAllAgentClients.size(); ++i) {
        const AgentClient client = kAllAgentClients[i];
        auto* segment = new ClientSegment(client, strip);
        // The client is captured by value because the loop variable is gone by the time of a
        // click.
        connect(segment, &QAbstractButton::clicked, this, [this, client] { selectClient(client); });
        // The map lets refresh() find each segment's client; the strip still owns the segments.
        segments_[client] = segment;
        row->addWidget(segment, 1);
        if (i + 1 < kAllAgentClients.size()) row->addWidget(new VozudodDivider(true));
    }
    return strip;
}

// The choice lives only in this view and the model is not told, so refresh() has to be called here
// directly.
void ConnectView::selectClient(AgentClient client) {
    if (client == selectedClient_) return;
    selectedClient_ = client;
    refresh();
}

// The one source of the snippet for both the display and the copy button, so the two cannot differ
// in how they are made.
QString ConnectView::currentSnippet() const {
    return QString::fromStdString(MCPConfigInstaller::snippet(
        selectedClient_, state_.resolvedMCPBinaryPath().toStdString(), state_.serverPort()));
}

// Safe to run at any time after construction: it sets every changing text from the current state
// and does not depend on what changed. Texts that follow the model or the selected client belong
// here rather than in the build methods.
void ConnectView::refresh() {
    const uint16_t port = state_.serverPort();
    if (state_.serverRunning()) {
        statusTag_->setText(QStringLiteral("LISTENING :") + QString::number(port));
        statusTag_->setTone(VozudodTag::Tone::accent);
    } else {
        statusTag_->setText(QStringLiteral("STOPPED"));
        statusTag_->setTone(VozudodTag::Tone::muted);
    }
    baseURL_->setText(ConnectTexts::baseURL(port));
    pathLine_->setText(QStringLiteral("STDIO: ") + state_.resolvedMCPBinaryPath());

    // The header knows the segments only as QAbstractButton, since ClientSegment is local to this
    // file. The cast holds because buildClientStrip() alone fills the map, and only with
    // ClientSegment objects.
    for (const auto& [client, segment] : segments_)
        static_cast<ClientSegment*>(segment)->setSelected(client == selectedClient_);
    description_->setText(ConnectTexts::clientDescription(selectedClient_));
    installButton_->setLabel(ConnectTexts::installLabel(selectedClient_));

    const QString snippet = currentSnippet();
    // Most model changes leave the snippet as it is; comparing first avoids resetting the label
    // and fitting the box again for nothing.
    if (snippet_->text() != snippet) {
        snippet_->setText(snippet);
        fitSnippetBox();
    }
}

// Only watches: the event goes on to the base class, whose result is returned, so the scroll area
// still handles its own resize.
bool ConnectView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == snippetScroll_ && event->type() == QEvent::Resize) fitSnippetBox();
    return QWidget::eventFilter(watched, event);
}

// The box is as tall as the snippet, and the scroll bar's height taller while the snippet is
// wider than the box.
void ConnectView::fitSnippetBox() {
    // A snippet 900 wide and 120 high in an area 600 wide needs the bar, so with a bar 15 high the
    // area becomes 135 high; at 1000 wide it would be 120. Setting the height can itself send a
    // resize and lead back here, but the same width gives the same height, so it settles.
    const QSize content = snippet_->sizeHint();
    const bool scrolls = content.width() > snippetScroll_->width();
    snippetScroll_->setFixedHeight(content.height() +
                                   (scrolls ? snippetScroll_->horizontalScrollBar()->sizeHint().height() : 0));
}

} // namespace zavri
