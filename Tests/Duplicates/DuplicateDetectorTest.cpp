// The detector's measurements on generated pictures: the print distance of
// each transform against distinct shots of the same place (this is where the
// grouping's limits 0.1 and 0.4 meet the print's scale), the hash, sharpness,
// faces and text likeness.
#include "Duplicates/DuplicateDetector.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::DuplicateDetector;
using Kind = VirtualPhone::DuplicateRollItem::Kind;

namespace {

float distanceOf(const QByteArray &a, const QByteArray &b)
{
    const auto sa = makeSignature(a);
    const auto sb = makeSignature(b);
    EXPECT_TRUE(sa && sa->print && sb && sb->print);
    if (!sa || !sa->print || !sb || !sb->print)
        return 99;
    return printDistance(*sa->print, *sb->print).value_or(99);
}

QImage uniform(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

} // namespace

TEST(DuplicateDetectorTest, transformsStayWithinTheirLimitsAndOtherShotsBeyond)
{
    struct Case
    {
        Kind kind;
        int quality;
        float limit;
    };
    const Case cases[] = {
        { Kind::Resized, 90, 0.1f },
        { Kind::Recompressed, 55, 0.1f },
        { Kind::Cropped, 90, 0.4f },
        { Kind::Brighter, 90, 0.4f },
        { Kind::Darker, 90, 0.4f },
        { Kind::Burst, 90, 0.4f },
    };
    float worst[std::size(cases)] = {};
    float closestOther = 99;
    for (quint32 seed = 1; seed <= 24; ++seed) {
        const QImage scene = VirtualPhone::duplicateScene(seed * 101, 640, 480);
        const QByteArray original = VirtualPhone::jpegBytes(scene);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const QImage copy = VirtualPhone::transformed(scene, cases[k].kind, seed);
            const float d = distanceOf(original, VirtualPhone::jpegBytes(copy, cases[k].quality));
            worst[k] = std::max(worst[k], d);
            EXPECT_LE(d, cases[k].limit) << "seed " << seed << " transform " << int(cases[k].kind);
        }
        for (int arrangement = 1; arrangement <= 2; ++arrangement) {
            const float d = distanceOf(
                original, VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(seed * 101, 640, 480, arrangement)));
            closestOther = std::min(closestOther, d);
            EXPECT_GT(d, 0.4f) << "seed " << seed << " arrangement " << arrangement;
        }
    }
    for (size_t k = 0; k < std::size(cases); ++k)
        std::printf("transform %d: worst distance %.3f\n", int(cases[k].kind), worst[k]);
    std::printf("other shots: closest distance %.3f\n", closestOther);
}

TEST(DuplicateDetectorTest, placesThatShareTheirAverageHashStayApart)
{
    // Generated places whose thumbnails hash alike: the equal-hash stage
    // compares such pairs anywhere in a roll, and when their prints came
    // within 0.4 they chained unrelated clusters into one group.
    const std::pair<quint32, quint32> pairs[]
        = { { 2069, 2916 }, { 1903, 2401 }, { 636, 691 }, { 830, 2534 }, { 2565, 2825 } };
    for (const auto &[a, b] : pairs) {
        SCOPED_TRACE(testing::Message() << "places " << a << " and " << b);
        const QByteArray first = VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(a, 640, 480));
        const QByteArray second = VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(b, 640, 480));
        ASSERT_EQ(makeSignature(first)->hash, makeSignature(second)->hash) << "the fixture's premise";
        EXPECT_GT(distanceOf(first, second), 0.4f);
    }
}

TEST(DuplicateDetectorTest, equalPicturesHaveDistanceZeroAndTheirPrintsRestore)
{
    const QByteArray bytes = VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(5, 320, 240));
    EXPECT_FLOAT_EQ(distanceOf(bytes, bytes), 0.0f);
    EXPECT_FALSE(printDistance(QByteArray("short"), *makeSignature(bytes)->print));
}

TEST(DuplicateDetectorTest, bytesThatAreNoPictureGiveNothing)
{
    EXPECT_FALSE(makeSignature(QByteArray("not a picture")));
    EXPECT_FALSE(measureQuality(QByteArray("not a picture")));
    EXPECT_FALSE(thumbnail(QByteArray()));
}

TEST(DuplicateDetectorTest, thumbnailsKeepTheLongSideAtTheLimit)
{
    const auto small = thumbnail(VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(2, 640, 480)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(160, 120));
    const auto tall = thumbnail(VirtualPhone::pngBytes(uniform(90, 300, Qt::red)), 640);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->size(), QSize(90, 300));
}

TEST(DuplicateDetectorTest, averageHashBits)
{
    EXPECT_EQ(averageHash(uniform(40, 40, QColor(128, 128, 128))), ~quint64(0));
    QImage dot = uniform(8, 8, Qt::black);
    dot.setPixelColor(3, 2, Qt::white);
    EXPECT_EQ(averageHash(dot), quint64(1) << (2 * 8 + 3));
}

TEST(DuplicateDetectorTest, sharpnessOfSmallAndUniformPicturesIsZero)
{
    EXPECT_EQ(sharpness(uniform(2, 100, Qt::white)), 0.0f);
    EXPECT_EQ(sharpness(uniform(3, 3, Qt::gray)), 0.0f);
    QImage checker = uniform(3, 3, Qt::black);
    checker.setPixelColor(1, 1, Qt::white);
    // One inner pixel: L = -4 * 255, variance of one value is 0.
    EXPECT_EQ(sharpness(checker), 0.0f);
    const float sharp = sharpness(VirtualPhone::duplicateScene(3, 320, 240));
    const float soft = sharpness(
        VirtualPhone::duplicateScene(3, 80, 60).scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    EXPECT_GT(sharp, soft);
}

TEST(DuplicateDetectorTest, aPictureWithoutFacesHasNoFaceScore)
{
    const auto quality = measureQuality(VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(9, 640, 480)));
    ASSERT_TRUE(quality);
    EXPECT_FALSE(quality->faces);
    EXPECT_FALSE(quality->aesthetics);
    EXPECT_GT(quality->sharpness, 0.0f);
}

TEST(DuplicateDetectorTest, textLikenessReadsPagesAndScreenshotsAsTextAndPhotosNot)
{
    for (quint32 seed = 1; seed <= 3; ++seed) {
        const auto page = thumbnail(VirtualPhone::jpegBytes(VirtualPhone::textPage(seed, 1200, 1600)), textScale);
        const auto shot
            = thumbnail(VirtualPhone::pngBytes(VirtualPhone::screenshotPicture(seed, 1170, 2532)), textScale);
        const auto photo
            = thumbnail(VirtualPhone::jpegBytes(VirtualPhone::duplicateScene(seed, 1600, 1200)), textScale);
        ASSERT_TRUE(page && shot && photo);
        const float pageScore = measureTextConfidence(*page);
        const float shotScore = measureTextConfidence(*shot);
        const float photoScore = measureTextConfidence(*photo);
        std::printf("seed %u: page %.2f screenshot %.2f photo %.2f\n", seed, pageScore, shotScore, photoScore);
        EXPECT_GE(pageScore, 0.5f);
        EXPECT_GE(shotScore, 0.5f);
        EXPECT_LT(photoScore, 0.5f);
    }
    EXPECT_EQ(measureTextConfidence(QImage()), 0.0f);
}
