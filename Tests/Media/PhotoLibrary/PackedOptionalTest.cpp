// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PackedOptional.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo;

namespace {

// Every state a std::optional of the type has, through the packed form and
// back: the same engagement, a value equal to the one given.
template <template <typename> class Form, typename T>
void expectTheOptionalsOwnAnswers(const std::optional<T> &given, const char *name)
{
    SCOPED_TRACE(name);
    const Form<T> packed(given);
    EXPECT_EQ(packed.has_value(), given.has_value());
    EXPECT_EQ(bool(packed), bool(given));
    const std::optional<T> back = packed;
    EXPECT_EQ(back, given);
    EXPECT_EQ(packed, given);
    EXPECT_EQ(packed == std::nullopt, !given);
    if (given) {
        EXPECT_EQ(*packed, *given);
        EXPECT_TRUE(packed == *given);
        EXPECT_EQ(packed->size(), given->size());
    }
    EXPECT_EQ(packed.value_or(T(3, typename T::value_type(u'x'))), given.value_or(T(3, typename T::value_type(u'x'))));
    // Engaged and not told apart from none only by its text.
    EXPECT_FALSE(packed == Form<T>(given ? std::nullopt : std::optional<T>(T())));
    // A copy, moved and assigned, reads the same and stays its own.
    Form<T> copy = packed;
    EXPECT_EQ(copy, packed);
    Form<T> moved = std::move(copy);
    EXPECT_EQ(moved, given);
    copy = moved;
    moved.reset();
    EXPECT_EQ(copy, given);
    const Form<T> &same = copy;
    copy = same;
    EXPECT_EQ(copy, given);
    Form<T> reset = packed;
    reset.reset();
    EXPECT_FALSE(reset.has_value());
    EXPECT_EQ(packed, given);
}

template <template <typename> class Form> void expectEveryState()
{
    expectTheOptionalsOwnAnswers<Form, QString>(std::nullopt, "no text");
    expectTheOptionalsOwnAnswers<Form, QString>(QString(), "a null text");
    expectTheOptionalsOwnAnswers<Form, QString>(QString(u""_qs), "an empty text");
    expectTheOptionalsOwnAnswers<Form, QString>(QStringLiteral("public.heic"), "a text");
    expectTheOptionalsOwnAnswers<Form, QByteArray>(std::nullopt, "no bytes");
    expectTheOptionalsOwnAnswers<Form, QByteArray>(QByteArray(), "null bytes");
    expectTheOptionalsOwnAnswers<Form, QByteArray>(QByteArray(""), "empty bytes");
    expectTheOptionalsOwnAnswers<Form, QByteArray>(QByteArray("\xff\xd8jpeg", 6), "bytes");
}

} // namespace

TEST(PackedOptionalTest, EveryStateReadsAsTheStdOptionalItStandsFor)
{
    {
        SCOPED_TRACE("packed");
        expectEveryState<PackedOptional>();
    }
    {
        SCOPED_TRACE("boxed");
        expectEveryState<BoxedOptional>();
    }
    EXPECT_EQ(sizeof(PackedOptional<QString>), sizeof(QString));
    EXPECT_EQ(sizeof(PackedOptional<QByteArray>), sizeof(QByteArray));
    EXPECT_EQ(sizeof(BoxedOptional<QByteArray>), sizeof(void *));
}

// A packed date is the instant it was given, in UTC, or none, or an invalid
// date, over dates of any time spec and the ends of a QDateTime's range; the
// two earliest milliseconds, which stand for none and for an invalid date,
// come back a millisecond or two later.
TEST(PackedOptionalTest, APackedDateIsTheInstantGivenInUtcOrNoneOrInvalid)
{
    constexpr qint64 earliest = std::numeric_limits<qint64>::min();
    const std::optional<QDateTime> dates[] = {
        std::nullopt,
        QDateTime(),
        QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()),
        QDateTime::fromMSecsSinceEpoch(-1, QTimeZone::utc()),
        QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 7), QTimeZone::systemTimeZone()),
        QDateTime(QDate(2026, 12, 24), QTime(23, 59, 59, 999), QTimeZone(-9 * 3600 - 30 * 60)),
        QDateTime(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc()),
        QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max(), QTimeZone::utc()),
        QDateTime::fromMSecsSinceEpoch(earliest + 2, QTimeZone::utc()),
    };
    for (const std::optional<QDateTime> &given : dates) {
        SCOPED_TRACE(given ? given->toString(Qt::ISODateWithMs).toStdString() : std::string("none"));
        const PackedDate packed(given);
        EXPECT_EQ(packed.has_value(), given.has_value());
        EXPECT_EQ(packed, given);
        EXPECT_EQ(packed == std::nullopt, !given);
        const std::optional<QDateTime> back = packed;
        EXPECT_EQ(back, given);
        if (!given)
            continue;
        EXPECT_EQ(packed->isValid(), given->isValid());
        if (given->isValid()) {
            EXPECT_EQ(packed->toMSecsSinceEpoch(), given->toMSecsSinceEpoch());
            EXPECT_EQ((*packed).timeSpec(), Qt::UTC);
        }
        PackedDate reset = packed;
        reset.reset();
        EXPECT_FALSE(reset.has_value());
        EXPECT_EQ(packed.value_or(QDateTime()), *given);
    }
    for (const qint64 edge : { earliest, earliest + 1 }) {
        const PackedDate packed(QDateTime::fromMSecsSinceEpoch(edge, QTimeZone::utc()));
        ASSERT_TRUE(packed.has_value());
        EXPECT_TRUE(packed->isValid());
        EXPECT_EQ(packed->toMSecsSinceEpoch(), earliest + 2);
    }
    EXPECT_EQ(sizeof(PackedDate), sizeof(qint64));
}
