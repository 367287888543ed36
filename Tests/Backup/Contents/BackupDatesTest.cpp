// SPDX-License-Identifier: GPL-3.0-or-later
// Dates of the phone's databases, and the texts the browser searches with.

#include "Backup/Archive/BackupDates.h"
#include "Backup/Archive/BackupSearchText.h"

#include "ContentsTestValues.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo::BackupContents;
using QivoTest::utc;

// Checks how numbers from the phone's databases become dates and how search texts are cleaned,
// folded and compared. Dates count from the start of 2001 in UTC; values that fit no date give
// nullopt instead of a wrong one. A query is first normalized, then matched against text with case
// and accents folded away on both sides. Most checks are tables of named cases, and the
// containment table runs through two functions that must agree.
TEST(BackupContentsDates, SecondsAfterTheReferenceDate)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char *name;
        double seconds;
        // nullopt stands for values that are not finite or out of range. 1e17 seconds would be
        // 1e20 milliseconds, more than the roughly 9.2e18 a signed 64-bit count can hold, so the
        // range has to be checked before converting.
        std::optional<QDateTime> expected;
    } cases[] = {
        { "the reference date", 0, utc(2001, 1, 1) },
        { "a fraction kept to the millisecond", 1.25, utc(2001, 1, 1, 0, 0, 1, 250) },
        { "before the reference date", -1.5, utc(2000, 12, 31, 23, 59, 58, 500) },
        { "a birthday", -335404800, utc(1990, 5, 17) },
        { "a present-day call", 729'000'000, utc(2024, 2, 7, 12, 0) },
        { "far future still a date", 1e11, utc(2001, 1, 1).addSecs(qint64(1e11)) },
        { "infinity", inf, std::nullopt },
        { "minus infinity", -inf, std::nullopt },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), std::nullopt },
        { "beyond any date", 1e17, std::nullopt },
        { "before any date", -1e17, std::nullopt },
        { "the largest double", std::numeric_limits<double>::max(), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dateFromReferenceSeconds(c.seconds), c.expected);
    }
    EXPECT_EQ(referenceDate(), utc(2001, 1, 1));
}

