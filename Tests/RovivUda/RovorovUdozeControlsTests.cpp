// The colour, opacity and label rules of the design system's controls, the dropdown's
// selection and the theme switcher.
#include "Platform/Fonts.hpp"
#include "Platform/SymbolPainter.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/RovorovUdozeSwitcher.hpp"
#include "RovorovUdoze/VozudodButtonStyle.hpp"
#include "RovorovUdoze/VozudodControls.hpp"
#include "RovorovUdoze/VozudodDropdownStyle.hpp"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace zavri;
using Variant = VozudodButtonStyle::Variant;
using Tone = VozudodTag::Tone;

namespace {

// A token with an opacity that may differ between the dark and the light palette.
struct Paint {
    // A pointer to a member instead of a colour, so one table row can be resolved against either
    // palette.
    QColor DudurerOdurovu::*token = nullptr; // none: fully transparent
    double darkOpacity = 1;
    double lightOpacity = 1;

    // Resolves the token at check time, picking the opacity by the palette's own isDark flag.
    // Without a token the result is transparent whatever the opacities say.
    QColor on(const DudurerOdurovu& theme) const {
        if (!token) return QColor(Qt::transparent);
        return withOpacity(theme.*token, theme.isDark ? darkOpacity : lightOpacity);
    }
};

// A negative light opacity means "same as dark". token(&D::accent, 0.88) gives 0.88 in both
// palettes, while token(&D::accent, 0.10, 0.08) gives 0.08 in the light one.
Paint token(QColor DudurerOdurovu::*t, double dark = 1, double light = -1) {
    return {t, dark, light < 0 ? dark : light};
}
const Paint kTransparent{};

void expectColor(const QColor& actual, const QColor& expected, const std::string& what) {
    // rgb() leaves the alpha out, so the channels are compared exactly and the alpha separately,
    // with a tolerance for the rounding in QColor's integer storage. A colour expected to be
    // transparent must also have black channels, since Qt::transparent is transparent black.
    EXPECT_EQ(actual.rgb(), expected.rgb())
        << what << ": " << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 0.002) << what;
}

const DudurerOdurovu& paletteOf(bool dark) { return dark ? DudurerOdurovu::dark() : DudurerOdurovu::light(); }

} // namespace

TEST(VozudodButtonBody, ColoursAndOpacityOfEveryVariantAndState) {
    // Each colour has a plain and a hovered form and no others. A press or a disabled state shows
    // in the opacity alone, which is checked apart from the table.
    struct Row {
        Variant variant;
        const char* name;
        Paint text, textHovered, ground, groundHovered, border, borderHovered;
    };
    using D = DudurerOdurovu;
    const Row rows[] = {
        {Variant::secondary, "secondary", token(&D::ink), token(&D::ink), token(&D::panel), token(&D::soft),
         token(&D::line), token(&D::edge)},
        {Variant::accent, "accent", token(&D::accent), token(&D::accent), token(&D::accent, 0.10, 0.08),
         token(&D::accent, 0.18, 0.15), token(&D::accent, 0.55, 0.45), token(&D::accent)},
        {Variant::solidAccent, "solidAccent", token(&D::paper), token(&D::paper), token(&D::accent),
         token(&D::accent, 0.88), token(&D::accent), token(&D::accent)},
        {Variant::ghost, "ghost", token(&D::muted), token(&D::ink), kTransparent, token(&D::soft), kTransparent,
         token(&D::line)},
    };
    // Four variants by five on/off conditions make 128 combinations. The text built for each names
    // the failing one, since the loops do not stop at the first mismatch.
    for (const Row& row : rows) {
        for (bool dark : {true, false}) {
            for (bool hovered : {false, true}) {
                for (bool pressed : {false, true}) {
                    for (bool enabled : {true, false}) {
                        for (bool compact : {false, true}) {
                            const std::string what = std::string(row.name) + (dark ? " dark" : " light") +
                                                     (hovered ? " hovered" : "") + (pressed ? " pressed" : "") +
                                                     (enabled ? "" : " disabled") + (compact ? " compact" : "");
                            const DudurerOdurovu& theme = paletteOf(dark);
                            // The flags run enabled, pressed, hovered here, but hovered, pressed,
                            // enabled in the ButtonState below. They are all bool, so a swap would
                            // compile without complaint.
                            const VozudodButtonBody body{row.variant, compact, theme, enabled, pressed, hovered};
                            // Hover picks the colours even when the button is disabled. Neither
                            // pressed, enabled nor compact has any effect on them.
                            expectColor(body.foreground(), (hovered ? row.textHovered : row.text).on(theme),
                                        what + " text");
                            expectColor(body.background(), (hovered ? row.groundHovered : row.ground).on(theme),
                                        what + " ground");
                            expectColor(body.border(), (hovered ? row.borderHovered : row.border).on(theme),
                                        what + " border");
                            // Disabled comes before pressed and the two do not multiply: a
                            // pressed, disabled button has 0.45, not 0.45 * 0.78.
                            const double opacity = !enabled ? 0.45 : pressed ? 0.78 : 1.0;
                            EXPECT_DOUBLE_EQ(body.opacity(), opacity) << what;

                            // The style hands exactly these rules to the painted button.
                            const ButtonLook look = VozudodButtonStyle{row.variant, compact}.look(
                                theme, ButtonState{hovered, pressed, enabled});
                            // Compared exactly, without the tolerance used above: both sides
                            // should come from the same calculation.
                            EXPECT_EQ(look.text, body.foreground()) << what;
                            EXPECT_EQ(look.ground, body.background()) << what;
                            EXPECT_EQ(look.border, body.border()) << what;
                            EXPECT_DOUBLE_EQ(look.opacity, opacity) << what;
                            // Compact changes the padding and the font only; colours, opacity and
                            // the radius of 4 are shared by both sizes.
                            EXPECT_EQ(look.padding, compact ? QMarginsF(9, 5, 9, 5) : QMarginsF(12, 7, 12, 7)) << what;
                            EXPECT_EQ(look.font.fixedPitch(), compact) << what;
                            EXPECT_DOUBLE_EQ(look.radius, 4);
                        }
                    }
                }
            }
        }
    }
}

