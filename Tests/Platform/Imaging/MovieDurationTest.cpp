// SPDX-License-Identifier: GPL-3.0-or-later
#include "CraftedMedia.h"
#include "ImagingSamples.h"

#include "Platform/Imaging/MovieDuration.h"
#include "Platform/Imaging/VideoDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qivo::Imaging;

// Checks which durations stated by a movie are believed. plausibleDuration is tried on plain
// numbers, weighing the seconds against the file's size, and VideoDecoder is then opened on a real
// movie and on copies that claim absurd lengths. A refused duration must not cost the movie its
// frames.
TEST(MovieDurationTest, OnlyAPlausibleDurationIsTaken)
{
    const qint64 megabyte = 1024 * 1024;
    // The longest time the file's bits can fill at the lowest rate accepted. In the table, 300
    // seconds in 2048 bytes is about 55 bits a second and passes; the all-ones value in 3 GB is
    // about 6 and does not.
    const double atLowestRate = double(megabyte) * 8 / lowestBitsPerSecond;
    const struct
    {
        const char *name;
        double seconds;
        qint64 bytes;
        std::optional<double> expected;
    } cases[] = {
        { "a phone's movie", 12.5, 30 * megabyte, 12.5 },
        { "none at all", 0, megabyte, 0.0 },
        { "as long as the lowest rate allows", atLowestRate, megabyte, atLowestRate },
        { "longer than that", atLowestRate * 1.01, megabyte, std::nullopt },
        { "the 32-bit all-ones of a bogus header", 4294967295.0, 10 * megabyte, std::nullopt },
        { "the same in a file of 3 GB", 4294967295.0, 3072 * megabyte, std::nullopt },
        { "a still held for five minutes in 2 KB", 300, 2048, 300.0 },
        { "negative", -3, megabyte, std::nullopt },
        { "not a number", std::nan(""), megabyte, std::nullopt },
        { "infinite", std::numeric_limits<double>::infinity(), megabyte, std::nullopt },
        { "a file whose size is unknown", 7200, 0, 7200.0 },
        { "infinite in such a file", std::numeric_limits<double>::infinity(), 0, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted duration comes back unchanged, zero included; only a refused one is empty.
        // Without a known size there is no rate to check, but infinity is still refused.
        EXPECT_EQ(plausibleDuration(c.seconds, c.bytes), c.expected);
    }
}

TEST(MovieDurationTest, ABogusContainerDurationIsUnknown)
{
    VirtualPhone::MovieOptions options;
    // Six frames at two a second last 3000 ms, which the untouched movie must report first.
    options.frames = 6;
    options.framesPerSecond = 2;
    const QByteArray movie = VirtualPhone::encodedMovie(options);
    ASSERT_FALSE(movie.isEmpty());
    const auto plain = VideoDecoder::open(ImageSource::fromBytes(movie));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->info().duration, std::chrono::milliseconds(3000));

    // The largest unsigned and signed 32-bit values, and a claim of over three years.
    for (const quint32 seconds : { 0xffffffffu, 0x7fffffffu, 100'000'000u }) {
        SCOPED_TRACE(seconds);
        QString why;
        const auto bogus = VideoDecoder::open(ImageSource::fromBytes(QivoTest::claimingDuration(movie, seconds)), &why);
        ASSERT_TRUE(bogus) << why.toStdString();
        EXPECT_EQ(bogus->info().duration, std::chrono::milliseconds(0)) << "unknown";
        // Its frames are still there.
        EXPECT_FALSE(bogus->nextFrame(64).isNull());
    }
}
