// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/Localized.h"

#include "Platform/Settings/Settings.h"
#include "Platform/Text/PluralRule.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace Qivo {

namespace {

// Loads a folder of JSON string tables and answers key lookups from them. The constructor lists
// the files, reads each table and picks the interface language through bestLocalizations();
// lookups afterwards only read. The free functions go through StringCatalog::shared(), which
// consults the language setting once, so a later change to it does not affect the running process.
// When a text is absent the caller gets the key itself or its own default value, not an error.
QString hyphenated(QString identifier)
{
    return identifier.replace(QLatin1Char('_'), QLatin1Char('-'));
}

// Folds separator and case so that "zh_Hans" and "zh-hans" compare equal. The result serves
// comparison only, since the table names keep their spelling.
QString normalizedIdentifier(const QString &identifier)
{
    return hyphenated(identifier).toLower();
}

std::optional<QHash<QString, QString>> readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty file or a top-level array counts as unreadable, which differs from a readable table
    // without entries.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    QHash<QString, QString> table;
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Other values are dropped, so a lookup treats their keys as absent.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

QString tablePath(const QString &folder, const QString &language)
{
    return folder + QLatin1Char('/') + language + QStringLiteral(".json");
}

} // namespace

StringCatalog::StringCatalog(const QString &folder, const QStringList &preferredLanguages)
{
    // Name order matters: where several tables fit a preference equally well, bestLocalizations()
    // takes the first.
    const QStringList files = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        // Cuts the five characters of ".json": "zh-Hans.json" gives "zh-Hans".
        const QString language = file.chopped(5);
        // The language is listed even if its table proves unreadable, so it can still be chosen;
        // textInLanguage() therefore checks m_tables as well.
        m_localizations.append(language);
        if (std::optional<QHash<QString, QString>> t = readTable(tablePath(folder, language)))
            m_tables.insert(language, std::move(*t));
    }
    const QStringList best = bestLocalizations(m_localizations, preferredLanguages);
    m_interfaceLanguage = best.isEmpty() ? QStringLiteral("en") : best.first();
}

QString StringCatalog::builtInFolder()
{
    return QStringLiteral(":/qivo/strings");
}

const StringCatalog &StringCatalog::shared()
{
    static const StringCatalog catalog = [] {
        // The language setting writes AppleLanguages; without it the
        // system's own language order decides.
        QStringList preferences
            = Settings::standard().stringListValue(SettingsKey::appleLanguages).value_or(QStringList());
        // The system's languages follow the stored ones, so they decide only when no stored
        // language fits a table.
        preferences += QLocale::system().uiLanguages();
        return StringCatalog(builtInFolder(), preferences);
    }();
    return catalog;
}

std::optional<QString> StringCatalog::lookup(const QString &language, QStringView key) const
{
    const auto table = m_tables.constFind(language);
    if (table == m_tables.constEnd())
        return std::nullopt;
    const auto text = table->constFind(key.toString());
    if (text == table->constEnd())
        return std::nullopt;
    return *text;
}

std::optional<QHash<QString, QString>> StringCatalog::table(const QString &language) const
{
    const auto table = m_tables.constFind(language);
    if (table == m_tables.constEnd())
        return std::nullopt;
    return *table;
}

QString StringCatalog::text(QStringView key) const
{
    return lookup(m_interfaceLanguage, key).value_or(key.toString());
}

QString StringCatalog::textInLanguage(QStringView key, const QString &defaultValue, const QLocale &locale) const
{
    // With a single preference the result holds one entry at most.
    const QStringList best = bestLocalizations(m_localizations, { locale.name() });
    const QString language = best.isEmpty() ? QStringLiteral("en") : best.first();
    const QString chosen = m_tables.contains(language) ? language : m_interfaceLanguage;
    return lookup(chosen, key).value_or(defaultValue);
}

QStringList StringCatalog::bestLocalizations(const QStringList &available, const QStringList &preferences)
{
    QStringList result;
    for (const QString &preference : preferences) {
        const QString wanted = normalizedIdentifier(preference);
        QString match;
        for (const QString &candidate : available) {
            // The whole list is searched for an exact identifier first, so "pt-BR" is found even
            // when "pt" stands before it.
            if (normalizedIdentifier(candidate) == wanted) {
                match = candidate;
                break;
            }
        }
        // QLocale reads "zh-TW" but not "zh-tw": it gets the original case.
        const QLocale wantedLocale(hyphenated(preference));
        // QLocale turns a tag it does not know into the C locale; without this test two unknown
        // tags would pass for the same language.
        if (match.isEmpty() && wantedLocale.language() != QLocale::C
            && wantedLocale.language() != QLocale::AnyLanguage) {
            QString sameLanguage;
            for (const QString &candidate : available) {
                const QLocale candidateLocale(hyphenated(candidate));
                if (candidateLocale.language() != wantedLocale.language())
                    continue;
                // QLocale supplies the usual script when a tag names none. For "zh-TW" against
                // "zh-Hans" and "zh-Hant", the first is only remembered as the same language and
                // the second matches by script.
                if (candidateLocale.script() == wantedLocale.script()) {
                    match = candidate;
                    break;
                }
                if (sameLanguage.isEmpty())
                    sameLanguage = candidate;
            }
            if (match.isEmpty())
                match = sameLanguage;
        }
        // Several preferences may share a table: "en-US" and "en-GB" both fit "en", which is
        // listed once at its earliest place.
        if (!match.isEmpty() && !result.contains(match))
            result.append(match);
    }
    return result;
}

QString localized(QStringView key)
{
    return StringCatalog::shared().text(key);
}

QString localizedWithArguments(QStringView key, const QVariantList &arguments)
{
    const StringCatalog &catalog = StringCatalog::shared();
    const QString text = catalog.text(key);
    if (arguments.isEmpty())
        return text;
    // Numbers follow the user's region but plural forms follow the language of the text, so an
    // English text under German region formats still gets English plurals.
    return formatText(text, arguments, QLocale(), pluralRule(catalog.interfaceLanguage()));
}

bool StringCatalog::prefersChinese() const
{
    return m_interfaceLanguage.toLower().startsWith(QLatin1String("zh"));
}

bool prefersChinese()
{
    return StringCatalog::shared().prefersChinese();
}

QString localizedInLanguage(QStringView key, const QString &defaultValue, const QLocale &locale)
{
    return StringCatalog::shared().textInLanguage(key, defaultValue, locale);
}

} // namespace Qivo