TEST(VozudodButtonBody, GhostIsOnlyItsLabelUntilHovered) {
    for (bool dark : {true, false}) {
        // Normal size, enabled, neither pressed nor hovered. Only the alpha matters here, as a
        // ground or border with alpha 0 paints nothing.
        const VozudodButtonBody body{Variant::ghost, false, paletteOf(dark), true, false, false};
        EXPECT_EQ(body.background().alpha(), 0);
        EXPECT_EQ(body.border().alpha(), 0);
    }
}

TEST(VozudodButton, FollowsHoverPressAndEnabledOfTheRealWidget) {
    // The button takes its palette from the root above it, so it has to be created inside
    // root.content() for the theme checks to mean anything.
    RovorovUdozeRoot root(VarazivOredeVivu::light, new QWidget);
    VozudodButton* button = makeVozudodButton("Export", {Variant::secondary, false}, root.content());
    const DudurerOdurovu& light = DudurerOdurovu::light();
    EXPECT_EQ(button->currentLook().ground, light.panel);

    // The event is made by hand and delivered synchronously, so the test needs neither a shown
    // window nor a real pointer.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(2, 2), QPointF(2, 2), QPointF(-1, -1));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->state().hovered);
    EXPECT_EQ(button->currentLook().ground, light.soft);
    // Taken while hovered, for comparison with the size after the pointer has left. A difference
    // would make the layout jump under the pointer.
    const QSize hoveredSize = button->sizeHint();

    // setDown() gives the pressed look without a mouse press and without emitting clicked().
    button->setDown(true);
    EXPECT_DOUBLE_EQ(button->currentLook().opacity, 0.78);
    // Disabling a pressed button has to show the disabled opacity of 0.45, not the pressed one of
    // 0.78.
    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->currentLook().opacity, 0.45);
    button->setEnabled(true);
    // Pressed and enabled are put back first, so that the checks after the leave event see the
    // effect of hovering alone.
    button->setDown(false);

    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(2, 2));
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->state().hovered);
    EXPECT_EQ(button->currentLook().ground, light.panel);
    // Hovering changes colours only.
    EXPECT_EQ(button->sizeHint(), hoveredSize);

    // Switching the root's palette recolours the button at once.
    root.setMode(VarazivOredeVivu::dark);
    EXPECT_EQ(button->currentLook().ground, DudurerOdurovu::dark().panel);
}

