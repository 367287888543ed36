// SPDX-License-Identifier: GPL-3.0-or-later
// The detector's measurements on generated pictures: the print distance of
// each transform against distinct shots of the same place (this is where the
// grouping's limits 0.1 and 0.4 meet the print's scale), the hash, sharpness,
// faces and text likeness.
#include "Duplicates/DuplicateDetector.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"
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

// A picture as the camera layer serves it to the scan: at most 320 px on its
// long side, saved as JPEG at quality 90.
QByteArray served(const QByteArray &bytes)
{
    const auto decoded = Imaging::decodeImage(Imaging::ImageSource::fromBytes(bytes), { 320, true });
    return VirtualPhone::jpegBytes(decoded.image, 90);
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

// A face's score follows how sharp it is, not how bright: the same box in a
// copy only brighter, darker or of more contrast scores nearly as in the
// original (the exposure part moves a little, as it should), blur lowers it.
TEST(DuplicateDetectorTest, aFacesScoreMovesWithBlurNotWithBrightness)
{
    for (quint32 seed = 1; seed <= 6; ++seed) {
        const QImage scene = VirtualPhone::duplicateScene(seed * 37, 320, 240);
        const QRect box(110, 70, 96, 96);
        const float original = faceScore(scene, box);
        SCOPED_TRACE(testing::Message() << "place " << seed << ", score " << original);
        EXPECT_GT(original, 0.0f);
        // 20 % more contrast about the middle keeps the exposure: only the
        // sharpness part could move. A tenth brighter or darker moves the
        // exposure part by up to 0.025 on top.
        const struct
        {
            Kind kind;
            float within;
        } copies[] = { { Kind::Contrast, 0.025f }, { Kind::Brighter, 0.04f }, { Kind::Darker, 0.04f } };
        for (const auto &copy : copies) {
            SCOPED_TRACE(int(copy.kind));
            EXPECT_NEAR(faceScore(VirtualPhone::transformed(scene, copy.kind, seed), box), original, copy.within);
        }
        EXPECT_LT(faceScore(VirtualPhone::transformed(scene, Kind::Blurred, seed), box), original - 0.06f);
    }
    EXPECT_EQ(faceScore(VirtualPhone::duplicateScene(1, 320, 240), QRect(318, 10, 40, 40)), 0.0f) << "outside";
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

// The same on what the scan reads, the camera layer's 320-px thumbnails of a
// roll of 640 × 480 pictures (the try-it phone's): brought up to the reading
// size they are soft, and a photo's shapes read as a word or two as tall as
// the shapes. A photo read as text joins its copies only when nearly equal,
// which split the try-it roll's IMG_0560 cluster in two and left its cropped
// copy out. Every photo and video frame of the roll reads below half, every
// page and screenshot above.
TEST(DuplicateDetectorTest, textLikenessOfTheServedThumbnailsTellsPagesFromPhotos)
{
    VirtualPhone::DuplicateRollOptions options;
    options.count = 120;
    for (const VirtualPhone::DuplicateRollItem &item : VirtualPhone::makeDuplicateRoll(options)) {
        SCOPED_TRACE(item.name.toStdString());
        const auto image = thumbnail(served(item.bytes), textScale);
        ASSERT_TRUE(image);
        const float score = measureTextConfidence(*image);
        if (item.kind == Kind::TextPage || item.kind == Kind::Screenshot)
            EXPECT_GE(score, 0.5f);
        else
            EXPECT_LT(score, 0.5f);
    }
}

namespace {

struct Member
{
    QByteArray bytes;
    int pixels = 0;
};

Member memberOf(const QImage &image, int quality = 90)
{
    return { VirtualPhone::jpegBytes(image, quality), image.width() * image.height() };
}

// The keeper of an original and its copies, measured as the scan measures
// them: each copy made a little later, the members lined up as the grouping
// hands them over (larger file first).
DuplicateGroup keeperOf(const Member &original, const QList<Member> &copies)
{
    const QDateTime taken(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC);
    QList<KeeperCandidate> candidates;
    const auto add = [&candidates](const QString &id, const Member &member, const QDateTime &date) {
        KeeperCandidate candidate;
        candidate.id = id;
        candidate.date = date;
        candidate.size = member.bytes.size();
        candidate.pixels = member.pixels;
        candidate.quality = measureQuality(member.bytes);
        candidates.append(candidate);
    };
    add(QStringLiteral("original"), original, taken);
    for (qsizetype k = 0; k < copies.size(); ++k)
        add(QStringLiteral("copy %1").arg(k + 1), copies[k], taken.addSecs(40 * (k + 1)));
    QList<KeeperCandidate> lined = candidates;
    std::stable_sort(lined.begin(), lined.end(), [](const auto &a, const auto &b) { return keeperOrder(a, b); });
    DuplicateGroup group;
    group.kind = DuplicateGroup::Kind::Similar;
    for (const KeeperCandidate &c : lined)
        group.itemIDs.append(c.id);
    return chooseKeeper(group, candidates);
}

} // namespace

// Which member of an original and its copies is kept, and why, for each
// transform the roll makes and the two it never holds (blur, contrast): a
// copy as sharp as its original (within what counts) never wins for being
// the larger file; one that is only softer or smaller loses; blur loses for
// sharpness.
TEST(DuplicateDetectorTest, theOriginalIsKeptOverItsCopiesAndNeverForFalseSharpness)
{
    // A copy the roll makes, or the scene shrunk to `size` when one is given.
    struct Copy
    {
        Copy(Kind made, QSize shrunk = {})
            : kind(made)
            , size(shrunk)
        {
        }
        Kind kind;
        QSize size;
    };
    using Kinds = QList<Copy>;
    struct Case
    {
        const char *name;
        Kinds copies;
        int quality; // of the copies' JPEG
        std::optional<std::optional<DuplicateKeepReason>> reason; // when it must be this one (none: no reason)
    };
    const Case cases[] = {
        { "brighter", { Kind::Brighter }, 90, std::optional<DuplicateKeepReason>() },
        { "darker", { Kind::Darker }, 90, std::optional<DuplicateKeepReason>() },
        { "more contrast", { Kind::Contrast }, 90, std::optional<DuplicateKeepReason>() },
        { "burst", { Kind::Burst }, 90, std::optional<DuplicateKeepReason>() },
        { "recompressed", { Kind::Recompressed }, 55, std::nullopt },
        { "cropped", { Kind::Cropped }, 90, std::nullopt },
        { "resized", { Kind::Resized }, 90, std::nullopt }, // softer and smaller: either counts
        { "blurred", { Kind::Blurred }, 90, DuplicateKeepReason::Sharpness },
        // A blurred copy makes sharpness count for the group; the brighter
        // copy, as sharp as the original, still does not win by a hair.
        { "brighter beside blurred", { Kind::Brighter, Kind::Blurred }, 90, DuplicateKeepReason::Sharpness },
        { "the roll's group", { Kind::Resized, Kind::Recompressed, Kind::Cropped, Kind::Brighter }, 90, std::nullopt },
        { "darker beside a burst", { Kind::Burst, Kind::Darker }, 90, std::nullopt },
        // Smaller than the size quality is measured at (a picture saved from
        // a message): measured at its own size it read sharper.
        { "an eighth of the size", { { Kind::Resized, QSize(80, 60) } }, 90, std::nullopt },
    };
    for (const Case &c : cases) {
        for (quint32 seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << ", place " << seed);
            const QImage scene = VirtualPhone::duplicateScene(seed * 101, 640, 480);
            QList<Member> copies;
            for (const Copy &made : c.copies) {
                const int quality = made.kind == Kind::Recompressed ? 55 : c.quality;
                const QImage copy = made.size.isEmpty()
                    ? VirtualPhone::transformed(scene, made.kind, seed)
                    : scene.scaled(made.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                copies.append(memberOf(copy, quality));
            }
            const DuplicateGroup kept = keeperOf(memberOf(scene), copies);
            EXPECT_EQ(kept.itemIDs.first(), QStringLiteral("original"));
            if (c.reason) {
                EXPECT_EQ(kept.keepReason, *c.reason);
            }
        }
    }
}

// A phone's picture and its copies, measured as the scan measures them: on
// the thumbnails the camera layer serves (320 px on the long side, decoded by
// the shared decoder and saved as JPEG). A copy at half the size comes to the
// same thumbnail, so sharpness tells them apart only within its noise, and
// the original's resolution keeps it. Place 56 is the closest of 300 (+0.10
// in ln against the 0.15 that counts); measured on the whole files instead,
// as nothing in the scan does, its copy read +0.16 and was kept. The roll's
// cluster (half size, recompressed, cropped, 10 % brighter) keeps its
// original too: the brighter copy is as large and as sharp, never better.
TEST(DuplicateDetectorTest, aRealSizePictureKeepsItsOriginalOverItsCopies)
{
    struct Case
    {
        const char *name;
        QList<Kind> copies;
        std::optional<DuplicateKeepReason> reason; // checked when set
    };
    const Case cases[] = {
        { "half the size", { Kind::Resized }, DuplicateKeepReason::Resolution },
        { "the roll's cluster", { Kind::Resized, Kind::Recompressed, Kind::Cropped, Kind::Brighter }, std::nullopt },
    };
    for (const Case &c : cases) {
        for (const quint32 seed : { 3u, 56u, 101u }) {
            SCOPED_TRACE(testing::Message() << c.name << ", place " << seed);
            const QImage scene = VirtualPhone::duplicateScene(seed * 101, 4032, 3024);
            QList<Member> copies;
            for (const Kind kind : c.copies) {
                const QImage copy = VirtualPhone::transformed(scene, kind, seed);
                const QByteArray file = VirtualPhone::jpegBytes(copy, kind == Kind::Recompressed ? 55 : 90);
                copies.append({ served(file), copy.width() * copy.height() });
            }
            const Member original { served(VirtualPhone::jpegBytes(scene, 90)), scene.width() * scene.height() };
            const DuplicateGroup kept = keeperOf(original, copies);
            EXPECT_EQ(kept.itemIDs.first(), QStringLiteral("original"));
            if (c.reason) {
                EXPECT_EQ(kept.keepReason, *c.reason);
            }
        }
    }
}

namespace {

QImage flatPicture(QColor colour, int noise = 0, int gradient = 0, quint32 seed = 1)
{
    QImage image(640, 480, QImage::Format_RGB32);
    quint64 state = seed * 2654435761u + 1;
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int shade = gradient * y / image.height() - gradient / 2;
        for (int x = 0; x < image.width(); ++x) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const int d = noise ? int((state >> 33) % quint64(2 * noise + 1)) - noise + shade : shade;
            row[x] = qRgb(std::clamp(colour.red() + d, 0, 255), std::clamp(colour.green() + d, 0, 255),
                std::clamp(colour.blue() + d, 0, 255));
        }
    }
    return image;
}

} // namespace

