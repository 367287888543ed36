// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware check sheet's rows as tables: which rows a report gives,
// their texts, the baseline badges and the capacity trend's show rule.
#include "Hardware/HardwareSheetRows.h"

#include "HardwareReportFixture.h"

#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qivo;
using namespace Qivo::HardwareSheet;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Searches all sections and returns the first row whose label is the localized text of the key, or
// null if there is none. The pointer leads into the given list and is valid only as long as that
// list is.
const Row *find(const QList<Section> &sections, QStringView key)
{
    for (const Section &section : sections)
        for (const Row &row : section.rows)
            if (row.label == localized(key))
                return &row;
    return nullptr;
}

// Gives the labels in display order, so that one comparison checks both which rows exist and how
// they are arranged.
QStringList labels(const Section &section)
{
    QStringList out;
    for (const Row &row : section.rows)
        out << row.label;
    return out;
}

} // namespace

TEST(HardwareSheetRows, AFullReportGivesEveryRowInOrderWithItsText)
{
    const QDateTime first(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc());
    // The battery is the one changed part, and dates are given for the battery and camera.Back but
    // not for camera.Periscope. That yields the three kinds of badge checked at the end: changed,
    // the same since a date, and the same without a date.
    const QList<Section> list
        = sections(QivoTest::fullReport(), { s("battery") }, { { s("battery"), first }, { s("camera.Back"), first } },
            true, QLocale(QLocale::English), QLocale(QLocale::English));
    // Stops the test before the sections are indexed below.
    ASSERT_EQ(list.size(), 3);
    QStringList expected;
    // The expected labels go through the same localization as the rows, so the comparison does not
    // depend on the language.
    for (const char16_t *key :
        { u"hardware.batteryAuth", u"hardware.maxCapacity", u"hardware.cycleCount", u"hardware.capacityTrend",
            u"hardware.designCapacity", u"hardware.fullChargeCapacity", u"hardware.temperature", u"hardware.voltage",
            u"hardware.current", u"hardware.chargingPower", u"hardware.charger", u"hardware.highestTemperature",
            u"hardware.lowestTemperature", u"hardware.averageTemperature", u"hardware.operatingTime",
            u"hardware.portAttachCount", u"hardware.batterySerial" })
        expected << localized(QStringView(key));
    EXPECT_EQ(labels(list[0]), expected);

    struct Case
    {
        const char16_t *key;
        QString value;
    };
    const QLocale english(QLocale::English);
    // The values are the fixture's after conversion and rounding: 29.96 becomes 30.0 °C, 3871 mV
    // becomes 3.87 V and 9500 mW becomes 9.5 W. The current of -250 loses its sign and the wording
    // carries the direction instead. The display is given as 1179 by 2556 and shown with the
    // larger number first, and "P3" is written out as "Display P3".
    for (const Case &c : { Case { u"hardware.maxCapacity", s("89%") }, Case { u"hardware.cycleCount", s("412") },
             Case { u"hardware.designCapacity", s("3349 mAh") }, Case { u"hardware.temperature", s("30.0 °C") },
             Case { u"hardware.voltage", s("3.87 V") },
             Case { u"hardware.current", localized(u"hardware.current.out", s("250")) },
             Case { u"hardware.chargingPower", s("9.5 W") },
             Case { u"hardware.charger",
                 localized(u"hardware.charger.rated", qint64(20), localized(u"hardware.charger.wired")) },
             Case { u"hardware.highestTemperature", s("41.2 °C") },
             Case { u"hardware.lowestTemperature", s("-3.0 °C") }, Case { u"hardware.averageTemperature", s("31 °C") },
             Case { u"hardware.operatingTime", localized(u"hardware.operatingTime.value", s("11,000"), s("1.3")) },
             Case { u"hardware.portAttachCount", localized(u"hardware.portAttachCountValue", qint64(1200)) },
             Case { u"hardware.resolution", s("2556 × 1179") }, Case { u"hardware.colorGamut", s("Display P3") },
             Case { u"hardware.displayType", s("OLED") }, Case { u"hardware.refreshRate", s("120 Hz") },
             Case { u"hardware.storageChip", s("APPLE SSD AP0256Z") } }) {
        SCOPED_TRACE(QString::fromUtf16(c.key).toStdString());
        const Row *row = find(list, QStringView(c.key));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->value, c.value);
    }
    // The first row is the battery's authenticity, which the fixture sets to passed.
    ASSERT_EQ(list[0].rows.first().tone, Tone::Positive);

    const Row &battery = list[0].rows.last();
    EXPECT_EQ(battery.value, s("F8Y1234"));
    EXPECT_EQ(battery.badgeTone, Tone::Caution) << "the battery changed under the id \"battery\"";
    // The badge shows the local calendar date of the UTC time recorded. The expectation converts
    // it in the same way, so it holds in any zone.
    EXPECT_EQ(battery.badge,
        localized(
            u"hardware.baseline.changed", english.toString(first.toLocalTime().date(), mediumDateFormat(english))));
    ASSERT_EQ(list[2].rows.size(), 2);
    EXPECT_EQ(list[2].rows[0].label, localized(u"hardware.part.rearCamera"));
    EXPECT_EQ(list[2].rows[0].badgeTone, Tone::Positive);
    EXPECT_EQ(list[2].rows[1].label, s("Periscope")) << "an unknown part keeps its own name";
    EXPECT_EQ(list[2].rows[1].badge, localized(u"hardware.baseline.same", QString())) << "no date recorded";
}