TEST(VozudodButton, SizeIsLabelPlusPadding) {
    RovorovUdozeRoot root(VarazivOredeVivu::dark, new QWidget);
    VozudodButton* normal = makeVozudodButton("Index Folder", {Variant::solidAccent, false}, root.content());
    VozudodButton* compact = makeVozudodButton("Copy", {Variant::ghost, true}, root.content());
    // These have to be the fonts the buttons use: the expected sizes are computed from their
    // metrics, because text widths differ between machines.
    const QFontMetricsF sys(Fonts::sys(12));
    const QFontMetricsF mono(Fonts::mono(10.5));
    // Twice the side padding of 12 gives 24, and twice 7 gives the 14 in height. The compact
    // button has 2 * 9 = 18 and 2 * 5 = 10. Rounding up keeps a fractional text width from being
    // cut off.
    EXPECT_EQ(normal->sizeHint().width(), static_cast<int>(std::ceil(sys.horizontalAdvance("Index Folder") + 24)));
    EXPECT_EQ(normal->sizeHint().height(), static_cast<int>(std::ceil(sys.height() + 14)));
    EXPECT_EQ(compact->sizeHint().width(), static_cast<int>(std::ceil(mono.horizontalAdvance("Copy") + 18)));
    EXPECT_EQ(compact->sizeHint().height(), static_cast<int>(std::ceil(mono.height() + 10)));

    // An ampersand is part of the label, not a mnemonic.
    compact->setLabel("R&D");
    // Qt would normally read "&D" as a mnemonic, hide the ampersand and set a shortcut. An empty
    // shortcut and a width that includes the "&" show that neither happened.
    EXPECT_TRUE(compact->shortcut().isEmpty());
    EXPECT_EQ(compact->sizeHint().width(), static_cast<int>(std::ceil(mono.horizontalAdvance("R&D") + 18)));
}

TEST(VozudodTag, ColoursOfEveryToneUnderBothPalettes) {
    struct Row {
        Tone tone;
        const char* name;
        Paint text, ground, border;
    };
    using D = DudurerOdurovu;
    // The muted tone fades text and border to 0.75 and has no ground at all. The accent tone is
    // the only one whose opacities differ between the palettes.
    const Row rows[] = {
        {Tone::neutral, "neutral", token(&D::muted), token(&D::tagFill), token(&D::line)},
        {Tone::ink, "ink", token(&D::ink), token(&D::tagFill), token(&D::edge)},
        {Tone::accent, "accent", token(&D::accent), token(&D::accent, 0.10, 0.08), token(&D::accent, 0.55, 0.45)},
        {Tone::muted, "muted", token(&D::muted, 0.75), kTransparent, token(&D::line, 0.75)},
    };
    for (const Row& row : rows) {
        for (bool dark : {true, false}) {
            const std::string what = std::string(row.name) + (dark ? " dark" : " light");
            const DudurerOdurovu& theme = paletteOf(dark);
            // The colours come from a static function of tone and palette, so no widget or root is
            // needed.
            const auto colors = VozudodTag::colors(row.tone, theme);
            expectColor(colors.foreground, row.text.on(theme), what + " text");
            expectColor(colors.background, row.ground.on(theme), what + " ground");
            expectColor(colors.stroke, row.border.on(theme), what + " border");
        }
    }
    // The accent chip's opacities, spelled out.
    EXPECT_NEAR(VozudodTag::colors(Tone::accent, DudurerOdurovu::dark()).background.alphaF(), 0.10, 0.002);
    // These figures repeat part of the table on purpose: they read the alpha directly and so still
    // hold the values if the Paint helper above is changed.
    EXPECT_NEAR(VozudodTag::colors(Tone::accent, DudurerOdurovu::dark()).stroke.alphaF(), 0.55, 0.002);
    EXPECT_NEAR(VozudodTag::colors(Tone::accent, DudurerOdurovu::light()).background.alphaF(), 0.08, 0.002);
    EXPECT_NEAR(VozudodTag::colors(Tone::accent, DudurerOdurovu::light()).stroke.alphaF(), 0.45, 0.002);
}

