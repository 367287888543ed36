// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/MediaFacts.h"
#include "Media/Camera/CameraNames.h"
#include "Mutation.h"
#include "VirtualPhone/CameraRoll.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo::Camera;

namespace {

RangedRead readerOf(const QByteArray &bytes)
{
    return [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
}

MediaFacts factsOf(const QByteArray &bytes)
{
    return readMediaFacts(readerOf(bytes), bytes.size(), QTimeZone::utc());
}

const QDateTime taken(QDate(2026, 5, 1), QTime(12, 0, 7), QTimeZone::utc());

} // namespace

TEST(MediaFacts, HeadersGiveDateSizeAndOrientation)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        MediaFacts expected;
    } cases[] = {
        { "jpeg", VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 1), { taken, 64, 48, 1 } },
        { "jpeg turned", VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, -300, 6), { taken, 64, 48, 6 } },
        { "jpeg without date", VirtualPhone::exifJpeg(32, 16, 0xff336699, std::nullopt, 0, 1, false),
            { {}, 32, 16, 1 } },
        { "heic", VirtualPhone::heicContainer(4032, 3024, taken, 60, 512, 7), { taken, 4032, 3024, 1 } },
        { "movie", VirtualPhone::quickTimeMovie(taken, 1024, 3), { taken, 0, 0, 0 } },
        { "png", VirtualPhone::solidPng(39, 84, 0xff000000), { {}, 39, 84, 0 } },
        { "text", QByteArray("hello"), {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factsOf(c.bytes), c.expected);
    }
}

TEST(MediaFacts, ADateWithoutOffsetIsTheComputersLocalTime)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    // IFD0 with DateTime (0x0132) only.
    tiff
        += QByteArray("\x01\0\x32\x01\x02\0\x14\0\0\0\x1a\0\0\0\0\0\0\0", 18) + QByteArray("2026:05:01 12:00:07\0", 20);
    const QTimeZone zone(3600);
    EXPECT_EQ(parseExif(tiff, zone).captureDate, QDateTime(QDate(2026, 5, 1), QTime(11, 0, 7), QTimeZone::utc()));
}

// Hostile and damaged headers: every length and offset is checked.
TEST(MediaFacts, DamagedHeadersNeverReadOutOfBounds)
{
    const QByteArray samples[] = {
        VirtualPhone::exifJpeg(64, 48, 0xff336699, taken, 120, 6),
        VirtualPhone::heicContainer(64, 48, taken, 60, 256, 7),
        VirtualPhone::quickTimeMovie(taken, 256, 3),
    };
    for (const QByteArray &sample : samples) {
        for (int cut = 0; cut < sample.size(); cut += 7)
            factsOf(sample.left(cut));
        QRandomGenerator random(17);
        for (int round = 0; round < 300; ++round)
            factsOf(QivoTest::mutated(random, sample, 8));
    }
}

TEST(CameraNames, NumbersKindsAndEdits)
{
    EXPECT_EQ(Names::numberOf(QStringLiteral("IMG_0001.HEIC")), QStringLiteral("0001"));
    EXPECT_EQ(Names::numberOf(QStringLiteral("IMG_E0001.JPG")), QStringLiteral("0001"));
    EXPECT_EQ(Names::numberOf(QStringLiteral("img_o0001.aae")), QStringLiteral("0001"));
    EXPECT_FALSE(Names::numberOf(QStringLiteral("Screenshot.PNG")));
    EXPECT_TRUE(Names::isEdit(QStringLiteral("IMG_E0001.JPG")));
    EXPECT_FALSE(Names::isEdit(QStringLiteral("IMG_0001.JPG")));
    EXPECT_EQ(Names::kindOf(QStringLiteral("IMG_0001.AAE")), Names::Kind::Sidecar);
    EXPECT_EQ(Names::kindOf(QStringLiteral("IMG_0001.MOV")), Names::Kind::Video);
    EXPECT_EQ(Names::kindOf(QStringLiteral(".DS_Store")), Names::Kind::Other);
}
