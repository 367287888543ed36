// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Qivo::StringCatalog;

namespace {

// A folder of small string tables; "broken" is a table file that is not JSON.
class TablesFolder
{
public:
    // A constructor cannot use ASSERT_TRUE, which returns a value-less result from the function,
    // so a file that fails to open is reported with EXPECT_TRUE. The key "only.en" is left out of
    // the other tables on purpose: the lookup tests rely on that gap.
    TablesFolder()
    {
        write(QStringLiteral("en"),
            { { QStringLiteral("greeting"), QStringLiteral("Hello") },
                { QStringLiteral("only.en"), QStringLiteral("English only") } });
        write(QStringLiteral("de"), { { QStringLiteral("greeting"), QStringLiteral("Hallo") } });
        write(QStringLiteral("zh-Hans"), { { QStringLiteral("greeting"), QStringLiteral("你好") } });
        write(QStringLiteral("zh-Hant"), { { QStringLiteral("greeting"), QStringLiteral("妳好") } });
        // The file has a language's name but cannot be parsed, so French can be chosen as a
        // language while none of its texts can be read.
        QFile broken(m_dir.filePath(QStringLiteral("fr.json")));
        EXPECT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{ not json");
    }

    QString path() const { return m_dir.path(); }

    // A failed ASSERT_TRUE leaves only this function; the constructor and the test that called it
    // carry on. The file is closed, and so flushed, when it goes out of scope, which puts the
    // table on disk before a catalog is made from the folder.
    void write(const QString &language, const QJsonObject &table)
    {
        QFile file(m_dir.filePath(language + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(table).toJson());
    }

private:
    // Deletes the folder and its files when the object is destroyed, so a TablesFolder has to
    // outlive the catalogs that read from it.
    QTemporaryDir m_dir;
};

} // namespace

TEST(StringCatalog, ChoosesTheInterfaceLanguageFromThePreferences)
{
    TablesFolder tables;
    struct Case
    {
        const char *name;
        QStringList preferences;
        const char *expected;
    };
    // Preferences are tried in order, each reduced until a table fits: "de-AT" has no table of its
    // own and ends at "de". Chinese goes by script, with TW and HK leading to zh-Hant and CN or no
    // region to zh-Hans. In the list of three, "pt-BR" fits nothing, so "de" wins before "en" is
    // reached. English is the result when the list runs out.
    const Case cases[] = {
        { "exact", { QStringLiteral("de") }, "de" },
        { "region falls back to language", { QStringLiteral("de-AT") }, "de" },
        { "underscore form", { QStringLiteral("de_CH") }, "de" },
        { "taiwan is traditional", { QStringLiteral("zh-TW") }, "zh-Hant" },
        { "hong kong is traditional", { QStringLiteral("zh_HK") }, "zh-Hant" },
        { "mainland is simplified", { QStringLiteral("zh-CN") }, "zh-Hans" },
        { "plain chinese is simplified", { QStringLiteral("zh") }, "zh-Hans" },
        { "script form", { QStringLiteral("zh-Hant") }, "zh-Hant" },
        { "first fitting preference wins", { QStringLiteral("pt-BR"), QStringLiteral("de"), QStringLiteral("en") },
            "de" },
        { "nothing fits", { QStringLiteral("pt"), QStringLiteral("ja") }, "en" },
        { "no preferences", {}, "en" },
        { "c locale", { QStringLiteral("C") }, "en" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringCatalog(tables.path(), c.preferences).interfaceLanguage().toStdString(), c.expected);
    }
}

TEST(StringCatalog, ShowsTheKeyForAMissingText)
{
    TablesFolder tables;
    const StringCatalog catalog(tables.path(), { QStringLiteral("de") });
    EXPECT_EQ(catalog.text(u"greeting"), QStringLiteral("Hallo"));
    // No fallback to another language: a gap shows as the key itself.
    EXPECT_EQ(catalog.text(u"only.en"), QStringLiteral("only.en"));
    // This key is in none of the folder's tables, so the catalog is seen to read the folder it was
    // given.
    EXPECT_EQ(catalog.text(u"tab.dashboard"), QStringLiteral("tab.dashboard"));
}

// The language is chosen because fr.json exists, before it matters whether its content parses.
// After that there is no second choice: table() gives no value, and text() returns the key instead
// of the English "Hello".
TEST(StringCatalog, AnUnreadableInterfaceTableShowsKeys)
{
    TablesFolder tables;
    const StringCatalog catalog(tables.path(), { QStringLiteral("fr") });
    EXPECT_EQ(catalog.interfaceLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(catalog.text(u"greeting"), QStringLiteral("greeting"));
    EXPECT_FALSE(catalog.table(QStringLiteral("fr")).has_value());
}

TEST(StringCatalog, ReadsTheTableThatFitsALocaleWhateverTheInterfaceLanguage)
{
    TablesFolder tables;
    // The interface language is German so that the sources can be told apart: "Hallo" comes from
    // the interface table, "Hello" from the English one, and the fallback text from the caller.
    const StringCatalog catalog(tables.path(), { QStringLiteral("de") });
    const QString fallback = QStringLiteral("given default");
    struct Case
    {
        const char *name;
        const char *locale;
        const char *key;
        const char *expected;
    };
    // Two kinds of gap are handled differently. For fr_FR the fitting table cannot be read, so the
    // interface language's table takes over and gives "Hallo". For zh_CN the table reads well but
    // lacks "only.en", and then the caller's default is returned, although the English table has
    // the key.
    const Case cases[] = {
        { "matching localization", "zh_TW", "greeting", "妳好" },
        { "simplified chinese", "zh_CN", "greeting", "你好" },
        { "nothing fits reads english", "ja_JP", "greeting", "Hello" },
        { "unreadable table reads the interface language", "fr_FR", "greeting", "Hallo" },
        { "key missing in the chosen table gives the default", "zh_CN", "only.en", "given default" },
        { "english table has it", "en_GB", "only.en", "English only" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text
            = catalog.textInLanguage(QString::fromLatin1(c.key), fallback, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(text.toStdString(), c.expected);
    }
}

// With no Japanese table and no English one either, the lookup reaches the last table in line,
// that of the interface language.
TEST(StringCatalog, MissingEnglishFolderReadsTheInterfaceLanguage)
{
    TablesFolder tables;
    // Has to happen before the catalog is made. Were the file still there, the lookup would give
    // "Hello", so a failed removal ends the test here.
    ASSERT_TRUE(QFile::remove(QDir(tables.path()).filePath(QStringLiteral("en.json"))));
    const StringCatalog catalog(tables.path(), { QStringLiteral("zh-Hant") });
    EXPECT_EQ(catalog.textInLanguage(u"greeting", QStringLiteral("x"), QLocale(QStringLiteral("ja_JP"))),
        QStringLiteral("妳好"));
}

TEST(Localized, LooksUpTheBuiltInTablesAndLeavesTextsWithoutArgumentsAlone)
{
    // The test process runs in English (see the test's environment).
    ASSERT_EQ(StringCatalog::shared().interfaceLanguage(), QStringLiteral("en"));
    EXPECT_EQ(Qivo::localized(u"common.close"), QStringLiteral("Close"));
    EXPECT_EQ(Qivo::localized(u"no.such.key"), QStringLiteral("no.such.key"));
    // Directives survive character for character when no argument is given.
    EXPECT_EQ(Qivo::localized(u"ledger.freed"), QStringLiteral("Freed: %@"));
    // In a text that goes through formatting, "%%" would become a single percent sign and "%@"
    // would be taken as an argument. Both come back unchanged here, even from a key that has no
    // entry.
    EXPECT_EQ(Qivo::localized(u"no.such %% key %@"), QStringLiteral("no.such %% key %@"));
    EXPECT_FALSE(Qivo::prefersChinese());
}

TEST(Localized, FormatsArgumentsInTheRegionFormatsNotTheInterfaceLanguage)
{
    // Saved so that the process-wide default can be restored. That is done before the result is
    // checked, so the German default is gone by then. The result mixes the two sources: the dots
    // in 1.234.567 come from the German region, the word "files" from the English table.
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    const QString text = Qivo::localized(u"backup.filesCount", qint64(1234567));
    QLocale::setDefault(previous);
    EXPECT_EQ(text, QStringLiteral("1.234.567 files"));
}

// The answer follows the language that was chosen, not the preference as written: "zh-HK" is
// resolved to zh-Hant and counts as Chinese, while "ja" has no table, ends at English and does
// not.
TEST(Localized, ChineseIsPreferredOnlyForChineseLocalizations)
{
    TablesFolder tables;
    const auto prefers
        = [&](const QString &language) { return StringCatalog(tables.path(), { language }).prefersChinese(); };
    EXPECT_TRUE(prefers(QStringLiteral("zh-Hant")));
    EXPECT_TRUE(prefers(QStringLiteral("zh-Hans")));
    EXPECT_TRUE(prefers(QStringLiteral("zh-HK")));
    EXPECT_FALSE(prefers(QStringLiteral("de")));
    EXPECT_FALSE(prefers(QStringLiteral("ja")));
}

// Count texts take the interface language's plural form, here English's.
TEST(Localized, CountTextsTakeTheFormOfTheirCount)
{
    EXPECT_EQ(Qivo::localized(u"backup.filesCount", qint64(1)), QStringLiteral("1 file"));
    EXPECT_EQ(Qivo::localized(u"backup.filesCount", qint64(2)), QStringLiteral("2 files"));
    // The size is passed as finished text and is inserted as it is; the count alone picks "item"
    // over "items".
    EXPECT_EQ(
        Qivo::localized(u"media.librarySummary", qint64(1), QStringLiteral("1 KB")), QStringLiteral("1 item · 1 KB"));
    EXPECT_EQ(Qivo::localized(u"clean.largeVideos.detail", qint64(1)), QStringLiteral("1 video of 100 MB or more"));
    // With two counts the noun goes by its own: 1 gives "group" although the other count is 3.
    EXPECT_EQ(Qivo::localized(u"clean.duplicates.detail", qint64(1), qint64(3)), QStringLiteral("1 group · 3 ticked"));
}