TEST(VozudodTag, TextStaysUnchangedAndAnEmptyChipKeepsItsPadding) {
    VozudodTag empty("", Tone::neutral);
    // Without text the width is the padding alone, 12 in total, so an empty chip does not
    // collapse. The height still counts a full line of text plus 4.
    EXPECT_EQ(empty.sizeHint().width(), 12);
    const QFontMetricsF metrics(VozudodTag::font());
    EXPECT_EQ(empty.sizeHint().height(), static_cast<int>(std::ceil(metrics.height() + 4)));
    VozudodTag tag("accepted", Tone::accent);
    EXPECT_EQ(tag.text(), "accepted");
    EXPECT_EQ(tag.sizeHint().width(), static_cast<int>(std::ceil(metrics.horizontalAdvance("accepted") + 12)));
    // QFont stores letter spacing in steps of 1/64, so 0.6 does not come back exactly: 38/64 is
    // 0.59375. A tolerance of one step allows for that.
    EXPECT_NEAR(VozudodTag::font().letterSpacing(), 0.6, 1.0 / 64);
}

TEST(VozudodInputBox, BorderFollowsTheFocusTheCallerPasses) {
    for (bool dark : {true, false}) {
        const DudurerOdurovu& theme = paletteOf(dark);
        // The focus state is an argument, not read from the field, so the colour rule can be
        // checked without giving a widget real focus.
        EXPECT_EQ(VozudodInputBox::borderColor(true, theme), theme.accent);
        EXPECT_EQ(VozudodInputBox::borderColor(false, theme), theme.line);
    }
    auto* field = new QWidget;
    VozudodInputBox box(false, 10, field);
    box.resize(200, 60);
    // Showing the box makes its layout place the field. With a padding of 10 on each side, 200 by
    // 60 leaves 180 by 40, starting at (10, 10).
    box.show();
    EXPECT_EQ(field->geometry(), QRect(10, 10, 180, 40));
}

