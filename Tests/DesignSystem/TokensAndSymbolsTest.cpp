// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/MotionPreference.h"
#include "DesignSystem/Symbols.h"
#include "Platform/Text/Localized.h"
#include "ProcessState.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace Qivo::DesignSystem;

// Fixes the values that views take from the design system: exact colours, timings and fonts, the
// choice of battery symbol, the presence of a drawing for each listed symbol name, and the lookup
// of interface texts. Tables of cases hold the edges where a decision changes. Two things come
// from outside the tokens, the interface language and the desktop's motion switch; their tests
// replace the language function, the default locale or the reader's output, so the results do not
// depend on the machine.
TEST(DesignTokens, ColoursAreExactFractions)
{
    // The expected fraction is narrowed to float so that both sides carry the same rounding. As a
    // double, 15 / 255.0 differs from its float form by more than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(DesignTokens::canvas().redF(), float(15 / 255.0));
    EXPECT_NEAR(DesignTokens::storageFree().alphaF(), 0.2, 1e-4);
    // QColor keeps channels as 16-bit integers, so 0.035 comes back as 2294 / 65535, about
    // 0.035004. The tolerance accepts that but rejects an alpha rounded to 8 bits, where 9 / 255
    // is about 0.0353.
    EXPECT_NEAR(DesignTokens::tileFill().alphaF(), 0.035, 1e-4);
    EXPECT_FLOAT_EQ(DesignTokens::destructive().redF(), 1.0f);
    EXPECT_FLOAT_EQ(DesignTokens::destructive().greenF(), float(123 / 255.0));
    EXPECT_EQ(DesignTokens::textPrimary().rgb(), QColor(237, 236, 238).rgb());
    EXPECT_NEAR(DesignTokens::shadow().alphaF(), 0.4, 1e-4);
    EXPECT_EQ(DesignTokens::accent().rgba(), qRgba(217, 194, 156, 255));
    EXPECT_EQ(DesignTokens::quickEase(), 120);
    EXPECT_EQ(DesignTokens::overlayEase(), 250);
}

TEST(DesignTokens, TitleFontsAreOneStepLighterForChinese)
{
    // prefersChinese is a replaceable function shared by the whole process, so the original is
    // kept and put back as soon as both fonts have been read; later tests need the real one.
    const auto saved = prefersChinese;
    prefersChinese = [] { return false; };
    const QFont latin = DesignTokens::titleFont();
    prefersChinese = [] { return true; };
    const QFont chinese = DesignTokens::titleFont();
    prefersChinese = saved;

    EXPECT_EQ(latin.pixelSize(), 20);
    EXPECT_EQ(chinese.pixelSize(), 20);
    EXPECT_EQ(latin.family(), QString::fromLatin1(FontFamily::rounded));
    EXPECT_EQ(chinese.family(), QString::fromLatin1(FontFamily::roundedMedium));
    EXPECT_EQ(DesignTokens::displayFont().pixelSize(), 24);
}

TEST(DesignTokens, TheTitleWeightFollowsTheInterfaceLanguageNotTheSystemLocale)
{
    // The tests run in English; the region formats may say anything.
    ASSERT_FALSE(Qivo::prefersChinese());
    const QivoTest::ScopedDefaultLocale chineseRegion(QLocale(QLocale::Chinese, QLocale::China));
    // Proves that the Chinese default locale took hold. Otherwise the expectations below would
    // pass without having tested anything.
    ASSERT_TRUE(QLocale().uiLanguages().first().startsWith(QLatin1String("zh")));
    const bool chinese = prefersChinese();
    const QString family = DesignTokens::titleFont().family();
    EXPECT_FALSE(chinese);
    EXPECT_EQ(family, QString::fromLatin1(FontFamily::rounded));
}

