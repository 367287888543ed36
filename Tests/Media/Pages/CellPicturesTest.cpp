// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures a grid cell draws: its thumbnail at the cell's own size and
// the outline every cell shares.

#include "Media/Pages/MediaFrameProvider.h"
#include "Media/Pages/MediaPictureTexture.h"
#include "Media/Pages/MediaSymbolProvider.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "ScribbledMemory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QSGTexture>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

using namespace Qivo;

namespace {

QByteArray jpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// The provider's answer for the key at that size, once its response finished.
QImage answered(MediaThumbnailProvider &provider, const QString &key, QSize requested)
{
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(key, requested));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    // Decoded on the pool; CTest's timeout bounds one that never ends.
    while (finished.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
    return factory ? factory->image() : QImage();
}

} // namespace

TEST(MediaThumbnailProvider, AFittedSizeStaysWithinWhatIsAskedAndKeepsTheShape)
{
    // Any picture and any request, including sides of zero, negative or
    // far past a screen: within the request and the bound, the picture's
    // shape kept, never empty.
    std::mt19937 random(49);
    std::uniform_int_distribution<int> side(1, 5000);
    std::uniform_int_distribution<int> asked(-10, 9000);
    for (int i = 0; i < 20000; ++i) {
        const QSize image(side(random), side(random));
        QSize request(asked(random), asked(random));
        if (i % 7 == 0)
            request.setWidth(0);
        if (i % 11 == 0)
            request.setHeight(-1);
        const QSize fitted = MediaThumbnailProvider::fittedSize(image, request);
        SCOPED_TRACE(QStringLiteral("%1x%2 asked %3x%4 gave %5x%6")
                         .arg(image.width())
                         .arg(image.height())
                         .arg(request.width())
                         .arg(request.height())
                         .arg(fitted.width())
                         .arg(fitted.height())
                         .toStdString());
        if (request.width() <= 0 && request.height() <= 0) {
            EXPECT_EQ(fitted, image);
            continue;
        }
        ASSERT_GE(fitted.width(), 1);
        ASSERT_GE(fitted.height(), 1);
        EXPECT_LE(fitted.width(), MediaThumbnailProvider::maxFittedPixelSize);
        EXPECT_LE(fitted.height(), MediaThumbnailProvider::maxFittedPixelSize);
        if (request.width() > 0) {
            EXPECT_LE(fitted.width(), request.width());
        }
        if (request.height() > 0) {
            EXPECT_LE(fitted.height(), request.height());
        }
        // It reaches the request (or the bound) on one side, and the
        // other side keeps the shape within a pixel's rounding, unless it
        // was held at a single pixel.
        const int most = MediaThumbnailProvider::maxFittedPixelSize;
        const int boundWidth = request.width() > 0 ? std::min(request.width(), most) : most;
        const int boundHeight = request.height() > 0 ? std::min(request.height(), most) : most;
        EXPECT_TRUE(fitted.width() == boundWidth || fitted.height() == boundHeight);
        if (fitted.width() > 1 && fitted.height() > 1) {
            const double scale
                = std::max(double(fitted.width()) / image.width(), double(fitted.height()) / image.height());
            EXPECT_LT(std::abs(image.width() * scale - fitted.width()), 1.0 + 1e-6);
            EXPECT_LT(std::abs(image.height() * scale - fitted.height()), 1.0 + 1e-6);
        }
    }
    EXPECT_EQ(MediaThumbnailProvider::fittedSize(QSize(), QSize(100, 100)), QSize());
}

