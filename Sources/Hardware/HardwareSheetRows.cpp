// SPDX-License-Identifier: GPL-3.0-or-later
#include "Hardware/HardwareSheetRows.h"

#include "DesignSystem/Tile.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Qivo::HardwareSheet {

namespace {

// Turns a hardware report into sections of display rows without keeping any state. The battery
// section comes first, display and storage follow when something is known of them, and the parts
// close the list. Values pass through small helpers that build the rows; an unknown one either
// shows a placeholder or leaves its row out, depending on the row. The capacity trend is computed
// separately from the battery history: the battery section only reserves a row for it when the
// caller passes hasTrend.
constexpr qint64 trendSpanSeconds = 30 * 86400;
const QString missing = QStringLiteral("--");

// "%.1f" and the like with a point whatever the locale.
QString cFormat(const char *format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    // The degree sign in the formats takes two bytes in UTF-8; read as Latin-1 it would become two
    // characters.
    return QString::fromUtf8(buffer);
}

// The suffix goes only with a known value: 87 with "%" gives "87%", while none gives a bare "--"
// without a unit.
QString number(const std::optional<qint64> &value, const QString &suffix = {})
{
    return value ? QString::number(*value) + suffix : missing;
}

Row detail(QStringView key, const QString &value)
{
    return { Row::Kind::Detail, localized(key), value, Tone::Tertiary, {}, Tone::Positive };
}

Row part(const QString &name, const std::optional<QString> &serial, const QString &partID,
    const QSet<QString> &changedParts, const QMap<QString, QDateTime> &recordedDates, const QLocale &dates)
{
    Row row { Row::Kind::Part, name, serial.value_or(missing), Tone::Tertiary, {}, Tone::Positive };
    if (serial) {
        const bool changed = changedParts.contains(partID);
        const auto recorded = recordedDates.constFind(partID);
        // A part without a recorded date still gets its verdict, with an empty date text.
        row.badge = baselineBadgeText(
            changed, recorded == recordedDates.cend() ? std::nullopt : std::optional(*recorded), dates);
        row.badgeTone = changed ? Tone::Caution : Tone::Positive;
    }
    return row;
}

Section battery(const HardwareReport &report, const QSet<QString> &changedParts,
    const QMap<QString, QDateTime> &recordedDates, bool hasTrend, const QLocale &locale, const QLocale &dates)
{
    Section section { localized(u"hardware.battery"), {} };
    Row authenticity { Row::Kind::Status, localized(u"hardware.batteryAuth"), {}, Tone::Tertiary, {}, Tone::Positive };
    switch (report.batteryAuthenticity) {
    case HardwareReport::Check::Passed:
        authenticity.value = localized(u"hardware.auth.passed");
        authenticity.tone = Tone::Positive;
        break;
    case HardwareReport::Check::Failed:
        authenticity.value = localized(u"hardware.auth.failed");
        authenticity.tone = Tone::Destructive;
        break;
    // Keeps the tertiary tone the row was built with: not checked is neither good nor bad.
    case HardwareReport::Check::NotChecked:
        authenticity.value = localized(u"hardware.auth.notChecked");
        break;
    }
    section.rows << authenticity;
    // The authenticity row stands even when the report has no battery data; the rows below, the
    // serial included, need it.
    if (!report.battery)
        return section;
    const HardwareReport::Battery &b = *report.battery;
    // Capacity and cycle count, like the two capacities further down, keep their rows when unknown
    // and show "--"; the measurements after them are left out instead.
    section.rows << detail(u"hardware.maxCapacity", number(b.maximumCapacityPercent, QStringLiteral("%")))
                 << detail(u"hardware.cycleCount", number(b.cycleCount));
    if (hasTrend)
        section.rows << Row { Row::Kind::Trend, localized(u"hardware.capacityTrend"), {}, Tone::Tertiary, {},
            Tone::Positive };
    section.rows << detail(u"hardware.designCapacity", number(b.designCapacity, QStringLiteral(" mAh")))
                 << detail(u"hardware.fullChargeCapacity", number(b.fullChargeCapacity, QStringLiteral(" mAh")));
    if (b.temperatureCelsius)
        section.rows << detail(u"hardware.temperature", cFormat("%.1f °C", *b.temperatureCelsius));
    // Millivolts to volts with two decimals: 3874 gives "3.87 V".
    if (b.voltageMillivolts)
        section.rows << detail(u"hardware.voltage", cFormat("%.2f V", double(*b.voltageMillivolts) / 1000.0));
    if (b.currentMilliamps)
        section.rows << detail(u"hardware.current", currentText(*b.currentMilliamps));
    if (b.charger) {
        // Only a definite false hides the power. The input is in milliwatts, thousandths of the
        // watt it is shown in.
        if (b.charger->isCharging != false && b.charger->inputMilliwatts)
            section.rows << detail(u"hardware.chargingPower",
                DesignSystem::formatThousandths(*b.charger->inputMilliwatts) + QStringLiteral(" W"));
        section.rows << detail(u"hardware.charger", chargerText(*b.charger));
    }
    if (b.lifetime) {
        const HardwareReport::Lifetime &life = *b.lifetime;
        if (life.highestTemperatureCelsius)
            section.rows << detail(u"hardware.highestTemperature", cFormat("%.1f °C", *life.highestTemperatureCelsius));
        if (life.lowestTemperatureCelsius)
            section.rows << detail(u"hardware.lowestTemperature", cFormat("%.1f °C", *life.lowestTemperatureCelsius));
        if (life.averageTemperatureCelsius)
            section.rows << detail(u"hardware.averageTemperature",
                QString::number(*life.averageTemperatureCelsius) + QStringLiteral(" °C"));
        if (life.operatingHours)
            section.rows << detail(u"hardware.operatingTime", operatingTimeText(*life.operatingHours, locale));
    }
    if (b.portAttachCount)
        section.rows << detail(
            u"hardware.portAttachCount", localized(u"hardware.portAttachCountValue", *b.portAttachCount));
    // The battery has no component entry to take an id from here, so its badge is looked up under
    // this fixed one, in the same set and map as the other parts.
    section.rows << part(
        localized(u"hardware.batterySerial"), b.serial, QStringLiteral("battery"), changedParts, recordedDates, dates);
    return section;
}

std::optional<Section> displayAndStorage(const HardwareReport &report)
{
    // With neither known the section is left out whole, unlike the parts section, which says so in
    // a row.
    if (!report.display && !report.storageModel)
        return std::nullopt;
    Section section { localized(u"hardware.displayStorage"), {} };
    if (const auto &display = report.display) {
        // The outer test asks whether the panel type is known, the inner one what it is: a known
        // false means LCD, not a missing row.
        if (display->isOLED)
            section.rows << detail(
                u"hardware.displayType", *display->isOLED ? QStringLiteral("OLED") : QStringLiteral("LCD"));
        // Needs both sides, and puts the height first: width 1179 and height 2556 read "2556 ×
        // 1179".
        if (display->pixelWidth && display->pixelHeight)
            section.rows << detail(u"hardware.resolution",
                QString::number(*display->pixelHeight) + QStringLiteral(" × ") + QString::number(*display->pixelWidth));
        if (display->refreshHz)
            section.rows << detail(
                u"hardware.refreshRate", QString::number(*display->refreshHz) + QStringLiteral(" Hz"));
        if (display->gamut)
            section.rows << detail(u"hardware.colorGamut",
                *display->gamut == QStringLiteral("P3") ? QStringLiteral("Display P3") : *display->gamut);
    }
    if (report.storageModel)
        section.rows << detail(u"hardware.storageChip", *report.storageModel);
    return section;
}

} // namespace