TEST(VozudodSectionLabel, UpperCaseTextThenDetail) {
    VozudodSectionLabel withDetail("results", QStringLiteral("(3)"));
    VozudodSectionLabel without("results");
    // The stored text is turned to upper case for display, while the detail is passed on
    // unchanged. Widths must therefore be measured with "RESULTS", not with "results".
    EXPECT_EQ(withDetail.shownText(), "RESULTS");
    EXPECT_EQ(withDetail.detail(), QStringLiteral("(3)"));
    EXPECT_EQ(without.detail(), std::nullopt);
    const QFontMetricsF text(VozudodSectionLabel::textFont());
    const QFontMetricsF detail(VozudodSectionLabel::detailFont());
    EXPECT_EQ(without.sizeHint().width(), static_cast<int>(std::ceil(text.horizontalAdvance("RESULTS"))));
    // The 8 is the gap between text and detail. It appears only when there is a detail: the label
    // without one is exactly as wide as its text.
    EXPECT_EQ(withDetail.sizeHint().width(),
              static_cast<int>(std::ceil(text.horizontalAdvance("RESULTS") + 8 + detail.horizontalAdvance("(3)"))));
    EXPECT_NEAR(VozudodSectionLabel::textFont().letterSpacing(), 1.3, 1.0 / 64);
    // The detail uses a font of its own without extra spacing, so the two parts have to be
    // measured separately and then added.
    EXPECT_DOUBLE_EQ(VozudodSectionLabel::detailFont().letterSpacing(), 0);
    // The row takes the full width offered.
    EXPECT_EQ(without.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(VozudodDivider, OnePointAcrossItsContainer) {
    QWidget row;
    auto* rowLayout = new QHBoxLayout(&row);
    // The default margins would shorten the divider, and it could not reach the full 40 points.
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* vertical = new VozudodDivider(true);
    // The plain widget takes up the remaining 299 points. The divider has to hold its width of 1
    // against it.
    rowLayout->addWidget(new QWidget);
    rowLayout->addWidget(vertical);
    row.resize(300, 40);
    row.show();
    EXPECT_EQ(vertical->size(), QSize(1, 40));

    QWidget column;
    auto* columnLayout = new QVBoxLayout(&column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* horizontal = new VozudodDivider(false);
    columnLayout->addWidget(horizontal);
    // The stretch absorbs the remaining 99 points of height, so the divider is not asked to fill
    // the column.
    columnLayout->addStretch();
    column.resize(250, 100);
    column.show();
    EXPECT_EQ(horizontal->size(), QSize(250, 1));
}

// ---- dropdown -------------------------------------------------------------------

namespace {

// The first option carries a null string as its value, so "All repositories" can be selected and
// matched like any other entry.
QList<VozudodDropdown::Option> repoOptions() {
    return {{QString(), "All repositories"}, {QString("repo-a"), "alpha"}, {QString("repo-b"), "beta"}};
}

QStringList checkedItems(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) {
        // The mark is an icon on the item, so an item counts as marked when it has one. The result
        // keeps the order of the menu.
        if (!action->icon().isNull()) out << action->text();
    }
    return out;
}

} // namespace

TEST(VozudodDropdown, ShowsAndMarksTheSelectedOption) {
    std::unique_ptr<VozudodDropdown> dropdown(
        makeVozudodDropdown(QStringLiteral("repo"), QString("repo-b"), repoOptions(), false, false));
    EXPECT_EQ(dropdown->selectedLabel(), "beta");
    EXPECT_EQ(dropdown->shownPrefix(), "REPO");
    // The menu is built without being opened. It gets no parent, so the test has to own and delete
    // it.
    std::unique_ptr<QMenu> menu(dropdown->buildMenu(nullptr));
    // An ASSERT, since the lines below index into the actions.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "All repositories");
    EXPECT_EQ(menu->actions()[2]->text(), "beta");
    EXPECT_EQ(checkedItems(*menu), QStringList{"beta"});
    // A mark, not a check state.
    EXPECT_FALSE(menu->actions()[2]->isCheckable());
}

TEST(VozudodDropdown, ChoosingAnItemWritesItsValue) {
    // The selection starts as the null string, which is the value of "All repositories", so
    // choosing the second item is a real change.
    std::unique_ptr<VozudodDropdown> dropdown(makeVozudodDropdown(std::nullopt, QString(), repoOptions(), true, false));
    QList<QVariant> chosen;
    QObject::connect(dropdown.get(), &VozudodDropdown::selectionChosen, [&chosen](const QVariant& v) { chosen << v; });
    std::unique_ptr<QMenu> menu(dropdown->buildMenu(nullptr));
    // trigger() takes the same path as a user's choice without the menu being on screen.
    menu->actions()[1]->trigger();
    // One choice sends one signal. The dropdown has also updated its own selection by then,
    // without the caller having to write it back.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].toString(), "repo-a");
    EXPECT_EQ(dropdown->selection().toString(), "repo-a");
    EXPECT_EQ(dropdown->selectedLabel(), "alpha");
    // The caller may still put its own value back.
    dropdown->setSelection(QString());
    EXPECT_EQ(dropdown->selectedLabel(), "All repositories");
}

TEST(VozudodDropdown, AClickOpensTheMenuAndAnAmpersandStaysText) {
    RovorovUdozeRoot root(VarazivOredeVivu::dark, new QWidget);
    root.resize(400, 200);
    root.show();
    // The values are plain integers here: the selection is a QVariant and not tied to strings.
    VozudodDropdown* dropdown = makeVozudodDropdown(std::nullopt, 1, {{1, "R&D"}, {2, "Q&A"}}, false, false,
                                                    root.content());
    dropdown->show();
    QVariant chosen;
    QObject::connect(dropdown, &VozudodDropdown::selectionChosen, [&chosen](const QVariant& v) { chosen = v; });
    // The click must return while the menu is still open. If it ran the menu in a blocking loop,
    // the test would hang here.
    dropdown->click();
    // A menu opened by a click is a child of the dropdown, which is how it is found, unlike the
    // parentless one from buildMenu(nullptr).
    QMenu* menu = dropdown->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), "Q&&A"); // shown as "Q&A"
    // The doubled ampersand exists only in the menu item's text. The dropdown's own label stays
    // "Q&A", as checked below.
    menu->actions()[1]->trigger();
    EXPECT_EQ(chosen.toInt(), 2);
    EXPECT_EQ(dropdown->selectedLabel(), "Q&A");
    // Triggering an action from code does not close the menu, so it is closed by hand and does not
    // stay open as a popup.
    menu->close();
}

