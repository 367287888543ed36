// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/HardwareReport.h"
#include "Hardware/BatteryHistory.h"
#include "Platform/Text/DateText.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>

#include <optional>

// What the hardware check sheet shows of one report, as rows the view only
// lays out. Texts are localized here; the view picks fonts and colours by
// the row's kind and tone.
namespace Qivo::HardwareSheet {

// The colour of a status dot.
enum class Tone { Positive, Destructive, Caution, Tertiary };

struct Row
{
    enum class Kind {
        Detail, // label and value ("--" when unknown)
        Status, // label and a dot with its text
        Part, // label, serial and the baseline badge when there is a serial
        Trend, // the capacity trend (the section's only such row)
        Text, // a line of secondary text without a label
    };
    Kind kind = Kind::Detail;
    QString label;
    QString value; // detail: the value; status: the text; part: the serial
    Tone tone = Tone::Tertiary; // status: the dot
    QString badge; // part: the verdict; empty without a serial
    Tone badgeTone = Tone::Positive;
    bool operator==(const Row &) const = default;
};

struct Section
{
    QString title;
    QList<Row> rows;
    bool operator==(const Section &) const = default;
};

// How the capacity trend is drawn: its points scaled into the unit square
// (x by seconds from the first day, y by the domain, 0 at the bottom), and
// the captions of its two ends.
struct Trend
{
    QList<QPointF> points;
    int lowest = 0; // the vertical domain
    int highest = 0;
    QString firstDate, firstPercent, lastDate, lastPercent;
    bool operator==(const Trend &) const = default;
};

// None unless at least two days parse and the last lies at least 30 days
// (2,592,000 s) after the first.
std::optional<Trend> capacityTrend(const QList<BatterySample> &history, const QLocale &locale = dateLocale());

// The battery, display and storage, and parts sections of a report: numbers
// in `locale`, the badges' dates in `dates`, the form every page dates in.
QList<Section> sections(const HardwareReport &report, const QSet<QString> &changedParts,
    const QMap<QString, QDateTime> &recordedDates, bool hasTrend, const QLocale &locale = QLocale(),
    const QLocale &dates = dateLocale());

// The text helpers of the battery rows.
QString currentText(qint64 milliamps);
QString chargerText(const HardwareReport::Charger &charger);
QString operatingTimeText(qint64 hours, const QLocale &locale = QLocale());
QString partDisplayName(const HardwareReport::Component::Kind &kind);
QString baselineBadgeText(bool changed, const std::optional<QDateTime> &recorded, const QLocale &locale = dateLocale());

} // namespace Qivo::HardwareSheet
