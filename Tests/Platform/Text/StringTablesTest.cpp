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

// The languages the tables must cover, no more and no fewer. The test on forms of address keeps
// its own list of patterns, so a new language needs an entry there as well.
const QStringList languages { QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"),
    QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("it") };

// Built on first use and then shared by the tests in this file. The interface language is fixed to
// English, but the tests read the other languages through table(), which takes the language by
// name.
const StringCatalog &builtIn()
{
    static const StringCatalog catalog(StringCatalog::builtInFolder(), { QStringLiteral("en") });
    return catalog;
}

// A missing table is reported as a failure and then stands as an empty one, so the caller's loops
// over it simply run zero times.
QHash<QString, QString> tableOf(const QString &language)
{
    const auto table = builtIn().table(language);
    EXPECT_TRUE(table.has_value()) << language.toStdString();
    return table.value_or(QHash<QString, QString>());
}

// One key literal found in a source, with the path of the file it is in for the failure message.
struct KeyUse
{
    QString key;
    QString where;
};

// Every key literal written the way Localized.h prescribes, in C++ and QML.
QList<KeyUse> keysUsedInSources(QStringList *misuses)
{
    // EXPECT is used in this function because ASSERT can only be used where the return type is
    // void.
    const QString root = qEnvironmentVariable("QIVO_SOURCES");
    EXPECT_FALSE(root.isEmpty());
    // Captures the literal right after the opening bracket: localized(u"ledger.freed") gives
    // ledger.freed. Blanks and line breaks before the literal are allowed, but a key held in a
    // variable is not seen.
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
    // Compared as sets, since the order of the languages does not matter. A language missing from
    // either side fails.
    const QStringList compiledIn = builtIn().localizations();
    EXPECT_EQ(QSet<QString>(compiledIn.begin(), compiledIn.end()), QSet<QString>(languages.begin(), languages.end()));
    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    ASSERT_FALSE(english.isEmpty());
    // At least two parts joined by dots, the first starting with a small letter: "ledger.freed"
    // fits, "Close" does not.
    static const QRegularExpression dotted(QStringLiteral(R"(^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$)"));
    for (auto it = english.begin(); it != english.end(); ++it)
        EXPECT_TRUE(dotted.match(it.key()).hasMatch()) << "not a dotted key: " << it.key().toStdString();

    for (const QString &language : languages) {
        SCOPED_TRACE(language.toStdString());
        const QHash<QString, QString> table = tableOf(language);
        // The two loops look in opposite directions: this one finds English keys the language
        // lacks, the next one keys that English does not have. The English table goes through as
        // well, and for it the check for blank texts is the one that matters.
        for (auto it = english.begin(); it != english.end(); ++it)
            EXPECT_TRUE(table.contains(it.key())) << "missing " << it.key().toStdString();
        for (auto it = table.begin(); it != table.end(); ++it) {
            EXPECT_TRUE(english.contains(it.key())) << "not in English: " << it.key().toStdString();
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << "empty " << it.key().toStdString();
        }
    }
}

// For English the signature is compared with itself, so there only the validity check can fail.
// For the other languages both matter: a valid text with different arguments would not suit the
// call that fills it in.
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
        // The number of forms depends on the language's rule, so it is worked out for each
        // language and not taken from the English text.
        const int forms = Qivo::pluralFormCount(Qivo::pluralRule(language));
        const QHash<QString, QString> table = tableOf(language);
        for (auto it = table.begin(); it != table.end(); ++it) {
            SCOPED_TRACE((language + QLatin1Char(' ') + it.key()).toStdString());
            // Either spelling marks a count text: a plain %n, or one that ends in $n after an
            // argument position.
            const bool counts = it.value().contains(QLatin1String("%n")) || it.value().contains(QLatin1String("$n"));
            const bool countsInEnglish = english.value(it.key()).contains(QLatin1String("%n"))
                || english.value(it.key()).contains(QLatin1String("$n"));
            // Fails in both directions: a translation that lost its count, and one that has a
            // count where the English text has none.
            EXPECT_EQ(counts, countsInEnglish) << it.value().toStdString();
            if (counts) {
                EXPECT_EQ(Qivo::pluralForms(it.value()).size(), forms) << it.value().toStdString();
            }
        }
    }
}

TEST(StringTables, EveryKeyTheCodeNamesIsInTheTables)
{
    // Filled by the scan through the pointer, so that calls with a wrongly wrapped key are
    // reported together in one message.
    QStringList misuses;
    const QList<KeyUse> uses = keysUsedInSources(&misuses);
    EXPECT_TRUE(misuses.isEmpty()) << misuses.join(QLatin1Char('\n')).toStdString();
    // The scan itself must be finding the code's keys.
    const bool sawLedger
        = std::any_of(uses.begin(), uses.end(), [](const KeyUse &u) { return u.key == QLatin1String("ledger.freed"); });
    // A pattern that matched nothing would leave the loop below with nothing to check and pass.
    // One key known to be used in the sources proves that the scan works.
    ASSERT_TRUE(sawLedger);

    const QHash<QString, QString> english = tableOf(QStringLiteral("en"));
    // Goes one way only: a key the code names must exist, but a table key that no source names is
    // not reported.
    for (const KeyUse &use : uses)
        EXPECT_TRUE(english.contains(use.key)) << use.where.toStdString() << " uses " << use.key.toStdString();
}

