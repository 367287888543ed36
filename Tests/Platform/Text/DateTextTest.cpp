// SPDX-License-Identifier: GPL-3.0-or-later
// Relative dates and the dated row's short text, in English under a fixed
// time zone west of UTC.
#include "Platform/Text/DateText.h"
#include "Platform/Text/RelativeDateText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qivo;

// The second argument stands in for the current moment, so the expected phrases do not depend on
// the clock. Units are cut, not rounded: 3599 seconds is one short of an hour and reads "59
// minutes ago", and 27 days is 3 weeks and 6 days, which reads "3 weeks ago".
TEST(RelativeDateText, TellsTheLargestWholeUnitBackAndAhead)
{
    // Day 17 exists in each month, so addMonths() lands on the 17th and never has to clamp the
    // day. One month back is 17 November, 30 days earlier, so the 27-day row stays short of a
    // calendar month and still reads in weeks.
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

// Zero is where the languages part: English writes "0 files" in the plural, French takes the
// singular. Chinese has one form for any count, and usesSingular() reports it as not singular,
// even for 1.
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

// 5 December 2026 is a Saturday, a weekday that Qt's own long English format would write out. The
// single-digit day also shows that no leading zero is added, and the German row that the clock
// follows the locale: 10:15 without AM or PM.
TEST(DateText, MediumAndLongStylesDropTheWeekday)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime date(QDate(2026, 12, 5), QTime(10, 15), Qt::LocalTime);
    EXPECT_EQ(mediumDateTimeText(date, english), QStringLiteral("Dec 5, 2026 10:15 AM"));
    EXPECT_EQ(longDateTimeText(date, english), QStringLiteral("December 5, 2026 10:15 AM"));
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(mediumDateTimeText(date, german), QStringLiteral("5. Dez. 2026 10:15"));
}

// A process in the C locale (no region set) writes dates in the interface
// language's form, and no style shows seconds: the C locale's short time
// ("19:30:33") beside an English medium date was how one sheet came to mix
// "Dec 24, 2026 7:59 PM" with "24 Dec 2026 19:30:33".
TEST(DateText, OneFormWithoutSecondsWhateverTheRegion)
{
    // A default-constructed QLocale is a copy of the current default, so it must be taken before
    // setDefault() replaces it. The default is shared by the whole process; the last line of the
    // test puts it back so later tests do not run in the C locale. The checks in between are
    // EXPECTs, which do not return early and so cannot skip that line.
    const QLocale processLocale;
    // The seconds are 33 because those digits occur nowhere else in this date or time. Finding
    // "33" in a text below can then only mean that seconds were written.
    const QDateTime date(QDate(2026, 12, 24), QTime(19, 30, 33), Qt::LocalTime);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(dateLocale().language(), QLocale::English); // the interface language of this test
    EXPECT_EQ(mediumDateTimeText(date), QStringLiteral("Dec 24, 2026 7:30 PM"));
    EXPECT_EQ(mediumDateText(date), QStringLiteral("Dec 24, 2026"));
    // The second moment is 19:31:33 on the same day, and for that the row shows the time alone,
    // without a date.
    EXPECT_EQ(rowDateText(date, date.addSecs(60)), QStringLiteral("7:30 PM"));

    struct Case
    {
        const char *name;
        QLocale locale;
    };
    const Case cases[] = {
        { "C", QLocale::c() },
        { "English", QLocale(QLocale::English, QLocale::UnitedStates) },
        { "British", QLocale(QLocale::English, QLocale::UnitedKingdom) },
        { "German", QLocale(QLocale::German, QLocale::Germany) },
        { "French", QLocale(QLocale::French, QLocale::France) },
        { "Spanish", QLocale(QLocale::Spanish, QLocale::Spain) },
        { "Italian", QLocale(QLocale::Italian, QLocale::Italy) },
        { "Finnish (dots between hours and minutes)", QLocale(QLocale::Finnish, QLocale::Finland) },
        { "simplified Chinese", QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China) },
        { "traditional Chinese", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The format is checked as well as the finished texts, so a failure shows which pattern
        // let the field in.
        const QString format = shortTimeFormat(c.locale);
        // In a Qt time format, s stands for the seconds field.
        EXPECT_FALSE(format.contains(QLatin1Char('s'))) << format.toStdString();
        // B is the CLDR pattern letter for a day period such as "in the afternoon"; it is not
        // among Qt's own time format letters.
        EXPECT_FALSE(format.contains(QLatin1Char('B'))) << format.toStdString();
        for (const QString &text : { mediumDateTimeText(date, c.locale), longDateTimeText(date, c.locale) })
            EXPECT_FALSE(text.contains(QStringLiteral("33"))) << text.toStdString();
    }
    QLocale::setDefault(processLocale);
}

// Every date the interface shows goes through the formatter above: no other
// source asks Qt for a locale's date or time style of its own.
TEST(DateText, NoOtherSourceFormatsDatesInALocaleStyle)
{
    // Without the variable there is no folder to scan, so the test ends here.
    const QString root = qEnvironmentVariable("QIVO_SOURCES");
    ASSERT_FALSE(root.isEmpty());
    // Covers the C++ enum values, the QML Locale ones and the JavaScript toLocale...String calls.
    // Matching is case-sensitive and needs a word boundary before date, time or dateTime:
    // locale.timeFormat( is a hit, shortTimeFormat( is not. The search is over plain text, so a
    // mention inside a comment counts too.
    static const QRegularExpression style(QStringLiteral(
        R"re(QLocale::(?:Short|Long|Narrow)Format|\b(?:date|time|dateTime)Format\(|Locale\.(?:Short|Long|Narrow)Format|toLocale(?:Date|Time)?String|Qt\.formatDate)re"));
    QStringList found;
    QDirIterator files(root, { QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml") }, QDir::Files,
        QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        // Only the formatter's source is exempt. RelativeDateText.cpp is still read, because the
        // slash before DateText.cpp is part of the comparison, and so is the header DateText.h.
        if (path.endsWith(QLatin1String("Platform/Text/DateText.cpp")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++read;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = style.globalMatch(text); it.hasNext();)
            found << QDir(root).relativeFilePath(path) + QStringLiteral(": ") + it.next().captured(0);
    }
    // An empty or wrong folder would give no hits and pass the check below, so the scan must also
    // have read more than 100 files.
    EXPECT_GT(read, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
