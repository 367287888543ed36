// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/PhoneLanguage.h"

#include "Platform/Text/Localized.h"
#include "Platform/Text/PluralRule.h"
#include "Platform/Text/TextFormat.h"

namespace Qivo {

namespace {

// Chooses the language, time zone and clock style for the words on the drawn phone. phoneLanguage
// pairs a locale for formatting with a string table for texts, and phoneText and formatPhoneDate
// both build on that pair. The time and the date convert the moment through phoneTimeZone before
// reading its fields. Where the phone's record gives nothing usable, the interface language and
// the computer's zone take over.
bool sameLanguageAndScript(const QString &a, const QString &b)
{
    // QLocale fills in the script a bare language implies (likely subtags).
    const QLocale first(a);
    const QLocale second(b);
    return first.language() == second.language() && first.script() == second.script();
}

} // namespace

PhoneLanguage phoneLanguage(
    const std::optional<QString> &phoneLanguageId, const QStringList &localizations, const QStringList &preferred)
{
    const QString app = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    const PhoneLanguage fallback { app, app };
    if (!phoneLanguageId || phoneLanguageId->isEmpty())
        return fallback;
    QStringList candidates = localizations;
    candidates.removeAll(QStringLiteral("Base"));
    const QStringList matches = StringCatalog::bestLocalizations(candidates, { *phoneLanguageId });
    if (matches.isEmpty())
        return fallback;
    const QString match = matches.first();
    // The best match can still differ in script: if zh-Hant were matched to zh-Hans, both fields
    // would fall back to the interface language rather than mix the two.
    if (!sameLanguageAndScript(*phoneLanguageId, match))
        return fallback;
    // Keeps the phone's own identifier so its region still steers formatting: de-AT matched to de
    // gives locale de-AT and table de.
    return { *phoneLanguageId, match };
}

PhoneLanguage phoneLanguage(const DeviceInfo &info)
{
    const StringCatalog &catalog = StringCatalog::shared();
    return phoneLanguage(info.profile.language, catalog.localizations(), { catalog.interfaceLanguage() });
}

QString phoneText(QStringView key, const DeviceInfo &info, const QVariantList &arguments)
{
    const PhoneLanguage language = phoneLanguage(info);
    const QString text = StringCatalog::shared().lookup(language.localizationName, key).value_or(localized(key));
    // Without arguments the text skips the formatter, so a placeholder in it would stay as
    // written.
    if (arguments.isEmpty())
        return text;
    return formatText(text, arguments, QLocale(language.localeIdentifier), pluralRule(language.localizationName));
}

QTimeZone phoneTimeZone(const DeviceInfo &info)
{
    if (info.timeZone) {
        const QTimeZone zone(info.timeZone->toUtf8());
        // An identifier that names no known zone falls through to the system zone.
        if (zone.isValid())
            return zone;
    }
    return QTimeZone::systemTimeZone();
}

QString formatPhoneTime(const QDateTime &moment, const DeviceInfo &info)
{
    const bool twelveHour = info.profile.uses24HourClock == false;
    const QTime time = moment.toTimeZone(phoneTimeZone(info)).time();
    int hour = time.hour();
    if (twelveHour) {
        // Hours 0 and 12 both leave 0 and are shown as 12: 00:05 reads 12:05, and 13:05 reads
        // 1:05.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    // The minute alone is padded to two digits, so five past nine reads 9:05.
    return QStringLiteral("%1:%2").arg(hour).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString formatPhoneDate(const QDateTime &moment, const DeviceInfo &info)
{
    const QLocale locale(phoneLanguage(info).localeIdentifier);
    const QDate date = moment.toTimeZone(phoneTimeZone(info)).date();
    // Qt has no pattern generator for a field template; these are the
    // weekday-month-day orders of the languages the tables ship.
    QString pattern;
    switch (locale.language()) {
    case QLocale::German:
        pattern = QStringLiteral("dddd, d. MMMM");
        break;
    case QLocale::French:
    case QLocale::Italian:
        pattern = QStringLiteral("dddd d MMMM");
        break;
    case QLocale::Spanish:
        // The quotes keep "de" literal; without them its d would be replaced by the day number.
        pattern = QStringLiteral("dddd, d 'de' MMMM");
        break;
    case QLocale::Chinese:
        pattern = QStringLiteral("M月d日dddd");
        break;
    case QLocale::Japanese:
        pattern = QStringLiteral("M月d日 dddd");
        break;
    default:
        pattern = QStringLiteral("dddd, MMMM d");
        break;
    }
    // The locale supplies the weekday and month names; the switch settles just their order and
    // punctuation.
    return locale.toString(date, pattern);
}

} // namespace Qivo
