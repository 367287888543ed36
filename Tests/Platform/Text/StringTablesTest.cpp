// SPDX-License-Identifier: GPL-3.0-or-later
// The string tables are complete: every key the code names is in the English
// table, every language has exactly the English keys, and every translation
// takes the same arguments as the English text.

#include "Platform/Text/Localized.h"
#include "Platform/Text/PluralRule.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using Qivo::StringCatalog;

namespace {

const QStringList languages { QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"),
    QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("it") };

const StringCatalog &builtIn()
{
    static const StringCatalog catalog(StringCatalog::builtInFolder(), { QStringLiteral("en") });
    return catalog;
}

QHash<QString, QString> tableOf(const QString &language)
{
    const auto table = builtIn().table(language);
    EXPECT_TRUE(table.has_value()) << language.toStdString();
    return table.value_or(QHash<QString, QString>());
}

struct KeyUse
{
    QString key;
    QString where;
};

// Every key literal written the way Localized.h prescribes, in C++ and QML.
QList<KeyUse> keysUsedInSources(QStringList *misuses)
{
    const QString root = qEnvironmentVariable("QIVO_SOURCES");
    EXPECT_FALSE(root.isEmpty());
    static const QRegularExpression use(
        QStringLiteral(R"re(\b(?:localized|localizedWithArguments|textKey)\(\s*u?"([^"\\]*)")re"));
    // Keys wrapped any other way would slip past the check above.
    static const QRegularExpression misuse(QStringLiteral(
        R"re(\b(?:localized|localizedWithArguments|textKey)\(\s*(?:QStringLiteral|QLatin1String|QString\b|u8"|L"))re"));
    QList<KeyUse> uses;
    QDirIterator files(root, { QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = use.globalMatch(text); it.hasNext();)
            uses.append({ it.next().captured(1), path });
        for (auto it = misuse.globalMatch(text); it.hasNext();)
            misuses->append(path + QStringLiteral(": ") + it.next().captured(0));
    }
    return uses;
}

} // namespace

TEST(StringTables, EveryLanguageIsCompiledInWithTheEnglishKeys)
{
    const QStringList compiledIn = builtIn().localizations();
    EXPECT_EQ(QSet<QString>(compiledIn.begin(), compiledIn.end()), QSet<QString>(languages.begin(), languages.end()));
    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    ASSERT_FALSE(english.isEmpty());
    static const QRegularExpression dotted(QStringLiteral(R"(^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$)"));
    for (auto it = english.begin(); it != english.end(); ++it)
        EXPECT_TRUE(dotted.match(it.key()).hasMatch()) << "not a dotted key: " << it.key().toStdString();

    for (const QString &language : languages) {
        SCOPED_TRACE(language.toStdString());
        const QHash<QString, QString> table = tableOf(language);
        for (auto it = english.begin(); it != english.end(); ++it)
            EXPECT_TRUE(table.contains(it.key())) << "missing " << it.key().toStdString();
        for (auto it = table.begin(); it != table.end(); ++it) {
            EXPECT_TRUE(english.contains(it.key())) << "not in English: " << it.key().toStdString();
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << "empty " << it.key().toStdString();
        }
    }
}

TEST(StringTables, TranslationsTakeTheArgumentsOfTheEnglishText)
{
    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    for (const QString &language : languages) {
        const QHash<QString, QString> table = tableOf(language);
        for (auto it = table.begin(); it != table.end(); ++it) {
            SCOPED_TRACE((language + QLatin1Char(' ') + it.key()).toStdString());
            const Qivo::FormatSignature signature = Qivo::formatSignature(it.value());
            EXPECT_TRUE(signature.valid) << it.value().toStdString();
            EXPECT_EQ(signature, Qivo::formatSignature(english.value(it.key()))) << it.value().toStdString();
        }
    }
}

// A count text holds exactly the forms its language's plural rule picks
// from, and a count in English is a count in every language.
TEST(StringTables, CountTextsHoldTheFormsOfTheirLanguage)
{
    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    for (const QString &language : languages) {
        const int forms = Qivo::pluralFormCount(Qivo::pluralRule(language));
        const QHash<QString, QString> table = tableOf(language);
        for (auto it = table.begin(); it != table.end(); ++it) {
            SCOPED_TRACE((language + QLatin1Char(' ') + it.key()).toStdString());
            const bool counts = it.value().contains(QLatin1String("%n")) || it.value().contains(QLatin1String("$n"));
            const bool countsInEnglish = english.value(it.key()).contains(QLatin1String("%n"))
                || english.value(it.key()).contains(QLatin1String("$n"));
            EXPECT_EQ(counts, countsInEnglish) << it.value().toStdString();
            if (counts) {
                EXPECT_EQ(Qivo::pluralForms(it.value()).size(), forms) << it.value().toStdString();
            }
        }
    }
}

TEST(StringTables, EveryKeyTheCodeNamesIsInTheTables)
{
    QStringList misuses;
    const QList<KeyUse> uses = keysUsedInSources(&misuses);
    EXPECT_TRUE(misuses.isEmpty()) << misuses.join(QLatin1Char('\n')).toStdString();
    // The scan itself must be finding the code's keys.
    const bool sawLedger
        = std::any_of(uses.begin(), uses.end(), [](const KeyUse &u) { return u.key == QLatin1String("ledger.freed"); });
    ASSERT_TRUE(sawLedger);

    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    for (const KeyUse &use : uses)
        EXPECT_TRUE(english.contains(use.key)) << use.where.toStdString() << " uses " << use.key.toStdString();
}