TEST(MediaThumbnailProvider, HandsThePictureAtTheSizeAskedAndKeepsTheDecodedOne)
{
    MediaThumbnailImages images;
    const QString key = QStringLiteral("1|0.0|/DCIM/100APPLE/IMG_0001.JPG");
    const QByteArray bytes = jpeg(QSize(320, 240));
    MediaThumbnailProvider provider(images, [&](const QString &asked) -> std::optional<QByteArray> {
        if (asked == key)
            return bytes;
        return std::nullopt;
    });
    const QString id = MediaThumbnailProvider::source(key).section(u'/', 3);
    struct Case
    {
        const char *name;
        QSize requested;
        QSize delivered;
    };
    // The first is decoded, the others served from the decoded picture.
    const Case cases[] = {
        { "a cell smaller than the picture", { 293, 220 }, { 293, 220 } },
        { "nothing asked", { -1, -1 }, { 320, 240 } },
        { "a cell of another shape", { 300, 100 }, { 133, 100 } },
        { "a cell larger than the picture, at two pixels a point", { 586, 440 }, { 586, 440 } },
        { "only a height", { 0, 120 }, { 160, 120 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = answered(provider, id, c.requested);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.delivered);
        EXPECT_GT(image.pixelColor(image.width() / 2, image.height() / 2).blue(), 150);
    }
    ASSERT_TRUE(images.peek(key));
    EXPECT_EQ(images.peek(key)->size(), QSize(320, 240)) << "the shared picture stays at its decoded size";
    EXPECT_TRUE(answered(provider, QStringLiteral("unknown"), QSize(100, 100)).isNull());

    // With an outline named after the key: the picture at the size asked
    // with that outline laid over it, the shared picture untouched even
    // when it is the size asked; a malformed outline leaves the picture
    // as it is.
    const QImage decoded = *images.peek(key);
    const QString outline = QStringLiteral("ff0000ff/8/2");
    const QString outlinedId = MediaThumbnailProvider::outlinedSource(key, outline).section(u'/', 3);
    EXPECT_EQ(outlinedId, id + u'/' + outline);
    for (const QSize requested : { QSize(320, 240), QSize(293, 220) }) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(requested.width()).arg(requested.height()).toStdString());
        const QImage plain = answered(provider, id, requested);
        const QImage outlined = answered(provider, outlinedId, requested);
        ASSERT_EQ(outlined.size(), requested);
        EXPECT_EQ(outlined, MediaFrameProvider::outlined(plain, outline));
        EXPECT_EQ(outlined.pixelColor(requested.width() / 2, 0), QColor(0, 0, 255)) << "the outline's line";
        EXPECT_EQ(outlined.pixelColor(requested.width() / 2, requested.height() / 2),
            plain.pixelColor(requested.width() / 2, requested.height() / 2))
            << "the picture inside it";
        EXPECT_EQ(*images.peek(key), decoded);
        for (const char *malformed : { "ff0000ff/8", "nocolour/8/2", "ff0000ff/999/2", "ff0000ff/8/x", "/" })
            EXPECT_EQ(answered(provider, id + u'/' + QLatin1String(malformed), requested), plain) << malformed;
    }
}

