// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/LocaleNames.h"

#include <unicode/uloc.h>

#include <gtest/gtest.h>

#include <string>

using namespace Qivo;

namespace {

// ICU falls back to the process's default locale; a German default shows
// when that fallback leaks through.
class GermanDefaultLocale
{
public:
    // The initializer runs before the body, so the old default is saved before it is replaced. It
    // is copied into a std::string because uloc_getDefault() returns a pointer to memory that ICU
    // owns.
    GermanDefaultLocale()
        : m_previous(uloc_getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("de_DE", &status);
    }
    ~GermanDefaultLocale()
    {
        // ICU functions return at once when the status passed in already holds a failure, so it
        // has to start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(m_previous.c_str(), &status);
    }

private:
    std::string m_previous;
};

} // namespace

TEST(TerritoryName, NamesInTheAskedLanguageOrEnglishOrNone)
{
    // Must stay in scope for the whole loop: a name that came from the default locale would then
    // be German, such as "Vereinigte Staaten", and differ from the English one expected.
    const GermanDefaultLocale germanDefault;
    struct Case
    {
        const char *name;
        const char *territory;
        const char *language;
        std::optional<QString> expected;
    };
    // A language that cannot be used falls back to English, but a territory that cannot be used
    // gives no name: "us" is not raised to "US", and "USA" is not shortened. The code "419" is the
    // UN number for Latin America, so digits are accepted as well as two capitals.
    const Case cases[] = {
        { "empty language is English", "US", "", QStringLiteral("United States") },
        { "unknown language is English, not the default locale", "US", "xx", QStringLiteral("United States") },
        { "not a language tag", "US", "../de", QStringLiteral("United States") },
        { "tag with a hyphen", "US", "zh-Hant", QString::fromUtf8("美國") },
        { "tag with an underscore", "US", "zh_Hans", QString::fromUtf8("美国") },
        { "regional variant", "US", "fr-CA", QString::fromUtf8("États-Unis") },
        { "short form of Hong Kong", "HK", "de", QStringLiteral("Hongkong") },
        { "short form of Macao", "MO", "en", QStringLiteral("Macao") },
        { "other territories keep the standard form", "GB", "en", QStringLiteral("United Kingdom") },
        { "numeric region", "419", "es", QString::fromUtf8("Latinoamérica") },
        { "unknown code", "XY", "de", std::nullopt },
        { "lower case", "us", "en", std::nullopt },
        { "too long", "USA", "en", std::nullopt },
        { "empty", "", "en", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(territoryName(QString::fromLatin1(c.territory), QString::fromLatin1(c.language)), c.expected);
    }
}
