// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PackedNumber.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo;

namespace {

// Every state a std::optional of the type has, through the packed form and
// back: the same engagement and value, however it is read or compared.
template <typename T> void expectTheOptionalsOwnAnswers(const std::optional<T> &given, const char *name)
{
    SCOPED_TRACE(name);
    const PackedNumber<T> packed(given);
    EXPECT_EQ(packed.has_value(), given.has_value());
    EXPECT_EQ(bool(packed), bool(given));
    // Copy initialization on purpose: it compiles only while the conversion back to std::optional
    // is implicit.
    const std::optional<T> back = packed;
    EXPECT_EQ(back, given);
    EXPECT_TRUE(packed == given);
    EXPECT_EQ(packed == std::nullopt, !given);
    // The fallback of 3 is none of the values passed in below, so a value mistaken for none would
    // show.
    EXPECT_EQ(packed.value_or(T(3)), given.value_or(T(3)));
    if (given) {
        EXPECT_EQ(*packed, *given);
        EXPECT_EQ(packed.value(), *given);
        EXPECT_TRUE(packed == *given);
        EXPECT_FALSE(packed == PackedNumber<T>(std::nullopt));
    } else {
        // An empty packed number must throw the same exception as an empty optional. The cast to
        // void marks the result as deliberately unused.
        EXPECT_THROW((void)packed.value(), std::bad_optional_access);
        // None must stay distinct from a stored zero.
        EXPECT_FALSE(packed == PackedNumber<T>(T(0)));
    }
    PackedNumber<T> copy = packed;
    EXPECT_TRUE(copy == packed);
    // Resetting the copy must leave the packed number it was made from untouched, as the last
    // check shows.
    copy.reset();
    EXPECT_FALSE(copy.has_value());
    EXPECT_TRUE(packed == given) << "a copy is its own";
}

TEST(PackedNumber, ReadsAsTheOptionalItStandsFor)
{
    expectTheOptionalsOwnAnswers<qint64>(std::nullopt, "integer none");
    expectTheOptionalsOwnAnswers<qint64>(0, "integer zero");
    expectTheOptionalsOwnAnswers<qint64>(-1, "integer below zero");
    expectTheOptionalsOwnAnswers<qint64>(std::numeric_limits<qint64>::max(), "largest integer");
    // One above the value that stands for none, so the nearest neighbour must still read as a
    // number.
    expectTheOptionalsOwnAnswers<qint64>(std::numeric_limits<qint64>::min() + 1, "next to the smallest");
    expectTheOptionalsOwnAnswers<double>(std::nullopt, "double none");
    expectTheOptionalsOwnAnswers<double>(0.0, "double zero");
    expectTheOptionalsOwnAnswers<double>(-0.5, "double below zero");
    expectTheOptionalsOwnAnswers<double>(std::numeric_limits<double>::infinity(), "infinite");
    expectTheOptionalsOwnAnswers<float>(std::nullopt, "float none");
    expectTheOptionalsOwnAnswers<float>(0.25f, "float");
    // The smallest step above zero has to survive the round trip without being flushed to zero.
    expectTheOptionalsOwnAnswers<float>(std::numeric_limits<float>::denorm_min(), "smallest float");
}

// The one value each form gives up for none, as its header says.
TEST(PackedNumber, TheValueGivenUpReadsAsNone)
{
    EXPECT_FALSE(PackedNumber<qint64>(std::numeric_limits<qint64>::min()).has_value());
    EXPECT_FALSE(PackedNumber<double>(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(PackedNumber<float>(std::numeric_limits<float>::quiet_NaN()).has_value());
    // NaN does not equal itself, so comparing the stored numbers directly would call two nones
    // different.
    EXPECT_TRUE(PackedNumber<double>(std::nullopt) == PackedNumber<double>(std::numeric_limits<double>::quiet_NaN()))
        << "two nones are equal, whatever NaN made them";
}

// The asset record keeps each optional number in the room of the number,
// and still compares field by field as before.
TEST(PackedNumber, AssetsCompareByEveryOptionalNumber)
{
    // The duplicate album and burst cover stay unset, so the cases that set them go from none to a
    // number.
    LibraryAsset base;
    base.id = 7;
    base.originalFileName = QStringLiteral("IMG_0001.HEIC");
    base.size = 2000;
    base.duration = 3.5;
    base.aesthetics = 0.8f;
    struct Case
    {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(LibraryAsset &);
    };
    // The changes also use the different ways of writing: std::nullopt, a plain number, reset()
    // and a whole std::optional.
    const Case cases[] {
        { "size gone", [](LibraryAsset &a) { a.size = std::nullopt; } },
        { "size zero", [](LibraryAsset &a) { a.size = 0; } },
        { "duplicate album set", [](LibraryAsset &a) { a.duplicateAlbum = 3; } },
        { "duration gone", [](LibraryAsset &a) { a.duration.reset(); } },
        { "duration moved", [](LibraryAsset &a) { a.duration = 3.25; } },
        { "burst cover set", [](LibraryAsset &a) { a.burstCover = std::optional<qint64>(9); } },
        { "aesthetics gone", [](LibraryAsset &a) { a.aesthetics = std::nullopt; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibraryAsset changed = base;
        // Equal before the change, so the difference found afterwards can come only from the one
        // field.
        EXPECT_EQ(changed, base);
        c.change(changed);
        EXPECT_NE(changed, base);
    }
    EXPECT_EQ(base.size.value_or(0), 2000);
    EXPECT_FALSE(base.burstCover.has_value());
}

} // namespace