// Each language speaks to the user in one form of address, the one its
// desktop translations use: German, French, Spanish and Italian the formal
// one (Sie, vous, usted, Lei), Chinese the one it has chosen throughout.
// Only sentences are read (four words and more): a one-word button such as
// Italian "Riprova" is a label, not an address.
TEST(StringTables, EachLanguageAddressesTheUserInOneForm)
{
    // The patterns for one language. With formalRequired, one informal text is a failure and at
    // least one formal text must exist; without it, either form will do as long as the two are not
    // mixed.
    struct Form
    {
        const char *language;
        const char *informal;
        const char *formal;
        bool formalRequired;
    };
    // The verb lists hold informal commands, told apart by their endings: "Prüfe" is a hit, while
    // in "Prüfen Sie" the word runs on and the boundary after "Prüfe" fails. The German verbs in
    // small letters count only before an object, as in "versuche es". The Chinese patterns are
    // single characters, since there are no spaces to mark a word.
    const Form forms[] = {
        { "de",
            R"(\b(du|dich|dir|dein|deine|deinen|deinem|deiner|deines|Du|Dein|Deine)\b|\b(Entsperre|Lass|Gib|Wähle|Prüfe|Verbinde|Tippe|Starte|Halte|Schalte|Öffne|Schließe?|Warte|Installiere|Erlaube|Exportiere|Verschiebe|Zieh|Trenne|Vertraue)\b(?! Sie)|\b(versuche|entsperre|lass|schließe?|installiere|vertraue|prüfe|wähle|gib|entferne) (es|das|den|die|ein|diesem|sie)\b)",
            R"(\b(Sie|Ihr|Ihre|Ihren|Ihrem|Ihrer|Ihnen)\b)", true },
        { "fr",
            R"(\b(tu|te|toi|ton|ta|tes)\b|\bt[’']|\b(Déverrouille|Réessaie|Branche|Choisis|Saisis|Ouvre|Vérifie|Laisse|Redémarre|Désactive|Libère|Installe|Connecte|Reconnecte|Débranche|Patiente|Attends)\b)",
            R"(\b(vous|votre|vos)\b)", true },
        { "es",
            R"(\b(tú|tu|tus|ti|te|contigo)\b|\b(Desbloquea|Desbloquéalo|Inténtalo|Conecta|Conéctalo|Elige|Introduce|Comprueba|Revisa|Mantén|Mantenlo|Toca|Pulsa|Abre|Instala|Libera|Desactiva|Desconecta|Espera|Vuelve)\b|\b(inténtalo|desbloquéalo|mantenlo|conéctalo|puedes|quieres|necesites|recuerdes)\b)",
            R"(\b(usted|Inténtelo|inténtelo|Desbloquee|Conecte|Elija|Introduzca|Compruebe|Revise|Mantenga|Toque|Pulse|Abra|Instale|Libere|Desactive)\b)",
            true },
        { "it",
            R"(\b(tu|tuo|tua|tuoi|tue|ti|te)\b|\b(Sblocca|Sbloccalo|sbloccalo|tienilo|Tienilo|lascialo|riprova|Inserisci|Scegli|Controlla|Collega|Ricollegalo|Riaccendilo|Attendi|potrai|Potrai|puoi|vuoi)\b)",
            R"(\b(Lei|Suo|Sua|Suoi|Sue)\b|\b(Riprovi|riprovi|Sblocchi|sblocchi|Inserisca|Scelga|Controlli|Colleghi)\b)",
            true },
        { "zh-Hans", "你", "您", false },
        { "zh-Hant", "你", "您", false },
    };
    for (const Form &form : forms) {
        const QString language = QString::fromLatin1(form.language);
        SCOPED_TRACE(language.toStdString());
        // Without the Unicode option \b knows only ASCII letters. "Öffne" after a space would then
        // have no boundary before it and be missed, and the "tu" in "tué" would be taken for a
        // whole word.
        const QRegularExpression informal(
            QString::fromUtf8(form.informal), QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpression formal(QString::fromUtf8(form.formal), QRegularExpression::UseUnicodePropertiesOption);
        // An invalid pattern matches nothing, which would look like a table without informal
        // texts.
        ASSERT_TRUE(informal.isValid() && formal.isValid());
        const bool chinese = language.startsWith(QLatin1String("zh"));
        QStringList informalUses;
        int formalUses = 0;
        const QHash<QString, QString> table = tableOf(language);
        for (auto it = table.begin(); it != table.end(); ++it) {
            // Chinese is written without spaces, so a whole sentence would count as one word; its
            // texts are read whatever their length.
            if (!chinese && it.value().split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 4)
                continue;
            if (const QRegularExpressionMatch found = informal.match(it.value()); found.hasMatch())
                informalUses << it.key() + QStringLiteral(" (") + found.captured(0) + u')';
            // Counts texts, not occurrences: a text with both "Sie" and "Ihre" adds one.
            if (formal.match(it.value()).hasMatch())
                ++formalUses;
        }
        // QHash has no fixed order, so the list is sorted to keep the failure message the same
        // from run to run.
        informalUses.sort();
        if (form.formalRequired) {
            EXPECT_TRUE(informalUses.isEmpty()) << "informal address: " << informalUses.join(u'\n').toStdString();
            EXPECT_GT(formalUses, 0);
        } else {
            // Passes with only informal texts, only formal ones or neither; one of each is enough
            // to fail.
            EXPECT_TRUE(informalUses.isEmpty() || formalUses == 0)
                << informalUses.size() << " informal beside " << formalUses << " formal";
        }
    }
}
