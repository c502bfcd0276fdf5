// Palettes, theme modes, the theme root and the formatters of the design system.
#include "Platform/AppearanceApplier.hpp"
#include "Platform/Clock.hpp"
#include "RovorovUdoze/Appearance.hpp"
#include "RovorovUdoze/DudurerOdurovu.hpp"
#include "RovorovUdoze/RovorovUdozeRoot.hpp"
#include "RovorovUdoze/Theme.hpp"
#include "RovorovUdoze/VarazivOredeVivu.hpp"
#include "RovorovUdoze/Vozudod.hpp"

#include <QApplication>
#include <QEvent>
#include <QStyle>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zavri;

namespace {

// The name leaves out alpha, so callers check opacity separately. Upper case matches the way the
// expected values are written.
QString hex(const QColor& c) { return c.name(QColor::HexRgb).toUpper(); }

} // namespace

TEST(DudurerOdurovu, TokensOfBothPalettes) {
    // One row for each opaque token. The pointer to member lets the same loop read that token from
    // either palette.
    struct Row {
        const char* token;
        QColor DudurerOdurovu::*member;
        const char* dark;
        const char* light;
    };
    const Row rows[] = {
        {"paper", &DudurerOdurovu::paper, "#000000", "#F5EFE0"},
        {"panel", &DudurerOdurovu::panel, "#0C0B09", "#EDE6D4"},
        {"soft", &DudurerOdurovu::soft, "#14130F", "#E8E0CC"},
        {"ink", &DudurerOdurovu::ink, "#E6DEC7", "#17140E"},
        {"proseInk", &DudurerOdurovu::proseInk, "#D6CFB9", "#2A251B"},
        {"muted", &DudurerOdurovu::muted, "#9C9686", "#5F5849"},
        {"line", &DudurerOdurovu::line, "#2F2C27", "#D6CCB4"},
        {"edge", &DudurerOdurovu::edge, "#48443B", "#BDB197"},
        {"accent", &DudurerOdurovu::accent, "#C8AD86", "#765A33"},
        {"glyph", &DudurerOdurovu::glyph, "#8A7656", "#A88D63"},
    };
    const auto& dark = DudurerOdurovu::dark();
    const auto& light = DudurerOdurovu::light();
    for (const Row& row : rows) {
        // Adds the token's name to any failure in this pass, since the expectations themselves
        // only show `row.member`.
        SCOPED_TRACE(row.token);
        EXPECT_EQ(hex(dark.*row.member), row.dark);
        EXPECT_EQ(hex(light.*row.member), row.light);
        // hex() would not notice a translucent colour, so full opacity is checked on its own.
        EXPECT_EQ((dark.*row.member).alpha(), 255);
        EXPECT_EQ((light.*row.member).alpha(), 255);
        // Catches a token that has the same value in both palettes, such as one copied from dark
        // to light and left unchanged.
        EXPECT_NE(dark.*row.member, light.*row.member);
    }
    // tagFill is the translucent token, so it is compared by component. QColor rounds fractions to
    // 16-bit steps, hence a tolerance in place of exact equality.
    EXPECT_NEAR(dark.tagFill.redF(), 1.0, 1e-3);
    EXPECT_NEAR(dark.tagFill.greenF(), 0.969, 1e-3);
    EXPECT_NEAR(dark.tagFill.blueF(), 0.867, 1e-3);
    EXPECT_NEAR(dark.tagFill.alphaF(), 0.11, 1e-3);
    EXPECT_NEAR(light.tagFill.redF(), 0.09, 1e-3);
    EXPECT_NEAR(light.tagFill.greenF(), 0.078, 1e-3);
    EXPECT_NEAR(light.tagFill.blueF(), 0.055, 1e-3);
    EXPECT_NEAR(light.tagFill.alphaF(), 0.07, 1e-3);
    EXPECT_NE(dark.tagFill, light.tagFill);
    EXPECT_TRUE(dark.isDark);
    EXPECT_FALSE(light.isDark);
    EXPECT_NE(dark, light);
    // Built once and shared.
    EXPECT_EQ(&DudurerOdurovu::dark(), &dark);
}

TEST(DudurerOdurovu, EqualityIsMemberByMember) {
    DudurerOdurovu copy = DudurerOdurovu::dark();
    EXPECT_EQ(copy, DudurerOdurovu::dark());
    // Each comparison differs from the dark palette in exactly one member, first the flag and then
    // one colour. The copy is reset in between, so the second check cannot succeed because of the
    // first change.
    copy.isDark = false;
    EXPECT_NE(copy, DudurerOdurovu::dark());
    copy = DudurerOdurovu::dark();
    copy.glyph = DudurerOdurovu::light().glyph;
    EXPECT_NE(copy, DudurerOdurovu::dark());
}

