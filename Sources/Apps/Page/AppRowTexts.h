// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/AppSorting.h"
#include "Apps/Model/InstalledApp.h"
#include "Platform/Text/DateText.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// The texts of one row of the apps list and of the footer and dialogs that
// speak of sizes: plain functions of an app and the moment, so the page
// model builds them and the views only show them.
namespace Qivo::AppRowTexts {

// "--" without a count; the one size rule of every page otherwise.
QString sizeText(std::optional<qint64> bytes);
// The size named in an uninstall button or confirmation.
QString uninstallSizeText(qint64 bytes);

// One reason for removal, in the interface language (a rating with one
// decimal in the user's region formats).
QString reasonText(const UninstallReason &reason, const QLocale &locale = QLocale());

// How long ago `date` lies before `now`; a date in the future reads as now.
QString relativeDateText(const QDateTime &date, const QDateTime &now);

// One piece of the meta line. Reasons and the version stand out a shade
// brighter than the other facts; the separators are fainter still.
struct MetaPart
{
    enum class Tone { Secondary, Tertiary };
    QString text;
    Tone tone = Tone::Tertiary;
    bool operator==(const MetaPart &) const = default;
};

// The meta line's pieces: reasons, version, data size, update date (not
// with the stale reason), not from the store, gone (not with the gone
// reason).
QList<MetaPart> metaParts(const InstalledApp &app, const QList<UninstallReason> &reasons, bool isGone,
    const QDateTime &now, const QLocale &locale = QLocale());
// The separator between pieces.
QString metaSeparator();
QString metaPlainText(const QList<MetaPart> &parts);
// The same line as styled text for a Text item, every piece escaped.
QString metaStyledText(const QList<MetaPart> &parts);

struct DetailPair
{
    QString title;
    QString value;
    bool operator==(const DetailPair &) const = default;
};
// The details grid: pairs in their fixed order, cut into rows of three; the
// bundle identifier always closes the last row.
QList<QList<DetailPair>> detailRows(
    const InstalledApp &app, const std::optional<QString> &categoryName, const QLocale &locale = QLocale());

// A date in the abbreviated style of the locale ("Mar 2, 2024").
QString abbreviatedDate(const QDate &date, const QLocale &locale = dateLocale());
// The abbreviated month and the day of the month ("Mar 2", "2. März",
// "3月2日").
QString monthDayText(const QDate &date, const QLocale &locale = QLocale());
// When a layout was last changed, for the undo title: the abbreviated date
// and the short time (never seconds) of the locale, in local time; the
// caller passes the interface language's locale.
QString changeDateText(const QDateTime &date, const QLocale &locale);
// The store region's name in the interface language, or the code itself.
QString storefrontName(const QString &code);

// The drawn icon: rounded corners of the phone's icons, and the letter of
// the placeholder.
inline double iconCornerRadius(double size)
{
    return size * 0.225;
}
inline double iconLetterSize(double size)
{
    return size * 0.42;
}
// The first character of the name, upper-cased; empty for an empty name.
QString iconLetter(const QString &name);

} // namespace Qivo::AppRowTexts
