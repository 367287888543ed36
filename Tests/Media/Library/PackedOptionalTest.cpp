// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/PackedOptional.h"

#include <gtest/gtest.h>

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