TEST(DudurerOdurovu, OpacityVariantsScaleTheTokensOpacity) {
    // The factor multiplies the alpha already there and leaves the colour alone: an opaque accent
    // ends at 0.55, while tagFill goes from 0.11 to 0.055.
    const QColor accent = withOpacity(DudurerOdurovu::dark().accent, 0.55);
    EXPECT_EQ(hex(accent), "#C8AD86");
    EXPECT_NEAR(accent.alphaF(), 0.55, 1e-3);
    EXPECT_NEAR(withOpacity(DudurerOdurovu::dark().tagFill, 0.5).alphaF(), 0.055, 1e-3);
    // pick returns its first argument for the dark palette and its second for the light one,
    // unchanged, so exact comparison is fine.
    EXPECT_DOUBLE_EQ(DudurerOdurovu::dark().pick(0.10, 0.08), 0.10);
    EXPECT_DOUBLE_EQ(DudurerOdurovu::light().pick(0.10, 0.08), 0.08);
}

TEST(VarazivOredeVivu, RawValuesAndParsing) {
    // Stops here if the size is wrong, because the lines below index the list. Its order is
    // checked too.
    ASSERT_EQ(kAllVarazivOredeVivu.size(), 3u);
    EXPECT_EQ(kAllVarazivOredeVivu[0], VarazivOredeVivu::dark);
    EXPECT_EQ(kAllVarazivOredeVivu[1], VarazivOredeVivu::light);
    EXPECT_EQ(kAllVarazivOredeVivu[2], VarazivOredeVivu::system);
    // Every raw value has to parse back to its own mode, so a stored mode survives a round trip.
    for (VarazivOredeVivu mode : kAllVarazivOredeVivu) EXPECT_EQ(parseVarazivOredeVivu(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(VarazivOredeVivu::dark), "dark");
    EXPECT_EQ(rawValue(VarazivOredeVivu::light), "light");
    EXPECT_EQ(rawValue(VarazivOredeVivu::system), "system");
    // Parsing is exact: other capitals, a leading space and the empty string all give no value
    // rather than a default. "auto" fails as well, since the raw value of that mode is "system".
    for (const char* bad : {"Dark", "auto", "", " dark", "LIGHT", "System"}) {
        EXPECT_EQ(parseVarazivOredeVivu(QString::fromUtf8(bad)), std::nullopt) << bad;
    }
}

TEST(RovorovUdozeRoot, PaletteOfEveryModeUnderEverySystem) {
    // All six combinations of mode and system appearance. The forced modes give the same palette
    // under both systems; only the system mode follows the flag.
    struct Case {
        VarazivOredeVivu mode;
        bool systemDark;
        bool expectDark;
    };
    const Case cases[] = {
        {VarazivOredeVivu::dark, false, true},  {VarazivOredeVivu::dark, true, true},
        {VarazivOredeVivu::light, true, false}, {VarazivOredeVivu::light, false, false},
        {VarazivOredeVivu::system, true, true}, {VarazivOredeVivu::system, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RovorovUdozeRoot::paletteFor(c.mode, c.systemDark).isDark, c.expectDark)
            << rawValue(c.mode).toStdString() << " under " << (c.systemDark ? "dark" : "light");
    }
}

// Without a root to ask, the lookup falls back to the dark palette, and a null widget is accepted
// as well.
TEST(Theme, WidgetOutsideAnyRootSeesTheDarkPalette) {
    QWidget loose;
    EXPECT_EQ(Theme::of(&loose), DudurerOdurovu::dark());
    EXPECT_EQ(Theme::of(nullptr), DudurerOdurovu::dark());
}

TEST(Theme, NestedWidgetsReadTheNearestRoot) {
    auto* inner = new QWidget;
    // Two levels below the root, so the lookup has to climb past a plain widget to find it.
    auto* deeper = new QWidget(inner);
    RovorovUdozeRoot root(VarazivOredeVivu::light, inner);
    EXPECT_EQ(Theme::of(deeper), DudurerOdurovu::light());

    RovorovUdozeRoot outer(VarazivOredeVivu::dark);
    // This root is a child of the outer one, which deletes it. Its content lies under both, and
    // the nearer light root has to win while the outer keeps its dark palette.
    auto* nested = new RovorovUdozeRoot(VarazivOredeVivu::light, new QWidget, &outer);
    EXPECT_EQ(Theme::of(nested->content()), DudurerOdurovu::light());
    EXPECT_EQ(Theme::of(&outer), DudurerOdurovu::dark());
}

namespace {

// Counts the theme-changed events one widget receives.
class ThemeListener : public QWidget {
public:
    int changes = 0;

protected:
    // Counts and then passes the event on, so the listener otherwise behaves like any widget.
    bool event(QEvent* e) override {
        if (e->type() == ThemeRoot::themeChangedEvent()) ++changes;
        return QWidget::event(e);
    }
};

} // namespace

TEST(RovorovUdozeRoot, ForcedModeGivesTheWindowItsPaletteAndSwitchingTellsDescendants) {
    auto* listener = new ThemeListener;
    RovorovUdozeRoot root(VarazivOredeVivu::light, listener);
    // A forced mode states its scheme and sets a palette of its own on the window; Qt marks the
    // latter with WA_SetPalette.
    EXPECT_TRUE(root.prefersScheme());
    EXPECT_TRUE(root.testAttribute(Qt::WA_SetPalette));
    EXPECT_EQ(root.palette().color(QPalette::Window), DudurerOdurovu::light().paper);
    EXPECT_EQ(root.palette().color(QPalette::Highlight), DudurerOdurovu::light().accent);

    root.setMode(VarazivOredeVivu::dark);
    EXPECT_EQ(Theme::of(listener), DudurerOdurovu::dark());
    EXPECT_EQ(root.palette().color(QPalette::Window), DudurerOdurovu::dark().paper);
    // The count is read right after setMode with no event loop in between, so the event has to be
    // delivered synchronously, and just once.
    EXPECT_EQ(listener->changes, 1);

    // The same palette again is no change.
    root.setMode(VarazivOredeVivu::dark);
    EXPECT_EQ(listener->changes, 1);
}

TEST(RovorovUdozeRoot, SystemModeFollowsTheSystemAppearance) {
    AppearanceApplier& applier = AppearanceApplier::instance();
    // The applier is shared by the whole process and an earlier test may have left a forced mode,
    // so the test first returns it to following the system.
    applier.followSystem();
    // The test replaces the application's palette, so the present one is kept and put back at the
    // end.
    const QPalette original = QApplication::palette();

    // Stand in for the system switching to a light appearance and back to dark: the
    // platform changes the application palette and announces a theme change.
    auto systemLooks = [](const DudurerOdurovu& look) {
        // The palette is in place before the event goes out, so a handler that reads it sees the
        // new look.
        QApplication::setPalette(qtPalette(look));
        QEvent change(QEvent::ThemeChange);
        QApplication::sendEvent(qApp, &change);
    };
    systemLooks(DudurerOdurovu::light());
    // The rest means nothing unless the applier has taken the light look, so the test stops here
    // if it has not.
    ASSERT_FALSE(applier.systemIsDark());

    auto* listener = new ThemeListener;
    RovorovUdozeRoot root(VarazivOredeVivu::system, listener);
    EXPECT_FALSE(root.prefersScheme());
    // In system mode the window sets no palette of its own and so goes on inheriting the
    // application's.
    EXPECT_FALSE(root.testAttribute(Qt::WA_SetPalette));
    EXPECT_EQ(Theme::of(listener), DudurerOdurovu::light());

    systemLooks(DudurerOdurovu::dark());
    EXPECT_TRUE(applier.systemIsDark());
    EXPECT_EQ(Theme::of(listener), DudurerOdurovu::dark());
    // The switch changed the palette and also sent an event, yet the listener may hear of it only
    // once.
    EXPECT_EQ(listener->changes, 1);

    // A root in light mode stays light under the dark system.
    RovorovUdozeRoot forced(VarazivOredeVivu::light, new QWidget);
    EXPECT_EQ(Theme::of(forced.content()), DudurerOdurovu::light());

    QApplication::setPalette(original);
}

TEST(AppearanceApplier, ForcedPaletteIsNotMistakenForASystemChange) {
    AppearanceApplier& applier = AppearanceApplier::instance();
    applier.followSystem();
    // Forcing the opposite of the present system look makes sure that the application's palette
    // really changes.
    const bool systemDark = applier.systemIsDark();
    int announced = 0;
    // The lambda holds a reference to a local counter while the applier outlives this test, so the
    // connection has to be cut before the function returns.
    auto connection = QObject::connect(&applier, &AppearanceApplier::systemAppearanceChanged,
                                       [&announced](bool) { ++announced; });
    applyAppearance(systemDark ? VarazivOredeVivu::light : VarazivOredeVivu::dark);
    EXPECT_FALSE(applier.isFollowingSystem());
    // The applier still reports the system's own look, although the application now shows the
    // opposite palette.
    EXPECT_EQ(applier.systemIsDark(), systemDark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight),
              (systemDark ? DudurerOdurovu::light() : DudurerOdurovu::dark()).accent);
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(announced, 0);

    applyAppearance(VarazivOredeVivu::system);
    EXPECT_TRUE(applier.isFollowingSystem());
    EXPECT_EQ(applier.systemIsDark(), systemDark);
    // Returning to the system also changes the palette back, and that must not be announced
    // either.
    EXPECT_EQ(announced, 0);
    QObject::disconnect(connection);
}

