#include "Media/Library/PackedOptional.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Every state a std::optional of the type has, through the packed form and
// back: the same engagement, a value equal to the one given.
template <typename T> void expectTheOptionalsOwnAnswers(const std::optional<T> &given, const char *name)
{
    SCOPED_TRACE(name);
    const PackedOptional<T> packed(given);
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
    EXPECT_FALSE(packed == PackedOptional<T>(given ? std::nullopt : std::optional<T>(T())));
    PackedOptional<T> reset = packed;
    reset.reset();
    EXPECT_FALSE(reset.has_value());
}

} // namespace

TEST(PackedOptionalTest, EveryStateReadsAsTheStdOptionalItStandsFor)
{
    expectTheOptionalsOwnAnswers<QString>(std::nullopt, "no text");
    expectTheOptionalsOwnAnswers<QString>(QString(), "a null text");
    expectTheOptionalsOwnAnswers<QString>(QString(u""_qs), "an empty text");
    expectTheOptionalsOwnAnswers<QString>(QStringLiteral("public.heic"), "a text");
    expectTheOptionalsOwnAnswers<QByteArray>(std::nullopt, "no bytes");
    expectTheOptionalsOwnAnswers<QByteArray>(QByteArray(), "null bytes");
    expectTheOptionalsOwnAnswers<QByteArray>(QByteArray(""), "empty bytes");
    expectTheOptionalsOwnAnswers<QByteArray>(QByteArray("\xff\xd8jpeg", 6), "bytes");
    EXPECT_EQ(sizeof(PackedOptional<QString>), sizeof(QString));
    EXPECT_EQ(sizeof(PackedOptional<QByteArray>), sizeof(QByteArray));
}