TEST(BackupContentsDates, MessageDatesInSecondsOrNanoseconds)
{
    const struct
    {
        const char *name;
        // One column holds either unit, told apart by size: up to 100'000'000'000 the value is
        // seconds, above it nanoseconds. So 100'000'000'001 is 100 seconds, or 00:01:40. Negative
        // values are below the limit and therefore seconds.
        std::optional<qint64> stored;
        // Zero means no date here, unlike in dateFromReferenceSeconds, where it is the reference
        // date. Nanoseconds are cut down to milliseconds, not rounded: the largest value ends in
        // 854.775807 milliseconds and gives 854.
        std::optional<QDateTime> expected;
    } cases[] = {
        { "NULL", std::nullopt, std::nullopt },
        { "zero", 0, std::nullopt },
        { "seconds", 600'000'000, utc(2020, 1, 6, 10, 40) },
        { "negative seconds", -86'400, utc(2000, 12, 31) },
        { "the largest value in seconds", 100'000'000'000, utc(2001, 1, 1).addSecs(100'000'000'000) },
        { "the smallest value in nanoseconds", 100'000'000'001, utc(2001, 1, 1, 0, 1, 40) },
        { "present day in nanoseconds", 700'000'000'000'000'000, utc(2023, 3, 8, 20, 26, 40) },
        { "the largest nanosecond value", std::numeric_limits<qint64>::max(),
            utc(2001, 1, 1).addMSecs(9'223'372'036'854) },
        { "seconds too far back", std::numeric_limits<qint64>::min(), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageDate(c.stored), c.expected);
    }
    // Read as seconds the limit itself lies more than 3000 years after 2001; read as nanoseconds
    // it would still be in 2001.
    EXPECT_GT(messageDate(100'000'000'000)->date().year(), 5000);
}

TEST(BackupContentsDates, FormatsInUtcOrLocalTime)
{
    // The tests run at UTC-5.
    const QDateTime midnight = utc(1990, 5, 17);
    // True formats in UTC. A birthday stored as midnight UTC needs this, or it would show as the
    // day before anywhere west of Greenwich.
    EXPECT_EQ((DateFormat { QStringLiteral("yyyy-MM-dd"), true }).format(midnight), QStringLiteral("1990-05-17"));
    // False formats in local time: midnight less five hours is 19:00 on the previous day.
    EXPECT_EQ((DateFormat { QStringLiteral("yyyy-MM-dd HH:mm"), false }).format(midnight),
        QStringLiteral("1990-05-16 19:00"));
}

TEST(BackupContentsSearch, NormalizeSearchQuery)
{
    const struct
    {
        const char *name;
        QString query;
        // White space at the ends goes in every case. The separators inside (space, plus,
        // brackets, hyphen, dot) go only if everything else is a digit and there is at least one.
        // A single other character, such as a slash, a letter or a no-break space, leaves the
        // inside as typed.
        QString expected;
    } cases[] = {
        { "telephone number with separators", QStringLiteral("  +1 (555) 123-4567  "), QStringLiteral("15551234567") },
        { "dotted number", QStringLiteral("12.34"), QStringLiteral("1234") },
        { "digits of another script", QStringLiteral("\u0663\u0664 \u0665"), QStringLiteral("\u0663\u0664\u0665") },
        { "name and digits", QStringLiteral(" Anna 123 "), QStringLiteral("Anna 123") },
        { "a slash is no separator", QStringLiteral("1/2"), QStringLiteral("1/2") },
        { "no-break space is no separator", QStringLiteral("555\u00A0123"), QStringLiteral("555\u00A0123") },
        { "separators without digits", QStringLiteral(" +- "), QStringLiteral("+-") },
        { "plus alone", QStringLiteral("+"), QStringLiteral("+") },
        { "brackets alone", QStringLiteral("()"), QStringLiteral("()") },
        { "trimmed line breaks", QStringLiteral("\t555\n"), QStringLiteral("555") },
        { "empty", QString(), QString() },
        { "only white space", QStringLiteral(" \n "), QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeSearchQuery(c.query), c.expected);
    }
}

TEST(BackupContentsSearch, ContainmentIgnoresCaseAndDiacritics)
{
    const struct
    {
        const char *name;
        QString text;
        QString query;
        // Folding goes further than lower case: the final sigma in the Greek query has to match
        // the ordinary one in the text. An empty query is contained in nothing, whereas
        // QString::contains would say yes.
        bool contained;
    } cases[] = {
        { "accent in the text", QStringLiteral("Émile Zola"), QStringLiteral("emile"), true },
        { "accent in the query", QStringLiteral("Creme brulee"), QStringLiteral("BRÛLÉE"), true },
        { "two marks on one letter", QStringLiteral("Nguy\u1EC5n"), QStringLiteral("nguyen"), true },
        { "decomposed text", QStringLiteral("Zoe\u0308"), QStringLiteral("zoë"), true },
        { "inside a line of search text", QStringLiteral("Anna Berg\n+4917012345"), QStringLiteral("17012"), true },
        { "Greek case", QStringLiteral("ΟΔΥΣΣΕΥΣ"), QStringLiteral("οδυσσευς"), true },
        { "a mark beyond the first plane", QStringLiteral("a\U0001D165b"), QStringLiteral("AB"), true },
        { "letters beyond the first plane kept", QStringLiteral("x\U0001F600y"), QStringLiteral("\U0001F600Y"), true },
        { "longer than the text", QStringLiteral("ab"), QStringLiteral("abc"), false },
        { "other letters", QStringLiteral("Anna"), QStringLiteral("anne"), false },
        { "empty query", QStringLiteral("Anna"), QString(), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchContains(c.text, c.query), c.contained);
        // This variant takes the plain text and a query that is already folded, so one folded
        // query can serve many texts. It must give the same answer as the call above.
        EXPECT_EQ(searchContainsFolded(c.text, searchFolded(c.query)), c.contained);
    }
}

TEST(BackupContentsSearch, StandardCompareIsNumericAndCaseInsensitive)
{
    // Digits are compared as whole numbers; character by character "10" would come before "2".
    EXPECT_LT(standardCompare(QStringLiteral("item 2"), QStringLiteral("item 10")), 0);
    EXPECT_GT(standardCompare(QStringLiteral("item 10"), QStringLiteral("item 9")), 0);
    // By character code the capital B would come before the small a.
    EXPECT_LT(standardCompare(QStringLiteral("anna"), QStringLiteral("Bert")), 0);
    EXPECT_GT(standardCompare(QStringLiteral("Carl"), QStringLiteral("bert")), 0);
    // Texts that differ only in case are equal; there is no tie-break, so the result alone does
    // not fix their order.
    EXPECT_EQ(standardCompare(QStringLiteral("Anna"), QStringLiteral("anna")), 0);
}