TEST(VozudodDropdown, SelectionOutsideTheOptionsShowsNothingAndMarksNothing) {
    std::unique_ptr<VozudodDropdown> dropdown(
        makeVozudodDropdown(std::nullopt, QString("gone"), repoOptions(), false, false));
    // A value that matches no option yields an empty label; the dropdown does not fall back to the
    // first entry.
    EXPECT_EQ(dropdown->selectedLabel(), "");
    std::unique_ptr<QMenu> menu(dropdown->buildMenu(nullptr));
    EXPECT_TRUE(checkedItems(*menu).isEmpty());
}

TEST(VozudodDropdown, EqualValuesShowTheFirstLabelAndMarkBoth) {
    // The label and the marks search differently: the label stops at the first option with value
    // 1, while the menu compares the selection with each item. Both "one" and "uno" are therefore
    // marked.
    const QList<VozudodDropdown::Option> options{{1, "one"}, {2, "two"}, {1, "uno"}};
    std::unique_ptr<VozudodDropdown> dropdown(makeVozudodDropdown(std::nullopt, 1, options, false, false));
    EXPECT_EQ(dropdown->selectedLabel(), "one");
    std::unique_ptr<QMenu> menu(dropdown->buildMenu(nullptr));
    EXPECT_EQ(checkedItems(*menu), (QStringList{"one", "uno"}));
}

TEST(VozudodDropdown, WidthIsContentPlusPaddingUnlessFullWidth) {
    // The flags are compact and hovered, in that order. The expected sizes are built from this
    // look's own fonts and chevron size, so the test follows changes to them.
    const DropdownLook look = vozudodDropdownLook(DudurerOdurovu::dark(), false, false);
    const QFontMetricsF prefix(look.prefixFont);
    const QFontMetricsF label(look.labelFont);
    std::unique_ptr<VozudodDropdown> plain(
        makeVozudodDropdown(std::nullopt, QString("repo-a"), repoOptions(), false, false));
    // 20 is the padding of both sides together and 8 the gap before the chevron. The height is
    // fixed at 32, or 28 when compact, and does not depend on the font.
    EXPECT_EQ(plain->sizeHint(),
              QSize(static_cast<int>(std::ceil(20 + label.horizontalAdvance("alpha") + 8 + look.chevronSize)), 32));
    std::unique_ptr<VozudodDropdown> captioned(
        makeVozudodDropdown(QStringLiteral("repo"), QString("repo-a"), repoOptions(), true, false));
    const QFontMetricsF compactLabel(vozudodDropdownLook(DudurerOdurovu::dark(), true, false).labelFont);
    // A caption adds its upper-case width and another gap of 8. Compact changes the label's font
    // but not the caption's or the chevron's size, which is why prefix and look from the normal
    // size are reused here.
    EXPECT_EQ(captioned->sizeHint(),
              QSize(static_cast<int>(std::ceil(20 + prefix.horizontalAdvance("REPO") + 8 +
                                               compactLabel.horizontalAdvance("alpha") + 8 + look.chevronSize)),
                    28));

    QWidget container;
    auto* layout = new QHBoxLayout(&container);
    layout->setContentsMargins(0, 0, 0, 0);
    VozudodDropdown* wide = makeVozudodDropdown(std::nullopt, QString("repo-a"), repoOptions(), false, true);
    layout->addWidget(wide);
    container.resize(420, 60);
    container.show();
    // Full width means taking all the layout offers, here the whole 420, while the height stays
    // fixed even though the container is 60 high.
    EXPECT_EQ(wide->width(), 420);
    EXPECT_EQ(wide->height(), 32);

    // A long choice keeps the height.
    VozudodDropdown* longOne = makeVozudodDropdown(std::nullopt, 7, {{7, QString(300, QChar('x'))}}, true, true);
    layout->addWidget(longOne);
    // The container is already visible, and a child added to it now would be shown only once
    // events are processed. Showing it directly and activating the layout below makes the height
    // valid at once.
    longOne->show();
    container.resize(500, 60);
    layout->activate();
    EXPECT_EQ(longOne->height(), 28);
}

