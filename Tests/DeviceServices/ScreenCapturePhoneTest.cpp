// SPDX-License-Identifier: GPL-3.0-or-later
// Screen capture through libimobiledevice's screenshot client against the
// virtual phone; the search clock is the test's.
#include "DeviceServices/ScreenCapture.h"

#include "VirtualPhone/Harness.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>

using namespace Qivo;
using namespace Qivo::ScreenCapture;
namespace Services = VirtualPhone::Services;

namespace {

// The picture the phone serves, decoded as the capture decodes it.
QImage screenOf(const VirtualPhone::Phone &phone)
{
    // QImage equality takes the pixel format into account, so both the expected and the captured
    // picture are brought to ARGB32 before they are compared.
    return QImage::fromData(phone.profile().screenshotPng).convertToFormat(QImage::Format_ARGB32);
}

// The real phone listing over a clock that only the pauses move.
struct TestClock
{
    // Milliseconds, moved on solely by the pause function below, so a search that runs to its end
    // takes no real waiting time.
    qint64 now = 0;
    int discoveries = 0;

    // The three functions list the phones, read the clock and pause. They capture this object by
    // pointer, so it must outlive the Search.
    Search search()
    {
        return Search { [this] {
                           ++discoveries;
                           return cablePhones();
                       },
            [this] { return now; }, [this](int ms) { now += ms; } };
    }
};

} // namespace

TEST(ScreenCaptureOnPhone, TakesThePictureOfThePhoneWithThatName)
{
    VirtualPhone::Harness harness;
    ASSERT_TRUE(harness.isReady());
    // A phone on 17 serves screenshots only with the developer disk image.
    harness.phone().mountDeveloperImage();
    // This goes through capture() with no Search given, unlike the cases further down, which call
    // captureNow() with the test's own clock.
    const DeviceResult<QImage> result = capture(harness.phone().profile().deviceName()).result();
    ASSERT_TRUE(result);
    const QImage image = result->convertToFormat(QImage::Format_ARGB32);
    // If the served picture did not decode, the expected image would be null, and the comparison
    // below could pass for a null result.
    ASSERT_FALSE(screenOf(harness.phone()).isNull());
    EXPECT_EQ(image, screenOf(harness.phone()));
    // The phone's own record of commands shows that the picture was asked for over the screenshot
    // service.
    EXPECT_TRUE(
        harness.phone().commands(QLatin1String(Services::screenshot)).contains(QStringLiteral("ScreenShotRequest")));
}

