// Renders every control of the design system in every state, and the symbol sheet, with
// both palettes at pixel ratios 1 and 2 into PNG files beside the test program
// (gallery/*.png), and probes the pixels of the colours that matter.
#include "Platform/Fonts.hpp"
#include "Platform/SymbolPainter.hpp"
#include "RovorovUdoze/Appearance.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/RovorovUdozeSwitcher.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "RovorovUdoze/VozudodDropdownStyle.hpp"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

using namespace zavri;
using Variant = VozudodButtonStyle::Variant;
using Tone = VozudodTag::Tone;

namespace {

// A page that paints the palette's paper under its content.
class Page : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The palette is looked up at paint time from the widget's place in the tree, so the page
    // follows whatever root holds it. The test computes its translucent colours over this paper,
    // so the page has to fill its whole rectangle with it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::of(this).paper);
    }
};

// A caption in mono 10 `glyph` for the gallery's own rows and columns.
QWidget* caption(const QString& text) {
    // Made without a parent; the layout that receives it hands it to the page. The fixed size
    // policy keeps a wide grid column from stretching it.
    auto* label = new VozudodSectionLabel(text);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

// Puts a widget into its hovered state without a mouse: the pointer comes from (-1, -1), outside,
// to (2, 2), inside. sendEvent delivers before it returns and does not take ownership, so the
// event can live on the stack.
void hover(QWidget* widget) {
    QHoverEvent enter(QEvent::HoverEnter, QPointF(2, 2), QPointF(2, 2), QPointF(-1, -1));
    QApplication::sendEvent(widget, &enter);
}

// The names serve twice, as row captions and as parts of the probe keys, so changing one means
// changing the keys the test looks up.
const char* variantName(Variant v) {
    switch (v) {
    case Variant::secondary: return "secondary";
    case Variant::accent: return "accent";
    case Variant::solidAccent: return "solidAccent";
    case Variant::ghost: return "ghost";
    }
    // Reached only by a value outside the enumerators; it also keeps the function returning on
    // every path.
    return "";
}

enum class State { normal, hovered, pressed, disabled, disabledPressed };
// The order fixes the grid columns: the state at index i stands in column i + 1, because column 0
// holds the variant names. Hovered is index 1, so column 2, and buildGallery relies on that number
// when it sends the hover events.
const State kAllStates[] = {State::normal, State::hovered, State::pressed, State::disabled, State::disabledPressed};
const char* stateName(State s) {
    switch (s) {
    case State::normal: return "normal";
    case State::hovered: return "hovered";
    case State::pressed: return "pressed";
    case State::disabled: return "disabled";
    case State::disabledPressed: return "disabled+pressed";
    }
    return "";
}

// What the test needs after building. Only `root` owns anything: the page and the probed widgets
// sit in its tree, so their plain pointers are good only as long as `root` lives.
struct Gallery {
    std::unique_ptr<RovorovUdozeRoot> root;
    Page* page = nullptr;
    // Keys are put together from the control, its variant and its state, such as "button ghost
    // compact hovered" or "switcher dark".
    std::map<std::string, QWidget*> probes; // named widgets whose pixels the test checks
};

// Builds the page from top to bottom, then sizes and shows it, and only then sends the hover
// events. Nested layouts are filled before they join the column; joining gives their widgets to
// the page.
Gallery buildGallery(VarazivOredeVivu mode) {
    Gallery g;
    g.page = new Page;
    g.root = std::make_unique<RovorovUdozeRoot>(mode, g.page);
    auto* column = new QVBoxLayout(g.page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    // Buttons: every variant, normal and compact, in every state.
    column->addWidget(new VozudodSectionLabel("buttons", QStringLiteral("variant x state")));
    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(14);
    buttons->setVerticalSpacing(8);
    int r = 0;
    // Row 0 carries the state names, shifted one column to the right to leave column 0 for the
    // variants.
    for (int c = 0; c < 5; ++c) buttons->addWidget(caption(stateName(kAllStates[c])), r, c + 1);
    ++r;
    for (Variant v : {Variant::secondary, Variant::accent, Variant::solidAccent, Variant::ghost}) {
        // Four variants in two sizes give rows 1 to 8, the normal row of a variant directly above
        // its compact one.
        for (bool compact : {false, true}) {
            buttons->addWidget(caption(QString(variantName(v)) + (compact ? " compact" : "")), r, 0);
            for (int c = 0; c < 5; ++c) {
                const State s = kAllStates[c];
                VozudodButton* b = makeVozudodButton(compact ? "Copy" : "Index Folder", {v, compact});
                // Pressed and disabled are properties that can be set now. Hovered has none, so
                // that button stays in its normal look until the end of the function.
                if (s == State::pressed || s == State::disabledPressed) b->setDown(true);
                if (s == State::disabled || s == State::disabledPressed) b->setEnabled(false);
                // Left alignment keeps the button at its own size; without it the button could be
                // stretched over the whole cell.
                buttons->addWidget(b, r, c + 1, Qt::AlignLeft);
                g.probes[std::string("button ") + variantName(v) + (compact ? " compact " : " ") + stateName(s)] = b;
            }
            ++r;
        }
    }
    column->addLayout(buttons);

    // Tags.
    column->addWidget(new VozudodSectionLabel("tags", QStringLiteral("neutral ink accent muted, empty")));
    auto* tags = new QHBoxLayout;
    tags->setSpacing(8);
    const std::pair<Tone, const char*> tones[] = {
        {Tone::neutral, "RECORDED"}, {Tone::ink, "L1"}, {Tone::accent, "ACCEPTED"}, {Tone::muted, "SUPERSEDED"}};
    // The tag's text doubles as the end of its probe key, so the ACCEPTED tag is found as "tag
    // ACCEPTED".
    for (const auto& [tone, text] : tones) {
        auto* tag = new VozudodTag(text, tone);
        tags->addWidget(tag);
        g.probes[std::string("tag ") + text] = tag;
    }
    // This tag and the next are there for the picture only and get no probe: one has no text, the
    // other mixes upper and lower case.
    tags->addWidget(new VozudodTag("", Tone::neutral));
    tags->addWidget(new VozudodTag("mixed Case kept", Tone::ink));
    // The stretch takes the spare width of the row, so the tags keep their own widths.
    tags->addStretch();
    column->addLayout(tags);

    // Input boxes.
    column->addWidget(new VozudodSectionLabel("input boxes", QStringLiteral("unfocused, focused")));
    auto* inputs = new QHBoxLayout;
    inputs->setSpacing(12);
    for (bool focused : {false, true}) {
        // Only the unfocused field is empty, so it is the one that shows the placeholder.
        auto* field = new QLineEdit(focused ? "how does hybrid RRF retrieval budget tokens?" : QString());
        field->setPlaceholderText("Search memories");
        field->setFrame(false);
        field->setFont(Fonts::sys(12.5));
        // The box behind the field paints the ground and the border. An opaque base colour would
        // cover that ground, so a copy of the field's palette gets a transparent one, just as the
        // frame is switched off above.
        QPalette bare = field->palette();
        bare.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(bare);
        // Focus is passed in as a flag. The accent border can thus be drawn without real keyboard
        // focus, which only one widget could hold at a time and which depends on the window being
        // active.
        auto* box = new VozudodInputBox(focused, 10, field);
        box->setFixedWidth(330);
        inputs->addWidget(box);
        g.probes[focused ? "input focused" : "input unfocused"] = box;
    }
    inputs->addStretch();
    column->addLayout(inputs);

    // Section labels and dividers.
    column->addWidget(new VozudodSectionLabel("results", QStringLiteral("(3)")));
    column->addWidget(new VozudodSectionLabel("results"));
    auto* divider = new VozudodDivider(false);
    column->addWidget(divider);
    g.probes["divider horizontal"] = divider;
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setSpacing(10);
    dividerRow->addWidget(caption("left"));
    auto* vertical = new VozudodDivider(true);
    // A vertical line has no text to give it a height, so the row sets one; the probe then lands
    // halfway down, at 12.
    vertical->setFixedHeight(24);
    dividerRow->addWidget(vertical);
    dividerRow->addWidget(caption("right"));
    dividerRow->addStretch();
    column->addLayout(dividerRow);
    g.probes["divider vertical"] = vertical;

    // Dropdowns.
    column->addWidget(
        new VozudodSectionLabel("dropdowns", QStringLiteral("plain, caption, compact, hovered, no match, full width")));
    // The first option has a null id, the entry that stands for no particular repository. The
    // third has a long label to show how a narrow dropdown copes with it.
    const QList<VozudodDropdown::Option> options{{QString(), "All repositories"},
                                                 {QString("a"), "zavri-core"},
                                                 {QString("b"), "a-repository-with-a-very-long-name-indeed"}};
    auto* drops = new QHBoxLayout;
    drops->setSpacing(10);
    VozudodDropdown* plain = makeVozudodDropdown(std::nullopt, QString("a"), options, false, false);
    VozudodDropdown* captioned = makeVozudodDropdown(QStringLiteral("repo"), QString("a"), options, false, false);
    VozudodDropdown* compact = makeVozudodDropdown(QStringLiteral("status"), QString(), options, true, false);
    VozudodDropdown* hovered = makeVozudodDropdown(QStringLiteral("repo"), QString("a"), options, true, false);
    // No option has the id "zzz", which makes this the case where the current value matches
    // nothing.
    VozudodDropdown* none = makeVozudodDropdown(QStringLiteral("repo"), QString("zzz"), options, false, false);
    for (VozudodDropdown* d : {plain, captioned, compact, hovered, none}) drops->addWidget(d);
    drops->addStretch();
    column->addLayout(drops);
    g.probes["dropdown plain"] = plain;
    g.probes["dropdown hovered"] = hovered;
    auto* wideRow = new QHBoxLayout;
    wideRow->setSpacing(10);
    VozudodDropdown* wide = makeVozudodDropdown(QStringLiteral("client"), QString("a"), options, false, true);
    VozudodDropdown* cut = makeVozudodDropdown(std::nullopt, QString("b"), options, true, true);
    // These two are the full-width ones, so the row gives them definite widths. The narrower one
    // holds the long label of option "b".
    wide->setFixedWidth(330);
    cut->setFixedWidth(220);
    wideRow->addWidget(wide);
    wideRow->addWidget(cut);
    wideRow->addStretch();
    column->addLayout(wideRow);

    // Theme switchers, one per current mode.
    column->addWidget(new VozudodSectionLabel("theme switcher", QStringLiteral("dark, light, auto current")));
    auto* switchers = new QHBoxLayout;
    switchers->setSpacing(16);
    for (VarazivOredeVivu m : kAllVarazivOredeVivu) {
        auto* s = new RovorovUdozeSwitcher(m);
        s->setFixedWidth(196);
        switchers->addWidget(s);
        // The keys end in the raw value of the mode: "switcher dark", "switcher light" and
        // "switcher system".
        g.probes["switcher " + rawValue(m).toStdString()] = s;
    }
    switchers->addStretch();
    column->addLayout(switchers);
    column->addStretch();

    g.root->resize(900, 100);
    g.root->adjustSize();
    // Showing the root settles the layouts, so every widget has its final position before the test
    // maps probe points.
    g.root->show();
    // States that need an event after the widgets exist.
    for (int row = 1; row < buttons->rowCount(); ++row) hover(buttons->itemAtPosition(row, 2)->widget());
    hover(hovered);
    return g;
}

// The symbol sheet: every symbol at several sizes, in ink on paper.
class SymbolSheet : public QWidget {
public:
    static constexpr double kSizes[] = {9.5, 12, 16, 24, 48};

protected:
    // Draws one row of 58 pixels for each symbol: its name, the five sizes in ink, then one accent
    // copy. The symbols of a row are centred on y + 26, so the largest spans y + 2 to y + 50 and
    // stays clear of the next row.
    void paintEvent(QPaintEvent*) override {
        const DudurerOdurovu theme = Theme::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme.paper);
        painter.setFont(Fonts::mono(10));
        double y = 16;
        for (const QString& name : SymbolPainter::names()) {
            painter.setPen(theme.muted);
            // The point is the start of the text's baseline, not its top left corner; 30 puts the
            // small letters about level with the symbols' centre.
            painter.drawText(QPointF(16, y + 30), name);
            double x = 200;
            for (double size : kSizes) {
                SymbolPainter::paint(painter, name, QRectF(x, y + 26 - size / 2, size, size), theme.ink);
                // Each step is the symbol's size plus a gap of 24, so the symbols start at 200,
                // 233.5, 269.5, 309.5 and 357.5. x ends at 429.5, and the accent copy covers 439.5
                // to 455.5, within the sheet's width of 560.
                x += size + 24;
            }
            // In the accent colour, at the 16-pixel size of menus and the tray.
            SymbolPainter::paint(painter, name, QRectF(x + 10, y + 18, 16, 16), theme.accent);
            y += 58;
        }
    }

public:
    // Uses the same top margin of 16 and row height of 58 as paintEvent; change them together or
    // the last rows are cut off. Ten symbols would give a height of 596.
    QSize sizeHint() const override { return QSize(560, 16 + 58 * SymbolPainter::names().size()); }
};

// Draws a widget into an image at a chosen pixel ratio, whatever the screen's own ratio is.
QImage render(QWidget& widget, double dpr) {
    // The pixmap is sized in device pixels and then told its ratio, so the widget still paints in
    // logical units: a width of 900 at ratio 2 becomes 1800 pixels.
    QPixmap pixmap(widget.size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // Magenta is far from the colours probed, so a spot that no widget painted stands out in the
    // picture and fails its probe.
    pixmap.fill(Qt::magenta);
    widget.render(&pixmap);
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Creates the folder on first use; mkpath also succeeds when it is already there.
QString outputFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + "/gallery";
    QDir().mkpath(folder);
    return folder;
}

// `color` composited over `under` at the control's opacity.
QColor over(const QColor& color, const QColor& under, double opacity = 1) {
    // The colour's own alpha and the control's opacity multiply. Dark accent has red 200, so at
    // 0.88 over black paper it gives 176. The result is opaque and the alpha of `under` is
    // ignored, so stacked layers are nested with the lowest innermost.
    const double a = color.alphaF() * opacity;
    return QColor::fromRgbF(color.redF() * a + under.redF() * (1 - a), color.greenF() * a + under.greenF() * (1 - a),
                            color.blueF() * a + under.blueF() * (1 - a));
}

// Takes a logical point and reads the device pixel at its top left: x 4 is pixel 4 at ratio 1 and
// pixel 8 at ratio 2. The tolerance of 2 per channel absorbs rounding in blending. A mismatch is
// recorded and the test goes on, so one run lists all wrong colours.
void expectPixel(const QImage& image, QPoint logical, double dpr, const QColor& expected, const std::string& what) {
    const QPoint device(static_cast<int>(logical.x() * dpr), static_cast<int>(logical.y() * dpr));
    const QColor actual = image.pixelColor(device);
    const bool close = std::abs(actual.red() - expected.red()) <= 2 &&
                       std::abs(actual.green() - expected.green()) <= 2 &&
                       std::abs(actual.blue() - expected.blue()) <= 2;
    EXPECT_TRUE(close) << what << " at " << logical.x() << "," << logical.y() << " x" << dpr << ": "
                       << actual.name().toStdString() << " expected " << expected.name().toStdString();
}

} // namespace

TEST(RovorovUdozeGallery, RendersEveryControlAndProbesItsColours) {
    for (VarazivOredeVivu mode : {VarazivOredeVivu::dark, VarazivOredeVivu::light}) {
        applyAppearance(mode);
        Gallery g = buildGallery(mode);
        // The second argument is the system's appearance, which has no effect for the two forced
        // modes used here.
        const DudurerOdurovu& theme = RovorovUdozeRoot::paletteFor(mode, false);
        for (double dpr : {1.0, 2.0}) {
            const QImage image = render(*g.root, dpr);
            const QString file = QString("%1/controls-%2@%3x.png").arg(outputFolder(), rawValue(mode)).arg(dpr);
            ASSERT_TRUE(image.save(file)) << file.toStdString();
            const std::string tag = rawValue(mode).toStdString();

            // Turns a point in a probed widget into root coordinates; a negative dy means the
            // middle of its height. An unknown name throws from the map's at(), so a misspelt key
            // cannot pass unnoticed.
            auto at = [&](const std::string& name, int dx, int dy) {
                QWidget* w = g.probes.at(name);
                return w->mapTo(g.root.get(), QPoint(dx, dy < 0 ? w->height() / 2 : dy));
            };
            auto probe = [&](const std::string& name, int dx, const QColor& expected, int dy = -1) {
                expectPixel(image, at(name, dx, dy), dpr, expected, tag + " " + name);
            };
            expectPixel(image, QPoint(3, 3), dpr, theme.paper, tag + " page");

            // Grounds inside the padding, borders on the first column.
            probe("button secondary normal", 4, theme.panel);
            probe("button secondary normal", 0, theme.line);
            probe("button secondary hovered", 4, theme.soft);
            probe("button secondary hovered", 0, theme.edge);
            // Disabling fades the whole control into the page. In light mode panel red 237 over
            // paper red 245 gives 241, which is further from the plain 237 than the tolerance
            // allows.
            probe("button secondary disabled", 4, over(theme.panel, theme.paper, 0.45));
            probe("button secondary disabled+pressed", 4, over(theme.panel, theme.paper, 0.45));
            probe("button secondary pressed", 4, over(theme.panel, theme.paper, 0.78));
            probe("button solidAccent normal", 4, theme.accent);
            probe("button solidAccent hovered", 4, over(withOpacity(theme.accent, 0.88), theme.paper));
            probe("button accent normal", 4, over(withOpacity(theme.accent, theme.pick(0.10, 0.08)), theme.paper));
            // The border lies over the ground.
            probe("button accent normal", 0,
                  over(withOpacity(theme.accent, theme.pick(0.55, 0.45)),
                       over(withOpacity(theme.accent, theme.pick(0.10, 0.08)), theme.paper)));
            probe("button accent hovered", 0, theme.accent);
            // A ghost button at rest shows bare paper at both points; ground and border appear
            // only on hover.
            probe("button ghost normal", 4, theme.paper);
            probe("button ghost normal", 0, theme.paper);
            probe("button ghost compact hovered", 4, theme.soft);
            probe("button ghost compact hovered", 0, theme.line);

            probe("tag ACCEPTED", 2, over(withOpacity(theme.accent, theme.pick(0.10, 0.08)), theme.paper));
            // tagFill is translucent by itself, so it needs compositing but no further opacity.
            probe("tag RECORDED", 2, over(theme.tagFill, theme.paper));
            probe("tag SUPERSEDED", 2, theme.paper);

            probe("input unfocused", 4, theme.soft);
            probe("input unfocused", 0, theme.line);
            probe("input focused", 0, theme.accent);

            // Reads the top row of the line, well away from its left end.
            probe("divider horizontal", 40, theme.line, 0);
            probe("divider vertical", 0, theme.line);

            probe("dropdown plain", 4, theme.soft);
            probe("dropdown plain", 0, theme.line);
            probe("dropdown hovered", 0, theme.edge);

            // The current segment's ground; the others show the row's translucent paper.
            probe("switcher dark", 8, theme.soft);
            // In this switcher the current segment is the second, so x 8 falls on the first one,
            // which is not current. In the dark switcher above the same x hits the current
            // segment.
            probe("switcher light", 8, over(RovorovUdozeSwitcher::groundColor(theme), theme.paper));
            probe("switcher light", 0, theme.line);
        }
    }
    // The appearance belongs to the whole application, so it is handed back to the system for the
    // tests that follow.
    applyAppearance(VarazivOredeVivu::system);
}

TEST(RovorovUdozeGallery, RendersTheDropdownMenu) {
    // Two options share the id "a", which is also the current value, so the picture shows how the
    // menu treats a duplicate.
    const QList<VozudodDropdown::Option> options{{QString(), "All repositories"},
                                                 {QString("a"), "zavri-core"},
                                                 {QString("b"), "docs"},
                                                 {QString("a"), "zavri-core (again)"}};
    for (VarazivOredeVivu mode : {VarazivOredeVivu::dark, VarazivOredeVivu::light}) {
        // Menus are windows of their own and take the application's palette.
        applyAppearance(mode);
        RovorovUdozeRoot root(mode, new Page);
        VozudodDropdown* dropdown = makeVozudodDropdown(QStringLiteral("repo"), QString("a"), options, false, false,
                                                        root.content());
        // Built without a parent, so the unique_ptr is its owner. It is declared after the root
        // and therefore destroyed before it.
        std::unique_ptr<QMenu> menu(dropdown->buildMenu(nullptr));
        // The menu is never popped up, so the styling and sizing that showing it would bring are
        // done by hand before it is rendered.
        menu->ensurePolished();
        menu->adjustSize();
        for (double dpr : {1.0, 2.0}) {
            const QImage image = render(*menu, dpr);
            const QString file = QString("%1/dropdown-menu-%2@%3x.png").arg(outputFolder(), rawValue(mode)).arg(dpr);
            ASSERT_TRUE(image.save(file)) << file.toStdString();
        }
    }
    applyAppearance(VarazivOredeVivu::system);
}

TEST(RovorovUdozeGallery, RendersTheSymbolSheet) {
    for (VarazivOredeVivu mode : {VarazivOredeVivu::dark, VarazivOredeVivu::light}) {
        auto* sheet = new SymbolSheet;
        RovorovUdozeRoot root(mode, sheet);
        // The root takes the sheet's full height, so that every symbol row is in the image.
        root.resize(sheet->sizeHint());
        root.show();
        for (double dpr : {1.0, 2.0}) {
            const QImage image = render(root, dpr);
            const QString file = QString("%1/symbols-%2@%3x.png").arg(outputFolder(), rawValue(mode)).arg(dpr);
            ASSERT_TRUE(image.save(file)) << file.toStdString();
            // The point (2, 2) lies in the margin, above the first row and left of the names,
            // where only paper is painted.
            expectPixel(image, QPoint(2, 2), dpr, RovorovUdozeRoot::paletteFor(mode, false).paper, "symbol sheet page");
        }
    }
}