// Flat pictures have nothing but their colour to tell them apart: black and
// white, navy and light blue, two greys once gave one print and joined.
TEST(DuplicateDetectorTest, flatPicturesOfOtherLevelsOrHuesStayApart)
{
    struct Flat
    {
        const char *name;
        QColor colour;
        int noise;
        int gradient;
    };
    const Flat flats[] = {
        { "black", QColor(0, 0, 0), 0, 0 },
        { "white", QColor(255, 255, 255), 0, 0 },
        { "grey 90", QColor(90, 90, 90), 0, 0 },
        { "grey 150", QColor(150, 150, 150), 0, 0 },
        { "navy", QColor(0x20, 0x30, 0x40), 0, 0 },
        { "light blue", QColor(0x60, 0x90, 0xC0), 0, 0 },
        { "red", QColor(180, 40, 40), 0, 0 },
        { "green", QColor(40, 150, 40), 0, 0 },
        { "blue sky, grainy", QColor(0x40, 0x70, 0xB0), 4, 0 },
        { "deep blue, grainy", QColor(0x20, 0x40, 0x90), 4, 0 },
        { "pale blue, shaded", QColor(0x80, 0xA8, 0xE0), 2, 30 },
        { "navy, shaded", QColor(0x20, 0x30, 0x50), 2, 30 },
    };
    QList<QByteArray> bytes;
    for (const Flat &flat : flats)
        bytes.append(VirtualPhone::jpegBytes(flatPicture(flat.colour, flat.noise, flat.gradient)));
    for (qsizetype a = 0; a < bytes.size(); ++a) {
        for (qsizetype b = a + 1; b < bytes.size(); ++b) {
            SCOPED_TRACE(testing::Message() << flats[a].name << " against " << flats[b].name);
            EXPECT_GT(distanceOf(bytes[a], bytes[b]), 0.4f);
        }
        // A copy of the same flat picture is still one.
        SCOPED_TRACE(flats[a].name);
        const QImage picture = flatPicture(flats[a].colour, flats[a].noise, flats[a].gradient, 2);
        EXPECT_LE(distanceOf(bytes[a], VirtualPhone::jpegBytes(picture, 55)), 0.1f) << "recompressed";
    }

    // Three plain blue photos a day apart share their hash; the grouping
    // compares them there and keeps them apart.
    QList<DuplicateSample> samples;
    for (int i = 0; i < 3; ++i) {
        DuplicateSample sample;
        sample.id = QStringLiteral("blue %1").arg(i);
        sample.date = QDateTime(QDate(2026, 5, 1 + i), QTime(12, 0), Qt::UTC);
        sample.size = 100'000;
        sample.signature = *makeSignature(VirtualPhone::jpegBytes(flatPicture(QColor(0x20, 0x50 + 0x28 * i, 0xC0), 3)));
        sample.signature.textConfidence = 0.0f;
        samples.append(sample);
    }
    ASSERT_EQ(samples[0].signature.hash, samples[2].signature.hash) << "the fixture's premise";
    const DuplicateGrouping grouping = groupDuplicates(samples, false);
    ASSERT_TRUE(std::holds_alternative<QList<DuplicateGroup>>(grouping));
    EXPECT_TRUE(std::get<QList<DuplicateGroup>>(grouping).isEmpty());
}
