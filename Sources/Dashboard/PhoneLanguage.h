// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceInfo.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace Qivo {

// Which locale formats the mock-up's words for a phone, and which of the
// application's string tables supplies them.
struct PhoneLanguage
{
    QString localeIdentifier;
    QString localizationName;
    bool operator==(const PhoneLanguage &) const = default;
};

// The phone's own identifier and the closest shipped table when that table
// is of the same language and script; the interface language for both
// otherwise. `preferred` are the interface's localizations, best first
// ("en" when empty); "Base" is never chosen.
PhoneLanguage phoneLanguage(
    const std::optional<QString> &phoneLanguageId, const QStringList &localizations, const QStringList &preferred);
// The rule over the application's own tables and interface language.
PhoneLanguage phoneLanguage(const DeviceInfo &info);

// A key's text as the phone would show it (the chosen table, else the
// interface's table), filled with `arguments` in the phone's locale.
QString phoneText(QStringView key, const DeviceInfo &info, const QVariantList &arguments = {});

// The phone's time zone when it names a valid one, else this computer's.
QTimeZone phoneTimeZone(const DeviceInfo &info);
// The phone's clock: "H:mm" unless the phone uses the 12-hour clock ("h:mm"),
// never with a day-period marker.
QString formatPhoneTime(const QDateTime &moment, const DeviceInfo &info);
// Weekday, month name and day, in the order the phone's language writes them.
QString formatPhoneDate(const QDateTime &moment, const DeviceInfo &info);

} // namespace Qivo