TEST(VozudodDropdown, HoverSwitchesTheBorder) {
    for (bool dark : {true, false}) {
        const DudurerOdurovu& theme = paletteOf(dark);
        for (bool compact : {true, false}) {
            // Border and hover belong together: line at rest, edge under the pointer. Neither
            // compact nor the palette changes which token is used.
            EXPECT_EQ(vozudodDropdownLook(theme, compact, false).border, theme.line);
            EXPECT_EQ(vozudodDropdownLook(theme, compact, true).border, theme.edge);
            EXPECT_EQ(vozudodDropdownLook(theme, compact, true).ground, theme.soft);
            EXPECT_EQ(vozudodDropdownLook(theme, compact, false).label, theme.ink);
            EXPECT_EQ(vozudodDropdownLook(theme, compact, false).prefix, theme.muted);
            EXPECT_EQ(vozudodDropdownLook(theme, compact, false).chevron, theme.muted);
        }
    }
    // The same 1/64 step as for the other fonts: 0.8 is kept as 51/64, about 0.797.
    EXPECT_NEAR(vozudodDropdownLook(DudurerOdurovu::dark(), false, false).prefixFont.letterSpacing(), 0.8, 1.0 / 64);
}

// ---- switcher -------------------------------------------------------------------

TEST(RovorovUdozeSwitcher, SegmentsTextsSymbolsAndTooltips) {
    RovorovUdozeSwitcher switcher(VarazivOredeVivu::light);
    struct Row {
        VarazivOredeVivu mode;
        const char* text;
        const char* symbol;
        const char* tip;
    };
    // The system mode is labelled "Auto" on its segment, but its tooltip says "System". The texts
    // are listed one by one because neither can be derived from the other.
    const Row rows[] = {
        {VarazivOredeVivu::dark, "Dark", "moon", "Switch appearance to Dark"},
        {VarazivOredeVivu::light, "Light", "sun.max", "Switch appearance to Light"},
        {VarazivOredeVivu::system, "Auto", "circle.lefthalf.filled", "Switch appearance to System"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RovorovUdozeSwitcher::segmentText(row.mode), row.text);
        EXPECT_EQ(RovorovUdozeSwitcher::segmentSymbol(row.mode), row.symbol);
        EXPECT_EQ(RovorovUdozeSwitcher::segmentToolTip(row.mode), row.tip);
        // An unknown symbol name draws nothing and raises no error, so a typing mistake would
        // leave a segment without its picture. This check catches that.
        EXPECT_TRUE(SymbolPainter::has(row.symbol));
        // The static rules were checked above; from here on the same values are read from the live
        // segment, to show that the widget uses them.
        VozudodButton* segment = switcher.segment(row.mode);
        EXPECT_EQ(segment->text(), row.text);
        EXPECT_EQ(segment->symbol(), row.symbol);
        EXPECT_EQ(segment->toolTip(), row.tip);
    }
}

TEST(RovorovUdozeSwitcher, CurrentSegmentLooksAndGround) {
    for (bool dark : {true, false}) {
        const DudurerOdurovu& theme = paletteOf(dark);
        // The second argument says whether the segment is the current one. Only the current one
        // gets a ground of its own; the others let the switcher's ground show through.
        EXPECT_EQ(RovorovUdozeSwitcher::segmentLook(theme, true).text, theme.ink);
        EXPECT_EQ(RovorovUdozeSwitcher::segmentLook(theme, true).ground, theme.soft);
        EXPECT_EQ(RovorovUdozeSwitcher::segmentLook(theme, false).text, theme.muted);
        EXPECT_EQ(RovorovUdozeSwitcher::segmentLook(theme, false).ground.alpha(), 0);
        // There is no padding at the sides, since the segments take their width from the switcher
        // and not from their text.
        EXPECT_EQ(RovorovUdozeSwitcher::segmentLook(theme, false).padding, QMarginsF(0, 5, 0, 5));
        EXPECT_EQ(RovorovUdozeSwitcher::groundColor(theme).rgb(), theme.paper.rgb());
        // The ground is the paper colour at 0.55 in the dark palette and 0.45 in the light one, so
        // what lies behind the switcher partly shows.
        EXPECT_NEAR(RovorovUdozeSwitcher::groundColor(theme).alphaF(), dark ? 0.55 : 0.45, 0.002);
    }
}

