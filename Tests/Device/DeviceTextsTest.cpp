// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceInfo.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Checks the texts shown to the user for region, activation, SIM, carrier, backup and restore
// origin. Most tests are tables: each row sets a few optional fields on a fresh record and
// compares the description made from them. A missing fact is shown as "--", apart from the restore
// origin, which is none instead. Region names take the language as an argument, while the other
// translated texts follow the interface language, which is German during the tests.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Puts a profile into an otherwise default device record, for descriptions that are methods of
// DeviceInfo but read profile fields.
DeviceInfo withProfile(const DeviceProfile &profile)
{
    DeviceInfo info;
    info.profile = profile;
    return info;
}

} // namespace

TEST(DeviceTexts, Region)
{
    struct Case
    {
        const char *name;
        std::optional<QString> region;
        QString language;
        QString expected;
    };
    // The code before /A is looked up, so LL/A gives the United States. An unmapped code is shown
    // without the suffix, XY/A as XY. Another ending is left whole: LL/B does not count as LL.
    const Case cases[] = {
        { "missing", std::nullopt, {}, s("--") },
        { "LL/A", s("LL/A"), {}, s("United States") },
        { "J/A", s("J/A"), s("en"), s("Japan") },
        { "unmapped code", s("XY/A"), {}, s("XY") },
        { "only /A is removed", s("LL/B"), {}, s("LL/B") },
        { "Hong Kong", s("ZP/A"), {}, s("Hong Kong") },
        { "in the interface language", s("CH/A"), s("zh"), s("中国") },
        { "language ICU does not know is English", s("LL/A"), s("xx"), s("United States") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfo info;
        info.regionInfo = c.region;
        EXPECT_EQ(info.regionDescription(c.language), c.expected);
    }
}

// Every mapped region in every interface language, not only where the
// language is the territory's own.
TEST(DeviceTexts, RegionInEachInterfaceLanguage)
{
    struct Case
    {
        const char *region;
        const char *en;
        const char *de;
        const char *fr;
        const char *ja;
        const char *zhHans;
    };
    // XY/A is unmapped and must read the same in every language. FE/A names a group of countries
    // and not a single one, yet it is translated like the others.
    const Case cases[] = {
        { "LL/A", "United States", "Vereinigte Staaten", "États-Unis", "アメリカ合衆国", "美国" },
        { "CH/A", "China", "China", "Chine", "中国", "中国" },
        { "ZP/A", "Hong Kong", "Hongkong", "Hong Kong", "香港", "香港" },
        { "J/A", "Japan", "Japan", "Japon", "日本", "日本" },
        { "KH/A", "South Korea", "Südkorea", "Corée du Sud", "韓国", "韩国" },
        { "TA/A", "Taiwan", "Taiwan", "Taïwan", "台湾", "台湾" },
        { "B/A", "United Kingdom", "Vereinigtes Königreich", "Royaume-Uni", "イギリス", "英国" },
        { "AB/A", "Saudi Arabia", "Saudi-Arabien", "Arabie saoudite", "サウジアラビア", "沙特阿拉伯" },
        { "FE/A", "European Union", "Europäische Union", "Union européenne", "欧州連合", "欧盟" },
        { "XY/A", "XY", "XY", "XY", "XY", "XY" },
    };
    for (const Case &c : cases) {
        const std::pair<const char *, const char *> languages[] = {
            { "en", c.en },
            { "de", c.de },
            { "fr", c.fr },
            { "ja", c.ja },
            { "zh-Hans", c.zhHans },
        };
        // The trace names both region and language, since one failed row could otherwise come from
        // any of five languages.
        for (const auto &[language, expected] : languages) {
            SCOPED_TRACE(std::string(c.region) + " in " + language);
            DeviceInfo info;
            info.regionInfo = s(c.region);
            EXPECT_EQ(info.regionDescription(s(language)), s(expected));
        }
    }
}

TEST(DeviceTexts, ActivationSimAndCarrier)
{
    DeviceInfo info;
    EXPECT_EQ(info.activationDescription(), s("--"));
    info.activationState = s("Activated");
    // The tests run with German as the interface language.
    EXPECT_EQ(info.activationDescription(), s("Aktiviert"));
    info.activationState = s("Unactivated");
    EXPECT_EQ(info.activationDescription(), s("Nicht aktiviert"));
    // A state without a translation is shown as it was reported, unlike an unknown SIM status,
    // which becomes "--".
    info.activationState = s("FactoryActivated");
    EXPECT_EQ(info.activationDescription(), s("FactoryActivated"));

    struct SimCase
    {
        std::optional<QString> status;
        QString expected;
    };
    // The PIN and PUK locks share one text, because both mean that the SIM is locked. The operator
    // lock has no text of its own here.
    const SimCase sims[] = {
        { std::nullopt, s("--") },
        { s("kCTSIMSupportSIMStatusReady"), s("Bereit") },
        { s("kCTSIMSupportSIMStatusNotInserted"), s("Keine SIM") },
        { s("kCTSIMSupportSIMStatusPINLocked"), s("Gesperrt") },
        { s("kCTSIMSupportSIMStatusPUKLocked"), s("Gesperrt") },
        { s("kCTSIMSupportSIMStatusOperatorLocked"), s("--") },
    };
    for (const SimCase &c : sims) {
        SCOPED_TRACE(c.status.value_or(s("none")).toStdString());
        DeviceProfile profile;
        profile.simStatus = c.status;
        EXPECT_EQ(withProfile(profile).simStatusDescription(), c.expected);
    }

    struct CarrierCase
    {
        std::optional<QString> mcc;
        std::optional<QString> mnc;
        QString expected;
    };
    // The network is found by both codes together: 460 with 01 and 460 with 00 are different
    // carriers. A pair without a known name shows the two codes, and if one code is missing there
    // is no pair to show.
    const CarrierCase carriers[] = {
        { s("460"), s("01"), s("China Unicom") },
        { s("460"), s("00"), s("China Mobile") },
        { s("310"), s("260"), s("MCC 310 \u00B7 MNC 260") },
        { s("460"), std::nullopt, s("--") },
    };
    for (const CarrierCase &c : carriers) {
        SCOPED_TRACE(c.expected.toStdString());
        DeviceProfile profile;
        profile.carrierMCC = c.mcc;
        profile.carrierMNC = c.mnc;
        EXPECT_EQ(withProfile(profile).carrierCodes(), c.expected);
    }
}

TEST(DeviceTexts, CloudBackupAndRestoreOrigin)
{
    DeviceProfile profile;
    // Not reported, off and on are three different answers, so an unset flag must not be shown as
    // off.
    EXPECT_EQ(profile.cloudBackupDescription(), s("--"));
    profile.cloudBackupEnabled = false;
    EXPECT_EQ(profile.cloudBackupDescription(), s("Aus"));
    profile.cloudBackupEnabled = true;
    EXPECT_EQ(profile.cloudBackupDescription(), s("Ein"));
    profile.lastCloudBackup = QDateTime(QDate(2024, 3, 2), QTime(9, 30), QTimeZone::utc());
    const QString text = profile.cloudBackupDescription();
    // Just the fixed part is compared, because the date after it depends on the locale and time
    // zone. The size check below makes sure that something does follow.
    EXPECT_TRUE(text.startsWith(s("Ein · zuletzt "))) << text.toStdString();
    EXPECT_GT(text.size(), s("Ein · zuletzt ").size());

    struct RestoreCase
    {
        const char *name;
        std::optional<QString> state;
        std::optional<QString> board;
        std::optional<QString> expected;
    };
    // An origin needs both the state RestoredFromDevice and a known board. The first row has the
    // board in lower case, so the lookup ignores case. In the second row the board is known, but
    // the phone was set up as new, so it must not be named.
    const RestoreCase restores[] = {
        { "restored from a known board", s("RestoredFromDevice"), s("d63ap"), s("iPhone 13 Pro") },
        { "set up as new", s("SetupAsNew"), s("D63AP"), std::nullopt },
        { "no board", s("RestoredFromDevice"), std::nullopt, std::nullopt },
        { "unknown board", s("RestoredFromDevice"), s("N61AP"), std::nullopt },
    };
    for (const RestoreCase &c : restores) {
        SCOPED_TRACE(c.name);
        DeviceProfile restored;
        restored.restoreState = c.state;
        restored.migratedFromBoard = c.board;
        EXPECT_EQ(restored.restoreDescription(), c.expected);
    }
}

TEST(DeviceTexts, CloudBackupDateIsAbbreviatedInTheCurrentLocale)
{
    // A default-constructed QLocale is the current default. It is kept so that it can be put back,
    // since the default is shared by the whole process and would affect later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    DeviceProfile profile;
    profile.cloudBackupEnabled = true;
    profile.lastCloudBackup = QDateTime(QDate(2024, 3, 2), QTime(12, 0), QTimeZone::utc()).toLocalTime();
    // The date is filled into the interface language's text in the user's
    // region formats.
    const QString text = profile.cloudBackupDescription();
    // Put back as soon as the text is made; the checks below work on the finished string.
    QLocale::setDefault(previous);
    // The day is left out of the check: noon UTC on 2 March is already 3 March in zones far enough
    // east. Month and year hold everywhere.
    EXPECT_TRUE(text.startsWith(s("Ein · zuletzt Mar "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2024"))) << text.toStdString();
    // 2 March 2024 was a Saturday, so a long date format would show the weekday.
    EXPECT_FALSE(text.contains(QStringLiteral("Saturday"))) << text.toStdString();
}