TEST(HardwareSheetRows, WhatIsMissingIsDashedOrLeftOut)
{
    HardwareReport report;
    // The two sections that remain are the battery's and the parts', in that order; the parts'
    // section then holds a row saying that parts are unavailable.
    EXPECT_EQ(sections(report, {}, {}, false).size(), 2) << "no display and storage section";
    EXPECT_EQ(sections(report, {}, {}, false)[0].rows.size(), 1) << "without a battery only the authenticity";
    EXPECT_EQ(sections(report, {}, {}, false)[1].rows.first().value, localized(u"hardware.partsUnavailable"));

    report.battery = HardwareReport::Battery {};
    // A battery with no facts still gets its basic rows with dashes, while details such as voltage
    // or charger are left out altogether.
    const QList<Section> bare = sections(report, {}, {}, false);
    EXPECT_EQ(labels(bare[0]).size(), 6) << "authenticity, the four rows always shown, the serial";
    EXPECT_EQ(find(bare, u"hardware.maxCapacity")->value, s("--"));
    EXPECT_EQ(find(bare, u"hardware.batterySerial")->value, s("--"));
    EXPECT_TRUE(find(bare, u"hardware.batterySerial")->badge.isEmpty()) << "no serial, no verdict";

    report.storageModel = s("SSD");
    // One dimension without the other gives no resolution row, and an unknown panel type no type
    // row. The gamut is matched by exact case: "P3" becomes "Display P3", whereas "p3" is shown as
    // it came.
    report.display = HardwareReport::Display { std::nullopt, 1179, std::nullopt, std::nullopt, s("p3") };
    const QList<Section> partial = sections(report, {}, {}, false);
    ASSERT_EQ(partial.size(), 3);
    EXPECT_EQ(find(partial, u"hardware.displayType"), nullptr);
    EXPECT_EQ(find(partial, u"hardware.resolution"), nullptr);
    EXPECT_EQ(find(partial, u"hardware.colorGamut")->value, s("p3"));
}

TEST(HardwareSheetRows, CurrentAndChargerTexts)
{
    // Zero counts as current flowing in; only a negative value is worded as flowing out, with the
    // number shown unsigned.
    EXPECT_EQ(currentText(0), localized(u"hardware.current.in", s("0")));
    EXPECT_EQ(currentText(-250), localized(u"hardware.current.out", s("250")));
    struct Case
    {
        HardwareReport::Charger charger;
        QString text;
        bool chargingPowerShown;
    };
    const QString wired = localized(u"hardware.charger.wired");
    const QString wireless = localized(u"hardware.charger.wireless");
    // The charger's values are its rated watts, whether it is wireless, whether it charges and its
    // power in milliwatts. An unknown charging state is not treated as "not charging": the first
    // case still shows its power. The row is missing when charging is known to be false, as in the
    // third case, or when the power is unknown, as in the last.
    for (const Case &c : { Case { { std::nullopt, false, std::nullopt, 9500 }, wired, true },
             Case { { 20, true, true, 12000 }, localized(u"hardware.charger.rated", qint64(20), wireless), true },
             Case { { std::nullopt, false, false, 9500 }, localized(u"hardware.charger.notCharging", wired), false },
             Case { { 5, false, std::nullopt, std::nullopt }, localized(u"hardware.charger.rated", qint64(5), wired),
                 false } }) {
        EXPECT_EQ(chargerText(c.charger), c.text);
        HardwareReport report;
        report.battery = HardwareReport::Battery {};
        report.battery->charger = c.charger;
        const Row *power = find(sections(report, {}, {}, false), u"hardware.chargingPower");
        EXPECT_EQ(power != nullptr, c.chargingPowerShown) << qPrintable(c.text);
    }
    HardwareReport report;
    report.battery = HardwareReport::Battery {};
    report.battery->charger = HardwareReport::Charger { std::nullopt, false, true, 12000 };
    // Whole watts are shown without a decimal: 12000 mW is "12 W", while 9500 mW is "9.5 W".
    EXPECT_EQ(find(sections(report, {}, {}, false), u"hardware.chargingPower")->value, s("12 W"));
}