TEST(ScreenCaptureOnPhone, RepliesAndFailures)
{
    using Arrange = std::function<void(VirtualPhone::Harness &)>;
    struct Case
    {
        const char *name;
        QString searchFor;
        Arrange arrange;
        std::optional<DeviceError::Kind> expected; // none: a picture
        // How often the phones were listed: 1 means the first listing settled the matter, and
        // searchMs / retryMs means the search went on until its time was up.
        int discoveries;
    };
    const QString name = QStringLiteral("Virtual iPhone");
    const QString otherUdid = QStringLiteral("00008130-00AABBCCDDEEFF01");
    using Kind = DeviceError::Kind;
    const QList<Case> cases {
        { "the exact name", name, [](VirtualPhone::Harness &) {}, std::nullopt, 1 },
        { "a phone whose lockdown sessions are plain text", name,
            [](VirtualPhone::Harness &h) { h.phone().setSessionTls(false); }, std::nullopt, 1 },
        { "a name that differs in case", QStringLiteral("virtual iphone"), [](VirtualPhone::Harness &) {},
            Kind::NotFound, int(searchMs / retryMs) },
        { "two phones of that name on the cable", name,
            [&](VirtualPhone::Harness &h) {
                // The second phone has the same name but another UDID. Waiting cannot resolve
                // that, so the search fails after one listing.
                h.addPhone(VirtualPhone::defaultProfile(otherUdid, name), VirtualPhone::Transport::Usb);
            },
            Kind::NotFound, 1 },
        { "the same name on a network phone", name,
            [&](VirtualPhone::Harness &h) {
                // The search lists phones on the cable, so a network phone of the same name does
                // not make the name ambiguous.
                h.addPhone(VirtualPhone::defaultProfile(otherUdid, name), VirtualPhone::Transport::Network);
            },
            std::nullopt, 1 },
        { "a phone that was unplugged", name, [](VirtualPhone::Harness &h) { h.phone().detach(); }, Kind::NotFound,
            int(searchMs / retryMs) },
        // What a phone without a developer disk image answers.
        { "the screenshot service refused", name,
            [](VirtualPhone::Harness &h) { h.phone().refuseService(QLatin1String(Services::screenshot)); },
            Kind::ServiceUnavailable, 1 },
        { "the screenshot service prohibited", name,
            [](VirtualPhone::Harness &h) {
                // A different refusal text from the case above must lead to the same kind of
                // error.
                h.phone().refuseService(QLatin1String(Services::screenshot), QStringLiteral("ServiceProhibited"));
            },
            Kind::ServiceUnavailable, 1 },
        { "a phone that no longer trusts this computer", name,
            [](VirtualPhone::Harness &h) { h.phone().forgetHosts(); }, Kind::NotTrusted, 1 },
        // The screenshot client reports a link that breaks under it as its
        // unknown error (-256), so nothing finer than Failed can be said.
        { "a TLS switch that fails", name,
            [](VirtualPhone::Harness &h) { h.phone().askForTls(QLatin1String(Services::screenshot)); }, Kind::Failed,
            1 },
        { "a reply without picture data", name,
            [](VirtualPhone::Harness &h) {
                // The service is reached and answers, but with an error in place of a picture.
                // That is an invalid reply and not a broken connection.
                h.phone().answerError(QLatin1String(Services::screenshot), QStringLiteral("Busy"));
            },
            Kind::InvalidReply, 1 },
        { "a connection dropped during the version exchange", name,
            [](VirtualPhone::Harness &h) { h.phone().failAfterBytes(QLatin1String(Services::screenshot), 10); },
            Kind::Failed, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own phone, because the arrange functions change its state, for
        // example by detaching it or making it forget its hosts.
        VirtualPhone::Harness harness;
        ASSERT_TRUE(harness.isReady());
        // This comes before arrange, so a service that fails does so because of what the case set
        // up and not for want of the developer image.
        harness.phone().mountDeveloperImage();
        c.arrange(harness);
        TestClock clock;
        const DeviceResult<QImage> result = captureNow(c.searchFor, clock.search());
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.expected) << describe(result.error()).toStdString();
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->convertToFormat(QImage::Format_ARGB32), screenOf(harness.phone()));
        }
        // The count is checked for successes and failures alike, so a needless retry shows up even
        // when the final result is right.
        EXPECT_EQ(clock.discoveries, c.discoveries);
    }
}

namespace {

// A picture of noise: too big to fit in the first packets of the reply.
QByteArray noisePng()
{
    QImage image(400, 400, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run, so its compressed size does not vary
    // between runs with the same encoder.
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The unsigned arithmetic wraps at 32 bits on purpose. From 12345 the first step gives
            // 3554416254, and the shift below turns that into the pixel 0xffd3dc16.
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, the lowest one every
            // two steps. Shifting them out leaves colours that PNG can hardly compress.
            image.setPixel(x, y, 0xff000000u | (seed >> 8));
        }
    }
    QByteArray png;
    // The buffer writes straight into png through the pointer, so the array is filled once save()
    // has run.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

TEST(ScreenCaptureOnPhone, APictureThatIsNoImageOrIsCutShortIsNoPicture)
{
    struct Case
    {
        const char *name;
        QByteArray picture;
        // None leaves the connection up, so the whole reply arrives and its content alone decides
        // the outcome.
        std::optional<qint64> dropAfterBytes;
        DeviceError::Kind expected;
    };
    const QByteArray noise = noisePng();
    // This guards the second case: the picture must be well over the 50000 bytes after which the
    // link is dropped, or the reply might arrive complete. Uncompressed, the colours take 400 *
    // 400 * 3 = 480000 bytes.
    ASSERT_GT(noise.size(), 100000);
    // The two errors differ in cause: a complete reply that does not decode is InvalidReply, while
    // a link that breaks during the transfer is Failed.
    for (const Case &c : { Case { "bytes that are no picture", QByteArrayLiteral("not a picture at all"), std::nullopt,
                               DeviceError::Kind::InvalidReply },
             Case { "a reply cut in the middle of the picture", noise, 50000, DeviceError::Kind::Failed } }) {
        SCOPED_TRACE(c.name);
        VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
        profile.screenshotPng = c.picture;
        // Set in the profile before the phone starts, in place of the mountDeveloperImage() call
        // that the other tests make afterwards.
        profile.developerImageMounted = true;
        VirtualPhone::Harness harness(profile);
        ASSERT_TRUE(harness.isReady());
        if (c.dropAfterBytes)
            harness.phone().failAfterBytes(QLatin1String(Services::screenshot), *c.dropAfterBytes);
        TestClock clock;
        const DeviceResult<QImage> result = captureNow(profile.deviceName(), clock.search());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.expected) << describe(result.error()).toStdString();
    }
}