TEST(Vozudod, FormatTokens) {
    // Values below 1000, all negative ones included, stay plain digits. The unit is chosen before
    // rounding, so 999999 becomes 1000.0k and not 1.0M. Exact halves go to the even digit: 1250 is
    // 1.25 and gives 1.2k, while 1750000 is 1.75 and gives 1.8M. The smallest integer checks that
    // nothing negates it, which would overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},          {950, "950"},      {999, "999"},
        {-3, "-3"},        {-1500, "-1500"},  {1000, "1.0k"},
        {1234, "1.2k"},    {1250, "1.2k"},    {1260, "1.3k"},
        {2250, "2.2k"},    {1750000, "1.8M"}, {999999, "1000.0k"},
        {1000000, "1.0M"}, {2500000, "2.5M"}, {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [tokens, text] : cases) EXPECT_EQ(Vozudod::formatTokens(tokens).toStdString(), text) << tokens;
}

TEST(Vozudod, FormatLatency) {
    // Two decimals below 1, one below 100 and none from there on. The unrounded value picks the
    // group, so 0.999 prints as 1.00ms and 99.96 as 100.0ms. Negative values fall in the first
    // group, and 1e20 shows that the number does not pass through a 64-bit integer.
    const std::pair<double, std::string> cases[] = {
        {0, "0.00ms"},
        {0.456, "0.46ms"},
        {0.999, "1.00ms"},
        {1, "1.0ms"},
        {12.34, "12.3ms"},
        {99.96, "100.0ms"},
        {100, "100ms"},
        {250.4, "250ms"},
        {-2, "-2.00ms"},
        {12345.6, "12346ms"},
        // Exact halves round as printf rounds them: to the even digit.
        {0.125, "0.12ms"},
        {2.25, "2.2ms"},
        {100.5, "100ms"},
        {101.5, "102ms"},
        {std::nan(""), "nanms"},
        {1e20, "100000000000000000000ms"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(Vozudod::formatLatency(ms).toStdString(), text) << ms;
}

TEST(Vozudod, RelativeTime) {
    const double now = 1769850900; // any fixed instant
    // Pairs of age in seconds and text. Ages are cut down, never rounded up: 59.9 is still 59s,
    // and 3599 is 59m. Anything under 5 seconds is "now", and so is a date in the future, here one
    // day ahead.
    const std::pair<double, const char*> cases[] = {
        {0, "now"},
        {4.9, "now"},
        {-86400, "now"},
        {5, "5s ago"},
        {59.9, "59s ago"},
        {60, "1m ago"},
        {3599, "59m ago"},
        {3600, "1h ago"},
        {86399, "23h ago"},
        {86400, "1d ago"},
        {86400 * 400.0, "400d ago"},
    };
    for (const auto& [age, text] : cases) EXPECT_EQ(Vozudod::relativeTime(now - age, now).toStdString(), text) << age;
    ManualClock clock(now);
    // The overload with a clock takes the present from it; 125 seconds are two full minutes, and
    // the remaining 5 are dropped.
    EXPECT_EQ(Vozudod::relativeTime(now - 125, clock), "2m ago");
    // Dates whose age does not fit a count of seconds get a fixed text, never garbage.
    EXPECT_EQ(Vozudod::relativeTime(-1e300, now), "long ago");
    EXPECT_EQ(Vozudod::relativeTime(std::nan(""), now), "now");
    EXPECT_EQ(Vozudod::relativeTime(1e300, now), "now");
}