// The trend shows from 30 days of 86,400 s between the first and last day,
// measured in seconds between local midnights, across clock changes too.
TEST(HardwareSheetRows, TheCapacityTrendShowsFromThirtyDaysOn)
{
    // The zone is part of the test: the clock-change cases need one with summer time. The C
    // library takes up a new TZ value only after tzset().
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const auto history = [](std::initializer_list<std::pair<const char *, qint64>> days) {
        QList<BatterySample> list;
        for (const auto &[day, percent] : days)
            list.append({ QString::fromLatin1(day), percent, std::nullopt });
        return list;
    };
    struct Case
    {
        const char *name;
        QList<BatterySample> history;
        bool shown;
    };
    // Thirty days are 2,592,000 s. From 10 March to 9 April an hour is lost on 29 March, leaving
    // 2,588,400 s, so the trend stays hidden; from 10 October to 9 November an hour is gained and
    // 2,595,600 s are enough. "2026-1-31" is no valid ISO date and is dropped, which leaves a
    // single day.
    const QList<Case> cases {
        { "empty", {}, false },
        { "one day", history({ { "2026-01-01", 99 } }), false },
        { "29 days", history({ { "2026-01-01", 99 }, { "2026-01-30", 98 } }), false },
        { "30 days", history({ { "2026-01-01", 99 }, { "2026-01-31", 98 } }), true },
        { "30 days over the spring change", history({ { "2026-03-10", 99 }, { "2026-04-09", 98 } }), false },
        { "30 days over the autumn change", history({ { "2026-10-10", 99 }, { "2026-11-09", 98 } }), true },
        { "a bad day leaves too little", history({ { "2026-01-01", 99 }, { "2026-1-31", 98 } }), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capacityTrend(c.history).has_value(), c.shown);
    }

    QList<BatterySample> flat;
    // 35 daily samples reach from 1 January to 4 February, 34 days apart and thus past the limit.
    for (int day = 0; day < 35; ++day)
        flat.append({ QDate(2026, 1, 1).addDays(day).toString(Qt::ISODate), 97, std::nullopt });
    const std::optional<Trend> trend = capacityTrend(flat, QLocale(QLocale::English));
    ASSERT_TRUE(trend.has_value());
    // With all samples at 97 the range would have no height, so it extends one percent to each
    // side. The line then lies at (97 − 96) / (98 − 96) = 0.5, and no division by zero arises.
    EXPECT_EQ(trend->lowest, 96);
    EXPECT_EQ(trend->highest, 98);
    EXPECT_DOUBLE_EQ(trend->points.first().y(), 0.5) << "a flat line in the middle";
    // The horizontal position runs from 0 at the first day to 1 at the last.
    EXPECT_DOUBLE_EQ(trend->points.first().x(), 0.0);
    EXPECT_DOUBLE_EQ(trend->points.last().x(), 1.0);
    EXPECT_EQ(trend->firstDate, s("Jan 2026"));
    EXPECT_EQ(trend->lastPercent, s("97%"));

    // qgetenv() returns an empty value for a variable that is not set, so in that case it is
    // removed again and not set to an empty string.
    if (savedZone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    // Makes the restored zone take effect for the tests that run afterwards in this process.
    tzset();
}
