// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImagingSamples.h"

#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/VideoDecoder.h"

#include <gtest/gtest.h>

using namespace Qivo::Imaging;
using namespace std::chrono_literals;

namespace {

// Where the frame's white bar is, from the left, in the middle row.
int barAt(const QImage &frame)
{
    // Scans a single row, so the bar has to cross the middle of the picture. A null image has
    // width 0, skips the loop and gives -1 as well.
    const int y = frame.height() / 2;
    for (int x = 0; x < frame.width(); ++x)
        if (qRed(frame.pixel(x, y)) > 200 && qBlue(frame.pixel(x, y)) > 200 && qGreen(frame.pixel(x, y)) > 200)
            return x;
    return -1;
}

} // namespace

TEST(VideoDecoderTest, DurationRotationAndSizeOfEachCodec)
{
    // The movie is coded at 160x96 in each case. A quarter turn (90 or 270) swaps the sides to
    // 96x160, while 180 keeps them, so the reported size has to be the one after rotation.
    const struct
    {
        const char *name;
        VirtualPhone::MovieCodec codec;
        int rotation;
        QSize shown;
    } cases[] = {
        { "h264", VirtualPhone::MovieCodec::H264, 0, { 160, 96 } },
        { "h264 portrait", VirtualPhone::MovieCodec::H264, 90, { 96, 160 } },
        { "hevc upside down", VirtualPhone::MovieCodec::Hevc, 180, { 160, 96 } },
        { "hevc portrait", VirtualPhone::MovieCodec::Hevc, 270, { 96, 160 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualPhone::MovieOptions options;
        options.size = { 160, 96 };
        options.codec = c.codec;
        options.rotation = c.rotation;
        const auto decoder = VideoDecoder::open(ImageSource::fromBytes(VirtualPhone::encodedMovie(options)));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->info().rotation, c.rotation);
        EXPECT_EQ(decoder->info().size, c.shown);
        // Milliseconds, with 100 of slack: the container's duration need not come to exactly 3 s.
        EXPECT_NEAR(double(decoder->info().duration.count()), 3000.0, 100.0);
        const QImage frame = decoder->frameAt(0ms, 80);
        // The 80 is a box the frame must fit with its shape kept: 160x96 becomes 80x48, and 96x160
        // becomes 48x80.
        EXPECT_EQ(frame.size(), c.shown.scaled(80, 80, Qt::KeepAspectRatio));
    }
}

TEST(VideoDecoderTest, FramesComeOneAtATimeAndPositionsFindTheirFrame)
{
    VirtualPhone::MovieOptions options;
    options.size = { 160, 96 };
    // Six frames at two a second start at 0, 500, 1000, 1500, 2000 and 2500 ms.
    options.frames = 6;
    options.framesPerSecond = 2;
    const auto decoder = VideoDecoder::open(ImageSource::fromBytes(VirtualPhone::encodedMovie(options)));
    ASSERT_TRUE(decoder);
    QList<int> bars;
    // A null image marks the end of the movie. The 0 asks for no scaling, so bar positions are in
    // the movie's own pixels.
    for (QImage frame = decoder->nextFrame(0); !frame.isNull(); frame = decoder->nextFrame(0))
        bars.append(barAt(frame));
    EXPECT_EQ(bars.size(), 6);
    // The bar moves 20 pixels a frame, so its position tells which frame was decoded: 80 / 20 = 4,
    // the fifth.
    EXPECT_EQ(bars, QList<int>({ 0, 20, 40, 60, 80, 100 }));
    // The frame at 2 s is the fifth (two a second); past the end, the last.
    EXPECT_EQ(barAt(decoder->frameAt(2000ms, 0)), 80);
    EXPECT_EQ(barAt(decoder->frameAt(60s, 0)), 100);
    // Going back to the start after the last frame shows that positions can be asked for in any
    // order.
    EXPECT_EQ(barAt(decoder->frameAt(0ms, 0)), 0);
}

TEST(VideoDecoderTest, NoMovieNoDecoder)
{
    QString why;
    // Failure is a null decoder with the reason in the string passed in.
    EXPECT_FALSE(VideoDecoder::open(ImageSource::fromBytes(QByteArray(64, '\0')), &why));
    EXPECT_FALSE(why.isEmpty());
    // A container without a video track the decoders know: the header-only
    // movie of the old camera roll.
    EXPECT_FALSE(VideoDecoder::open(
        ImageSource::fromBytes(VirtualPhone::quickTimeMovie(QDateTime::currentDateTimeUtc(), 4096, 1)), &why));
}