// The sign only picks the wording and the number is shown without it: -450 gives "450" in the
// outgoing text. Zero counts as incoming.
QString currentText(qint64 milliamps)
{
    const QString magnitude = QString::number(milliamps < 0 ? -milliamps : milliamps);
    return milliamps >= 0 ? localized(u"hardware.current.in", magnitude)
                          : localized(u"hardware.current.out", magnitude);
}

// Built from the inside out, each step passing the text so far as an argument to the next. A wired
// 20 W charger that is not charging becomes the wired text, then the rated text around it with 20,
// then the not-charging text around both.
QString chargerText(const HardwareReport::Charger &charger)
{
    QString text = charger.isWireless ? localized(u"hardware.charger.wireless") : localized(u"hardware.charger.wired");
    if (charger.watts)
        text = localized(u"hardware.charger.rated", *charger.watts, text);
    if (charger.isCharging == false)
        text = localized(u"hardware.charger.notCharging", text);
    return text;
}

// Gives the hours and the same time in years, at 8766 hours (365.25 days) each: 20000 hours come
// to 2.3 years.
QString operatingTimeText(qint64 hours, const QLocale &locale)
{
    return localized(
        u"hardware.operatingTime.value", locale.toString(hours), locale.toString(double(hours) / 8766.0, 'f', 1));
}