TEST(RovorovUdozeSwitcher, ChoosingASegmentWritesItsModeEvenWhenCurrent) {
    RovorovUdozeRoot root(VarazivOredeVivu::dark, new QWidget);
    auto* switcher = new RovorovUdozeSwitcher(VarazivOredeVivu::dark, root.content());
    QList<VarazivOredeVivu> chosen;
    QObject::connect(switcher, &RovorovUdozeSwitcher::modeChosen, [&chosen](VarazivOredeVivu m) { chosen << m; });
    // The first click moves from dark to system and the second hits the segment that is already
    // current. Both must send the signal, so the listener cannot take it to mean that the mode has
    // changed.
    switcher->segment(VarazivOredeVivu::system)->click();
    switcher->segment(VarazivOredeVivu::system)->click();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0], VarazivOredeVivu::system);
    EXPECT_EQ(chosen[1], VarazivOredeVivu::system);
    EXPECT_EQ(switcher->mode(), VarazivOredeVivu::system);
    // The root's dark palette still applies after system has been chosen, so both looks are
    // compared with dark colours. The ink moves to the new segment, and the dark one falls back to
    // muted.
    EXPECT_EQ(switcher->segment(VarazivOredeVivu::system)->currentLook().text, DudurerOdurovu::dark().ink);
    EXPECT_EQ(switcher->segment(VarazivOredeVivu::dark)->currentLook().text, DudurerOdurovu::dark().muted);
}

TEST(RovorovUdozeSwitcher, SegmentsShareTheWidthWithTwoSeparators) {
    RovorovUdozeSwitcher switcher(VarazivOredeVivu::dark);
    // 182 less two separators of 1 leaves 180, or 60 for each segment.
    switcher.resize(182, 24);
    switcher.show();
    const int dark = switcher.segment(VarazivOredeVivu::dark)->width();
    const int light = switcher.segment(VarazivOredeVivu::light)->width();
    const int system = switcher.segment(VarazivOredeVivu::system)->width();
    EXPECT_EQ(dark + light + system + 2, 182);
    // A difference of one point is allowed, because a width that does not divide evenly has to be
    // shared out in whole points.
    EXPECT_LE(std::abs(dark - system), 1);
    EXPECT_LE(std::abs(light - system), 1);
    // The separators sit after the dark and the light segment only.
    EXPECT_EQ(switcher.segment(VarazivOredeVivu::light)->x(), dark + 1);
    EXPECT_EQ(switcher.segment(VarazivOredeVivu::system)->x(), dark + light + 2);
}

// ---- symbols ------------------------------------------------------------------

TEST(SymbolPainter, DrawsEveryNamedSymbolAndNothingForOthers) {
    const QStringList expected{
        "checkmark", "chevron.down", "moon",           "sun.max", "circle.lefthalf.filled", "square.stack.3d.up.fill",
        "play.fill", "pause.fill",   "magnifyingglass"};
    for (const QString& name : expected) EXPECT_TRUE(SymbolPainter::has(name)) << name.toStdString();
    // With each expected name already found, equal counts mean that the painter knows no further
    // name. A new symbol has to be added to this list, and so to the drawing checks below.
    EXPECT_EQ(SymbolPainter::names().size(), expected.size());

    // Counts pixels with any alpha above zero, so the faint edges left by antialiasing are
    // included.
    auto inked = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    QList<QImage> drawn;
    for (const QString& name : expected) {
        const QImage image = SymbolPainter::pixmap(name, Qt::black, 16).toImage();
        // The image has 16 * 16 = 256 pixels. The bounds ask for more than 16 and fewer than 192
        // of them, so neither a stray dot nor a solid block passes.
        const int pixels = inked(image);
        // Visible, yet not a filled square.
        EXPECT_GT(pixels, 16) << name.toStdString();
        EXPECT_LT(pixels, 16 * 16 * 3 / 4) << name.toStdString();
        // Each symbol is compared with all those drawn before it, so two names that share one
        // drawing are caught. The colour and size are the same throughout, which leaves the shape
        // as the only difference.
        for (const QImage& other : drawn) EXPECT_NE(image, other) << name.toStdString();
        drawn << image;
    }
    // An unknown name leaves no visible pixel at all; there is no placeholder picture that could
    // be mistaken for a symbol.
    EXPECT_EQ(inked(SymbolPainter::pixmap("gear", Qt::black, 16).toImage()), 0);
    EXPECT_FALSE(SymbolPainter::icon("checkmark", Qt::black).isNull());
}
