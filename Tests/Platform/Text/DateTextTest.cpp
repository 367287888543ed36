// SPDX-License-Identifier: GPL-3.0-or-later
// Relative dates and the dated row's short text, in English under a fixed
// time zone west of UTC.
#include "Platform/Text/DateText.h"
#include "Platform/Text/RelativeDateText.h"

#include <gtest/gtest.h>

using namespace Qivo;

TEST(RelativeDateText, TellsTheLargestWholeUnitBackAndAhead)
{
    const QDateTime now(QDate(2026, 12, 17), QTime(15, 0), Qt::LocalTime);
    const struct
    {
        const char *name;
        QDateTime date;
        const char *expected;
    } cases[] = {
        { "the same moment", now, "0 seconds ago" },
        { "one second", now.addSecs(-1), "1 second ago" },
        { "59 seconds", now.addSecs(-59), "59 seconds ago" },
        { "a minute", now.addSecs(-60), "1 minute ago" },
        { "just under an hour", now.addSecs(-3599), "59 minutes ago" },
        { "two hours", now.addSecs(-7200), "2 hours ago" },
        { "a day", now.addDays(-1), "1 day ago" },
        { "six days", now.addDays(-6), "6 days ago" },
        { "a week", now.addDays(-7), "1 week ago" },
        { "three weeks", now.addDays(-27), "3 weeks ago" },
        { "a calendar month", now.addMonths(-1), "1 month ago" },
        { "eleven months", now.addMonths(-11), "11 months ago" },
        { "a year", now.addYears(-1), "1 year ago" },
        { "ahead", now.addSecs(2 * 3600), "in 2 hours" },
        { "a day ahead", now.addDays(1), "in 1 day" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relativeDateText(c.date, now), QString::fromUtf8(c.expected));
    }
}

TEST(RelativeDateText, PluralFormsFollowTheLanguage)
{
    const struct
    {
        const char *language;
        qint64 count;
        bool singular;
    } cases[] = {
        { "en", 1, true },
        { "en", 0, false },
        { "en", 2, false },
        { "fr", 0, true },
        { "fr", 1, true },
        { "fr", 2, false },
        { "de", 1, true },
        { "zh-Hans", 1, false },
        { "zh-Hant", 2, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(usesSingular(c.count, QString::fromLatin1(c.language)), c.singular);
    }
}

TEST(DateText, MediumAndLongStylesDropTheWeekday)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime date(QDate(2026, 12, 5), QTime(10, 15), Qt::LocalTime);
    EXPECT_EQ(mediumDateTimeText(date, english), QStringLiteral("Dec 5, 2026 10:15 AM"));
    EXPECT_EQ(longDateTimeText(date, english), QStringLiteral("December 5, 2026 10:15 AM"));
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(mediumDateTimeText(date, german), QStringLiteral("5. Dez. 2026 10:15"));
}