QString partDisplayName(const HardwareReport::Component::Kind &kind)
{
    using Case = HardwareReport::Component::KindCase;
    switch (kind.kind) {
    case Case::RearCamera:
        return localized(u"hardware.part.rearCamera");
    case Case::FrontCamera:
        return localized(u"hardware.part.frontCamera");
    case Case::TelephotoCamera:
        return localized(u"hardware.part.telephotoCamera");
    case Case::UltraWideCamera:
        return localized(u"hardware.part.ultraWideCamera");
    case Case::FaceIDCamera:
        return localized(u"hardware.part.faceIDCamera");
    case Case::Display:
        return localized(u"hardware.part.display");
    case Case::CoverGlass:
        return localized(u"hardware.part.coverGlass");
    case Case::AmbientLightSensor:
        return localized(u"hardware.part.ambientLightSensor");
    case Case::Other:
        break;
    }
    // Reached for a kind without a name of its own, which shows its prefix as it is. The switch
    // has no default, so a compiler can warn when a new kind is not handled.
    return kind.otherPrefix;
}

QString baselineBadgeText(bool changed, const std::optional<QDateTime> &recorded, const QLocale &locale)
{
    // A missing or invalid date becomes an empty text; the verdict is shown all the same.
    const QString date = recorded && recorded->isValid() ? mediumDateText(*recorded, locale) : QString();
    return changed ? localized(u"hardware.baseline.changed", date) : localized(u"hardware.baseline.same", date);
}

// Expects the history ascending by day, as the file keeps it: the first and last points serve as
// the ends of the time axis without sorting. Samples whose day does not parse are skipped before
// the points are counted.
std::optional<Trend> capacityTrend(const QList<BatterySample> &history, const QLocale &locale)
{
    QList<std::pair<QDateTime, qint64>> points;
    for (const BatterySample &sample : history) {
        if (const std::optional<QDateTime> day = batteryDayStart(sample.day))
            points.append({ *day, sample.maximumCapacityPercent });
    }
    if (points.size() < 2)
        return std::nullopt;
    const qint64 span = points.first().first.secsTo(points.last().first);
    // Also protects the division by span below: what passes is positive. A list in descending
    // order has a negative span and ends here too.
    if (span < trendSpanSeconds)
        return std::nullopt;
    const auto [low, high] = std::minmax_element(
        points.cbegin(), points.cend(), [](const auto &a, const auto &b) { return a.second < b.second; });
    Trend trend;
    trend.lowest = int(low->second);
    trend.highest = int(high->second);
    // A flat history would make the height zero. Widened by one each way, a constant 90 gets the
    // domain 89 to 91 and draws as a line at y 0.5.
    if (trend.lowest == trend.highest) {
        --trend.lowest;
        ++trend.highest;
    }
    const double height = double(trend.highest - trend.lowest);
    // Over a span of 60 days from 100 down to 90 percent, a sample of 95 on day 15 lands at x
    // 0.25, y 0.5.
    for (const auto &[date, percent] : points)
        trend.points.append(QPointF(
            double(points.first().first.secsTo(date)) / double(span), (double(percent) - trend.lowest) / height));
    const QString monthYear = QStringLiteral("MMM yyyy");
    trend.firstDate = locale.toString(points.first().first.date(), monthYear);
    trend.lastDate = locale.toString(points.last().first.date(), monthYear);
    trend.firstPercent = QString::number(points.first().second) + QLatin1Char('%');
    trend.lastPercent = QString::number(points.last().second) + QLatin1Char('%');
    return trend;
}

QList<Section> sections(const HardwareReport &report, const QSet<QString> &changedParts,
    const QMap<QString, QDateTime> &recordedDates, bool hasTrend, const QLocale &locale, const QLocale &dates)
{
    QList<Section> list { battery(report, changedParts, recordedDates, hasTrend, locale, dates) };
    if (std::optional<Section> section = displayAndStorage(report))
        list << *section;
    Section parts { localized(u"hardware.parts"), {} };
    // An empty parts list gets one line of text, so the section never stands with a title alone.
    if (report.components.isEmpty())
        parts.rows << Row { Row::Kind::Text, {}, localized(u"hardware.partsUnavailable"), Tone::Tertiary, {},
            Tone::Positive };
    // The badge is looked up by the component's id, not by its display name, which changes with
    // the language.
    for (const HardwareReport::Component &component : report.components)
        parts.rows << part(
            partDisplayName(component.kind), component.serial, component.id, changedParts, recordedDates, dates);
    list << parts;
    return list;
}

} // namespace Qivo::HardwareSheet