// Every picture the grid hands the scene graph (a cell's thumbnail, the
// placeholders' symbol, the outline) is held only until its texture is
// made, the texture being a copy of its own; a texture made again (the scene
// graph built anew) is made from the shared decoded image, from the bytes
// once that is gone, or drawn again. With neither image nor bytes left there
// is no texture, and nothing breaks.
TEST(MediaPictureTexture, LetsThePictureGoOnceItsTextureIsMadeAndMakesItAgain)
{
    MediaThumbnailImages images;
    const QString key = QStringLiteral("1|0.0|/DCIM/100APPLE/IMG_0001.JPG");
    std::optional<QByteArray> bytes = jpeg(QSize(320, 240));
    MediaThumbnailProvider thumbnails(
        images, [&](const QString &asked) -> std::optional<QByteArray> { return asked == key ? bytes : std::nullopt; });
    MediaSymbolProvider symbols;
    MediaFrameProvider frames;
    QQuickWindow window;
    window.resize(64, 64);
    window.show();
    window.grabWindow();
    ASSERT_TRUE(window.isSceneGraphInitialized());

    const QString thumbnailID
        = MediaThumbnailProvider::outlinedSource(key, QStringLiteral("ff0000ff/8/2")).section(u'/', 3);
    const auto thumbnail = [&](QSize size) {
        std::unique_ptr<QQuickImageResponse> response(thumbnails.requestImageResponse(thumbnailID, size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        while (finished.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        return std::unique_ptr<QQuickTextureFactory>(response->textureFactory());
    };
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<QQuickTextureFactory>()> factory;
        QSize size;
        std::function<void()> beforeAgain; // what goes before the texture is made again
    };
    const Case cases[] = {
        { "a thumbnail, its decoded image still shared", [&] { return thumbnail(QSize(293, 220)); }, { 293, 220 },
            [] {} },
        { "a thumbnail, its decoded image let go", [&] { return thumbnail(QSize(100, 220)); }, { 100, 75 },
            [&] { images.clear(); } },
        { "a symbol",
            [&] {
                return std::unique_ptr<QQuickTextureFactory>(
                    symbols.requestTexture(QStringLiteral("qivo.play.fill/ffffff/10"), nullptr, QSize(14, 14)));
            },
            { 14, 14 }, [] {} },
        { "an outline",
            [&] {
                return std::unique_ptr<QQuickTextureFactory>(
                    frames.requestTexture(QStringLiteral("ffffff0a/8/0.5"), nullptr, QSize()));
            },
            MediaFrameProvider::outline(u"ffffff0a/8/0.5").size(), [] {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QQuickTextureFactory> factory = c.factory();
        auto *picture = dynamic_cast<MediaPictureTexture *>(factory.get());
        ASSERT_NE(picture, nullptr);
        ASSERT_FALSE(c.size.isEmpty());
        EXPECT_EQ(picture->textureSize(), c.size);
        ASSERT_TRUE(picture->holdsPicture());
        const QImage first = picture->image();
        ASSERT_EQ(first.size(), c.size);

        const std::unique_ptr<QSGTexture> texture(picture->createTexture(&window));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->textureSize(), c.size);
        EXPECT_FALSE(texture->isAtlasTexture());
        EXPECT_FALSE(picture->holdsPicture()) << "the texture holds the picture; the factory no longer does";
        EXPECT_TRUE(picture->image().isNull()) << "nothing made again to be kept beside the texture";

        c.beforeAgain();
        const std::unique_ptr<QSGTexture> again(picture->createTexture(&window));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->textureSize(), c.size);
        EXPECT_FALSE(picture->holdsPicture());
    }

    // Nothing left to make a thumbnail from.
    const std::unique_ptr<QQuickTextureFactory> factory = thumbnail(QSize(293, 220));
    ASSERT_NE(factory, nullptr);
    const std::unique_ptr<QSGTexture> texture(factory->createTexture(&window));
    ASSERT_NE(texture, nullptr);
    images.clear();
    bytes.reset();
    EXPECT_EQ(std::unique_ptr<QSGTexture>(factory->createTexture(&window)), nullptr);
    EXPECT_TRUE(factory->image().isNull());
    EXPECT_EQ(factory->textureSize(), QSize(293, 220));
}

namespace {

// A decoder that holds every decode until the test lets them go.
class HeldDecodes
{
public:
    std::optional<QImage> decode(const QByteArray &bytes)
    {
        std::unique_lock lock(m_lock);
        m_released.wait(lock, [this] { return m_open; });
        lock.unlock();
        return MediaThumbnailImages::decodeThumbnailBytes(bytes);
    }
    void release()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_released.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_open = false;
};

} // namespace

TEST(MediaThumbnailProvider, AnyOrderOfRequestsCancelsAndDecodesFinishesEachResponseOnce)
{
    // A cell asks for its picture, asks again at a new size and lets the
    // first go, or scrolls away: the engine may cancel a response at any
    // point, also after its decode has ended and before the response's
    // finished() reached it. Whatever the order, every response finishes
    // once, a kept one holds its picture at its own size, a cancelled one
    // none.
    const QByteArray bytes = jpeg(QSize(320, 240));
    const QString key = QStringLiteral("1|0.0|/DCIM/100APPLE/IMG_0001.JPG");
    const QString id = MediaThumbnailProvider::source(key).section(u'/', 3);
    const QSize sizes[] = { { 293, 220 }, { 146, 110 }, { 300, 100 }, { -1, -1 } };
    std::mt19937 random(61);
    for (int round = 0; round < 300; ++round) {
        QThreadPool pool;
        // One thread that stays, so the decode's continuation and the
        // scribbling run on the same thread and the same freed memory.
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        HeldDecodes held;
        MediaThumbnailImages images([&held](const QByteArray &b) { return held.decode(b); }, &pool);
        MediaThumbnailProvider provider(images, [&](const QString &) -> std::optional<QByteArray> { return bytes; });
        struct Asked
        {
            std::unique_ptr<QQuickImageResponse> response;
            std::unique_ptr<QSignalSpy> finished;
            QSize size;
            bool cancelled = false;
        };
        std::vector<Asked> asked;
        QivoTest::Scribbled scribbled;
        bool released = false;
        QString order;
        const auto release = [&] {
            held.release();
            pool.waitForDone();
            pool.start([&scribbled] { scribbled.take(); });
            pool.waitForDone();
            released = true;
        };
        const int steps = std::uniform_int_distribution<int>(2, 8)(random);
        for (int step = 0; step < steps; ++step) {
            switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0: {
                const QSize size = sizes[std::uniform_int_distribution<int>(0, 3)(random)];
                Asked a;
                a.response.reset(provider.requestImageResponse(id, size));
                a.finished = std::make_unique<QSignalSpy>(a.response.get(), &QQuickImageResponse::finished);
                a.size = size;
                asked.push_back(std::move(a));
                order += QStringLiteral("ask%1x%2 ").arg(size.width()).arg(size.height());
                break;
            }
            case 1:
                if (!asked.empty()) {
                    const std::size_t which = std::uniform_int_distribution<std::size_t>(0, asked.size() - 1)(random);
                    if (!asked[which].cancelled) {
                        asked[which].response->cancel();
                        asked[which].cancelled = true;
                        order += QStringLiteral("cancel%1 ").arg(which);
                    }
                }
                break;
            case 2:
                if (!released) {
                    release();
                    order += QStringLiteral("decoded ");
                }
                break;
            default:
                QCoreApplication::processEvents();
                order += QStringLiteral("events ");
                break;
            }
        }
        if (!released)
            release();
        SCOPED_TRACE(order.toStdString());
        const auto allFinished = [&] {
            return std::all_of(asked.cbegin(), asked.cend(), [](const Asked &a) { return !a.finished->isEmpty(); });
        };
        while (!allFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::processEvents();
        for (const Asked &a : asked) {
            EXPECT_EQ(a.finished->size(), 1);
            std::unique_ptr<QQuickTextureFactory> factory(a.response->textureFactory());
            if (a.cancelled) {
                EXPECT_EQ(factory, nullptr);
                continue;
            }
            ASSERT_NE(factory, nullptr);
            EXPECT_EQ(factory->image().size(), MediaThumbnailProvider::fittedSize(QSize(320, 240), a.size));
        }
    }
}

TEST(MediaFrameProvider, DrawsTheOutlineAsANinePatchInItsColour)
{
    MediaFrameProvider provider;
    struct Case
    {
        const char *id;
        bool drawn;
    };
    const Case cases[] = {
        { "0affffff/8/0.5", true },
        { "0a84ff/8/2", true },
        { "0a84ff/0/1", true },
        { "not-a-colour/8/2", false },
        { "0a84ff/eight/2", false },
        { "0a84ff/8/0", false },
        { "0a84ff/8/-1", false },
        { "0a84ff/8/nan", false },
        { "0a84ff/-3/1", false },
        { "0a84ff/100000/1", false },
        { "0a84ff/8/1e9", false },
        { "0a84ff/8", false },
        { "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QSize size;
        const QImage image = provider.requestImage(QString::fromLatin1(c.id), &size, QSize());
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(!image.isNull(), c.drawn);
    }
    // Any corner and line a cell could ask for: the square holds the
    // corners and a tile between them, the line runs along every edge in
    // the colour (never more opaque than it), and the middle stays clear.
    for (int radius = 0; radius <= 16; radius += 2) {
        for (const double width : { 0.5, 1.0, 2.0, 3.5 }) {
            SCOPED_TRACE(QStringLiteral("radius %1 width %2").arg(radius).arg(width).toStdString());
            const QColor colour(10, 132, 255, 200);
            const QImage image = MediaFrameProvider::draw(colour, radius, width);
            ASSERT_EQ(
                image.size(), QSize(2 * radius + MediaFrameProvider::tile, 2 * radius + MediaFrameProvider::tile));
            const int middle = image.width() / 2;
            for (const QPoint edge : { QPoint(middle, 0), QPoint(0, middle), QPoint(image.width() - 1, middle),
                     QPoint(middle, image.height() - 1) }) {
                const QColor pixel = image.pixelColor(edge);
                EXPECT_GT(pixel.alpha(), 0) << edge.x() << "," << edge.y();
                EXPECT_LE(pixel.alpha(), colour.alpha() + 1);
                EXPECT_NEAR(pixel.blue(), 255, 4);
            }
            EXPECT_EQ(image.pixelColor(middle, middle).alpha(), 0);
            if (radius >= 4) {
                EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a rounded corner leaves its corner clear";
            }
        }
    }
}

TEST(MediaFrameProvider, TheCompactOutlineStretchedIsTheDrawnOneAsItWas)
{
    // The picture a cell's outline is served as: its one-pixel sides and
    // middle, stretched back to the drawn square as a BorderImage stretches
    // them, give that square pixel for pixel (the sides repeated, as the
    // cells drew them before, are this), for any corner and any line no
    // wider than it; a wider line, whose sides differ along, stays whole.
    for (int radius = 1; radius <= 16; ++radius) {
        for (const double width : { 0.5, 1.0, 2.0, 3.5 }) {
            for (const QColor colour : { QColor(10, 132, 255), QColor(255, 255, 255, 10) }) {
                SCOPED_TRACE(QStringLiteral("radius %1 width %2 colour %3")
                                 .arg(radius)
                                 .arg(width)
                                 .arg(colour.name(QColor::HexArgb))
                                 .toStdString());
                const QImage drawn = MediaFrameProvider::draw(colour, radius, width);
                const QImage compact = MediaFrameProvider::compact(drawn, radius);
                if (width <= radius && radius >= 2) {
                    // The cells' outlines among these.
                    ASSERT_FALSE(compact.isNull());
                } else if (compact.isNull()) {
                    continue; // served whole
                }
                ASSERT_EQ(compact.size(), QSize(2 * radius + 1, 2 * radius + 1));
                const int far = drawn.width() - radius;
                const auto from = [&](int at) { return at < radius ? at : at >= far ? at - far + radius + 1 : radius; };
                int differing = 0;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x)
                        differing += drawn.pixel(x, y) != compact.pixel(from(x), from(y));
                EXPECT_EQ(differing, 0);
            }
        }
    }
    EXPECT_TRUE(MediaFrameProvider::compact(QImage(), 8).isNull());
    EXPECT_TRUE(MediaFrameProvider::compact(MediaFrameProvider::draw(Qt::blue, 8, 1), 6).isNull())
        << "a picture drawn for another corner is no outline of this one";

    // What the provider serves is that compact picture.
    MediaFrameProvider provider;
    QSize size;
    const QImage served = provider.requestImage(QStringLiteral("0a84ff/8/2"), &size, QSize());
    EXPECT_EQ(size, QSize(17, 17));
    EXPECT_EQ(served, MediaFrameProvider::compact(MediaFrameProvider::draw(QColor(0x0a, 0x84, 0xff), 8, 2), 8));
}

// The provider cuts the corners of whatever picture it is handed, of any
// size and format, as RoundedPicture's painter cuts them: clear outside the
// arc (or the colour behind, when given one: the picture then stays
// opaque), the picture within it and along every side, the four corners
// alike.
TEST(MediaFrameProvider, RoundsEveryPicturesCornersAlike)
{
    for (const QColor behind : { QColor(), QColor(23, 31, 38) })
        for (const int radius : { 6, 8, 12 })
            for (const QImage::Format format :
                { QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_RGB888 })
                for (const QSize size : { QSize(2 * radius + 2, 2 * radius + 2), QSize(37, 220), QSize(331, 220) }) {
                    SCOPED_TRACE(QStringLiteral("radius %1, format %2, %3×%4")
                                     .arg(radius)
                                     .arg(int(format))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .toStdString());
                    QImage picture(size, format);
                    picture.fill(QColor(40, 160, 90));
                    const QImage rounded = MediaFrameProvider::rounded(picture, radius, behind);
                    ASSERT_EQ(rounded.size(), size);
                    ASSERT_EQ(rounded.hasAlphaChannel(), !behind.isValid() || picture.hasAlphaChannel());
                    const int w = size.width() - 1;
                    const int h = size.height() - 1;
                    for (const QPoint corner : { QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h) })
                        EXPECT_EQ(rounded.pixel(corner), behind.isValid() ? behind.rgb() : 0u);
                    for (const QPoint side :
                        { QPoint(size.width() / 2, 0), QPoint(size.width() / 2, h), QPoint(0, size.height() / 2),
                            QPoint(w, size.height() / 2), QPoint(size.width() / 2, size.height() / 2) })
                        EXPECT_EQ(rounded.pixel(side), picture.pixel(side));
                    for (int y = 0; y < radius; ++y)
                        for (int x = 0; x < radius; ++x) {
                            const QRgb pixel = rounded.pixel(x, y);
                            ASSERT_EQ(pixel, rounded.pixel(w - x, y));
                            ASSERT_EQ(pixel, rounded.pixel(x, h - y));
                            ASSERT_EQ(pixel, rounded.pixel(w - x, h - y));
                            // Outside the arc what lies behind, well inside it
                            // the picture.
                            const double d = std::hypot(radius - x - 0.5, radius - y - 0.5);
                            if (d > radius + 1) {
                                ASSERT_EQ(pixel, behind.isValid() ? behind.rgb() : 0u) << x << "," << y;
                            }
                            if (d < radius - 1) {
                                ASSERT_EQ(pixel, picture.pixel(x, y)) << x << "," << y;
                            }
                        }
                }
    // Nothing to cut: a radius of 0, or a picture smaller than its corners.
    QImage small(10, 10, QImage::Format_RGB32);
    small.fill(Qt::red);
    EXPECT_EQ(MediaFrameProvider::rounded(small, 0), small);
    EXPECT_EQ(MediaFrameProvider::rounded(small, 8), small);
}
