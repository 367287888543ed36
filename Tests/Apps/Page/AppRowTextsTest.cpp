// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/AppRowTexts.h"

#include "../Model/AppsModelFixture.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::AppRowTexts;

namespace {

// Fixes the wording the apps page shows for sizes, the meta line, the detail rows, icon
// placeholders and dates. The meta-line tests pass this constant as the current time, so "3 days
// ago" holds on whatever day they run. Where words or date order matter, a locale is passed
// explicitly instead of relying on the machine's. Most checks are tables whose case name goes into
// SCOPED_TRACE, so a failure tells which row broke.
const QDateTime now(QDate(2026, 3, 2), QTime(12, 0));

// Drops each part's tone, so the comparisons below cover wording and order only.
QStringList texts(const QList<MetaPart> &parts)
{
    QStringList list;
    for (const MetaPart &part : parts)
        list.append(part.text);
    return list;
}

} // namespace

TEST(AppRowTexts, SizesTurnToGigabytesFromOneBillionBytes)
{
    // The unit is decimal: 1,000,000,000 bytes are 1.0 GB. The decimal place is gone at 150 GB,
    // and a size that is not known shows dashes, not zero.
    const struct
    {
        const char *name;
        std::optional<qint64> bytes;
        QString expected;
    } cases[] = {
        { "unknown", std::nullopt, QStringLiteral("--") },
        { "one billion", 1'000'000'000, QStringLiteral("1.0 GB") },
        { "hundreds", 150'000'000'000, QStringLiteral("150 GB") },
        { "small", 532, QStringLiteral("532 bytes") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sizeText(c.bytes), c.expected);
    }
    // Below a billion the byte-count formatter speaks, whatever it rounds to.
    EXPECT_NE(uninstallSizeText(999'999'999), QStringLiteral("1.0 GB"));
    // 1,500,000,000 / 1,000,000,000 keeps one decimal, while exactly 100 GB already has none.
    EXPECT_EQ(uninstallSizeText(1'500'000'000), QStringLiteral("1.5 GB"));
    EXPECT_EQ(uninstallSizeText(100'000'000'000), QStringLiteral("100 GB"));
}

TEST(AppRowTexts, MetaLineLeavesOutWhatReasonsAlreadySay)
{
    // The shared starting point: version 2.1, updated three days before now. Later cases copy it
    // or start from a fresh app to isolate one fact.
    InstalledApp base = QivoTest::app(QStringLiteral("a"), QStringLiteral("A"));
    base.version = QStringLiteral("2.1");
    base.updatedAt = now.addDays(-3);
    // Reasons are handed to metaParts ready made, so the cases can combine them freely with an
    // app's facts.
    const UninstallReason stale { UninstallReason::Kind::Stale };
    const UninstallReason gone { UninstallReason::Kind::Gone };
    InstalledApp sideloaded = QivoTest::app(QStringLiteral("b"), QStringLiteral("B"));
    sideloaded.isFromAppStore = false;
    InstalledApp emptyData = base;
    // Zero is a known size, yet it must not produce a "0 bytes of data" part.
    emptyData.dataBytes = 0;
    InstalledApp future = QivoTest::app(QStringLiteral("c"), QStringLiteral("C"));
    // Five days ahead of now; the age is held at zero instead of becoming negative.
    future.updatedAt = now.addDays(5);
    InstalledApp blankVersion = QivoTest::app(QStringLiteral("d"), QStringLiteral("D"));
    // An empty version must give no part at all, not an empty one with a separator around it.
    blankVersion.version = QString();

    // The expected order is reasons first, then version and update date, and the App Store notice
    // last when no reason has already given it.
    const struct
    {
        const char *name;
        InstalledApp app;
        QList<UninstallReason> reasons;
        // Independent of the Gone reason: with both set the notice appears once, at the front;
        // with only this flag it moves to the end.
        bool isGone;
        QStringList expected;
    } cases[] = {
        { "plain facts", base, {}, false, { QStringLiteral("2.1"), QStringLiteral("Updated 3 days ago") } },
        { "stale replaces the update date", base, { stale }, false,
            { QStringLiteral("Not updated for current iOS"), QStringLiteral("2.1") } },
        { "gone once", base, { gone }, true,
            { QStringLiteral("No longer in the App Store"), QStringLiteral("2.1"),
                QStringLiteral("Updated 3 days ago") } },
        { "gone without the reason", base, {}, true,
            { QStringLiteral("2.1"), QStringLiteral("Updated 3 days ago"),
                QStringLiteral("No longer in the App Store") } },
        { "not from the store only", sideloaded, {}, false, { QStringLiteral("Not from the App Store") } },
        { "no data part for zero bytes", emptyData, {}, false,
            { QStringLiteral("2.1"), QStringLiteral("Updated 3 days ago") } },
        { "a future date reads as now", future, {}, false, { QStringLiteral("Updated 0 seconds ago") } },
        { "nothing at all", blankVersion, {}, false, {} },
        { "a low rating with one decimal", blankVersion, { UninstallReason::lowRating(2.44) }, false,
            { QStringLiteral("Rated 2.4") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(metaParts(c.app, c.reasons, c.isGone, now, QLocale(QLocale::English))), c.expected);
    }
    // 2,500,000 bytes are 2.5 MB in decimal units. As nothing else is known about this app, the
    // data part is the whole line.
    InstalledApp sized = blankVersion;
    sized.dataBytes = 2'500'000;
    EXPECT_EQ(metaPlainText(metaParts(sized, {}, false, now)), QStringLiteral("2.5 MB of data"));
}

TEST(AppRowTexts, StyledMetaEscapesWhatThePhoneSent)
{
    // The first text carries markup, as a version string from an app could, and must reach the
    // rich text as literal characters.
    const QList<MetaPart> parts { { QStringLiteral("<b>1.0</b>"), MetaPart::Tone::Secondary },
        { QStringLiteral("Updated"), MetaPart::Tone::Tertiary } };
    const QString styled = metaStyledText(parts);
    EXPECT_TRUE(styled.contains(QStringLiteral("&lt;b&gt;1.0&lt;/b&gt;")));
    EXPECT_FALSE(styled.contains(QStringLiteral("<b>")));
    // Each part and the separator between them has its own font tag, so n parts give 2n - 1 tags,
    // here 3.
    EXPECT_EQ(styled.count(QStringLiteral("<font")), 3) << "two parts and one separator";
    // No parts give an empty string, without leftover tags.
    EXPECT_EQ(metaStyledText({}), QString());
}

TEST(AppRowTexts, DetailsComeInRowsOfThreeEndingWithTheBundleID)
{
    InstalledApp full = QivoTest::app(QStringLiteral("com.example.full"), QStringLiteral("Full"), 10, 20);
    full.developer = QStringLiteral("Example Ltd");
    full.category = QStringLiteral("Games");
    full.minimumOS = QStringLiteral("16.0");
    full.version = QStringLiteral("3.2");
    full.build = QStringLiteral("320");
    full.firstDownloadedAt = QDateTime(QDate(2024, 3, 2), QTime(9, 0));
    full.updatedAt = QDateTime(QDate(2025, 1, 5), QTime(9, 0));
    full.account = QStringLiteral("me@example.com");
    full.storefront = QStringLiteral("DE");
    // The category passed in takes the place of the app's own "Games".
    const QList<QList<DetailPair>> rows = detailRows(full, QStringLiteral("Spiele"), QLocale(QLocale::English));
    // Eleven pairs fill rows of 3, 3, 3 and 2. Asserted, since the at() calls below need those
    // rows to exist.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows.at(0).size(), 3);
    EXPECT_EQ(rows.at(3).size(), 2);
    EXPECT_EQ(rows.at(0).at(1), (DetailPair { QStringLiteral("Category"), QStringLiteral("Spiele") }));
    EXPECT_EQ(rows.at(0).at(2).value, QStringLiteral("iOS 16.0"));
    // A build that differs from the version follows it in parentheses.
    EXPECT_EQ(rows.at(1).at(2).value, QStringLiteral("3.2 (320)"));
    EXPECT_EQ(rows.at(2).at(0).value, QStringLiteral("Mar 2, 2024"));
    // The stored code "DE" is shown as the country's name in the given language.
    EXPECT_EQ(rows.at(3).at(0).value, QStringLiteral("Germany"));
    EXPECT_EQ(rows.at(3).at(1), (DetailPair { QStringLiteral("Bundle ID"), QStringLiteral("com.example.full") }));

    // Four pairs remain here: category, version, storefront and bundle ID. They fill one row of
    // three and leave the last pair alone.
    InstalledApp sameBuild = QivoTest::app(QStringLiteral("s"), QStringLiteral("S"));
    sameBuild.version = QStringLiteral("1.0");
    sameBuild.build = QStringLiteral("1.0");
    sameBuild.category = QStringLiteral("Games");
    sameBuild.storefront = QStringLiteral("X1");
    const QList<QList<DetailPair>> short_ = detailRows(sameBuild, std::nullopt);
    ASSERT_EQ(short_.size(), 2);
    EXPECT_EQ(short_.at(1).size(), 1) << "the bundle ID alone on the last row";
    EXPECT_EQ(short_.at(0).at(0).value, QStringLiteral("Games")) << "the app's own category without a catalogue";
    EXPECT_EQ(short_.at(0).at(1).value, QStringLiteral("1.0")) << "a build equal to the version is left out";
    EXPECT_EQ(short_.at(0).at(2).value, QStringLiteral("X1")) << "a code without a name shows the code";

    // Only the bundle ID is left to show, because a build is displayed as an addition to a version
    // and not by itself.
    InstalledApp buildOnly = QivoTest::app(QStringLiteral("b"), QStringLiteral("B"));
    buildOnly.build = QStringLiteral("77");
    const QList<QList<DetailPair>> bare = detailRows(buildOnly, std::nullopt);
    ASSERT_EQ(bare.size(), 1);
    EXPECT_EQ(bare.at(0).size(), 1) << "a build without a version gives no version pair";
}

TEST(AppRowTexts, IconPlaceholderAndShape)
{
    // Both measures scale with the icon's side: the radius is 0.225 of it and the letter 0.42, so
    // 40 gives 9 and 16.8, and 26 gives 5.85 and 10.92.
    EXPECT_DOUBLE_EQ(iconCornerRadius(40), 9);
    EXPECT_DOUBLE_EQ(iconLetterSize(40), 16.8);
    EXPECT_DOUBLE_EQ(iconCornerRadius(26), 5.85);
    EXPECT_DOUBLE_EQ(iconLetterSize(26), 10.92);
    // The first letter is put in upper case; an empty name gives no letter.
    EXPECT_EQ(iconLetter(QStringLiteral("weather")), QStringLiteral("W"));
    EXPECT_EQ(iconLetter(QString()), QString());
    // This character lies outside the basic plane and takes two UTF-16 units in a QString. Taking
    // just the first unit would leave half a surrogate pair.
    EXPECT_EQ(iconLetter(QStringLiteral("\U0001D54Fyz")), QStringLiteral("\U0001D54F"));
}

TEST(AppRowTexts, ChangeDatesShowTheLanguagesTimeWithoutSeconds)
{
    // The minute is 7 and the second 5, so ":05" can only turn up in the text if seconds are
    // shown.
    const QDateTime when = QDateTime(QDate(2026, 12, 17), QTime(19, 7, 5));
    const struct
    {
        QLocale locale;
        const char *date;
        const char *time;
    } cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedStates), "Dec 17, 2026", "7:07" },
        { QLocale(QLocale::German, QLocale::Germany), "17. Dez. 2026", "19:07" },
        { QLocale(QLocale::Chinese, QLocale::China), "2026年12月17日", "19:07" },
        { QLocale::c(), "Dec 17, 2026", "7:07" }, // a C locale's short time has seconds
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const QString text = changeDateText(when, c.locale);
        // Date and time are checked separately, which leaves the joining text and any AM or PM
        // marker open to differences in locale data.
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.date))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.time))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(":05"))) << text.toStdString();
    }
}

// The year is left out, and the locale decides whether the month or the day comes first as well as
// the punctuation.
TEST(AppRowTexts, MonthAndDayFollowTheLocale)
{
    const QDate day(2026, 3, 2);
    EXPECT_EQ(monthDayText(day, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("Mar 2"));
    EXPECT_EQ(monthDayText(day, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("2. März"));
    EXPECT_EQ(monthDayText(day, QLocale(QLocale::Chinese, QLocale::China)), QStringLiteral("3月2日"));
}