TEST(MotionPreference, DesktopSwitchDecidesAndAbsenceKeepsMotion)
{
    struct Case
    {
        const char *name;
        // No value means that the reader gave no output at all, which is a different case from
        // text that is not understood. Both keep motion on.
        std::optional<QString> output;
        bool reduce;
    };
    const Case cases[] = {
        { "animations off", QStringLiteral("false\n"), true },
        { "animations on", QStringLiteral("true\n"), false },
        { "no gsettings", std::nullopt, false },
        { "unexpected text", QStringLiteral("No such schema"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktopAsksForReducedMotion([&] { return c.output; }), c.reduce);
    }
    // Here there is no reader to call, not one that returns nothing; that too must leave motion
    // on.
    EXPECT_FALSE(desktopAsksForReducedMotion({}));
}

TEST(Symbols, BatteryBands)
{
    struct Case
    {
        int percent;
        bool charging;
        bool full;
        const char *name;
    };
    // The rows follow the order of the decision: full beats charging, charging beats the level,
    // then the level picks a band. The pairs 88/87, 63/62, 38/37 and 13/12 sit on both sides of a
    // band's lower edge, so 63 still gives the 75 symbol while 62 drops to 50.
    const Case cases[] = {
        { 40, false, true, "qivo.battery.100" },
        { 95, true, false, "qivo.battery.charging" },
        { 100, true, true, "qivo.battery.100" },
        { 88, false, false, "qivo.battery.100" },
        { 87, false, false, "qivo.battery.75" },
        { 63, false, false, "qivo.battery.75" },
        { 62, false, false, "qivo.battery.50" },
        { 38, false, false, "qivo.battery.50" },
        { 37, false, false, "qivo.battery.25" },
        { 13, false, false, "qivo.battery.25" },
        { 12, false, false, "qivo.battery" },
        { 0, false, false, "qivo.battery" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.percent));
        EXPECT_EQ(batterySymbolName(c.percent, c.charging, c.full), QString::fromLatin1(c.name));
    }
}

TEST(Symbols, EveryNamedSymbolIsDrawable)
{
    const char *own[] = { "qivo.folder", "qivo.photo", "qivo.microphone", "qivo.file", "qivo.device", "qivo.contact",
        "qivo.battery.100", "qivo.video", "qivo.profile", "qivo.phone", "qivo.note", "qivo.message", "qivo.export",
        "qivo.drop", "qivo.camera", "qivo.bookmark", "qivo.battery", "qivo.book", "qivo.battery.charging",
        "qivo.battery.75", "qivo.battery.50", "qivo.battery.25", "qivo.backup", "qivo.apps", "qivo.wifi",
        "qivo.transfer", "qivo.toMac", "qivo.settings", "qivo.screenshot", "qivo.restart", "qivo.power", "qivo.media",
        "qivo.lock", "qivo.hardware", "qivo.gauge", "qivo.document", "qivo.clean", "qivo.audio", "qivo.archive",
        "qivo.about", "qivo.toIPhone", "qivo.storage", "qivo.refresh", "qivo.play.fill" };
    for (const char *name : own) {
        const OwnSymbol symbol = ownSymbol(QString::fromLatin1(name));
        // A symbol may consist of strokes alone or of a filled shape alone, so either one is
        // enough.
        EXPECT_TRUE(symbol.stroke || symbol.fill) << name;
    }
    const char *system[] = { "chevron.right", "chevron.left", "chevron.down", "xmark", "xmark.circle.fill",
        "magnifyingglass", "checkmark", "checkmark.circle.fill", "minus", "circle", "circle.fill", "camera.fill",
        "bolt.fill", "flashlight.off.fill", "folder" };
    for (const char *name : system)
        EXPECT_FALSE(systemSymbolGlyph(QString::fromLatin1(name)).isEmpty()) << name;
    // An unknown name gives an empty string, which is what lets the loop above tell a missing
    // glyph from a present one.
    EXPECT_TRUE(systemSymbolGlyph(QStringLiteral("no.such.symbol")).isEmpty());
    EXPECT_NEAR(ownSymbolEdge(13), 17.6, 0.01);
}

TEST(KitTexts, OwnKeysHaveEnglishTextAndUnknownKeysComeBack)
{
    EXPECT_EQ(DesignTokens::localized(QStringLiteral("common.close")), QStringLiteral("Close"));
    EXPECT_EQ(DesignTokens::localized(QStringLiteral("common.passwordMismatch")),
        QStringLiteral("The passwords do not match."));
    EXPECT_EQ(DesignTokens::localized(QStringLiteral("common.nope")), QStringLiteral("common.nope"));
}
