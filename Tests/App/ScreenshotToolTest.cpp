// SPDX-License-Identifier: GPL-3.0-or-later
// The framed screenshot over the virtual phone's screen service.
#include "PhoneToolsFixture.h"

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::encoded;
using QivoTest::PhoneToolsTest;
using QivoTest::profileWithScreen;

namespace {

// Takes screenshots of a virtual phone through the real tool and checks the saved file, the
// clipboard and the dialog, for captures that succeed and captures that fail. The constructor
// hands an encoded one-colour screen to the base fixture. take() runs one capture until the state
// no longer reports it, so a test can look at the results straight afterwards. Tests that need
// another capture or desktop replace an entry of toolServices() before they start.
class ScreenshotTest : public PhoneToolsTest
{
public:
    // The phone's screen at its model's pixels (1179 × 2556), as TIFF.
    explicit ScreenshotTest(QByteArray screen = encoded(screenImage(QSize(1179, 2556)), "tiff"))
        : PhoneToolsTest(profileWithScreen(std::move(screen)))
    {
    }
    // Static because the constructor's default argument and the derived class's initialiser call
    // it before the object exists. One colour everywhere lets a test compare a pixel of the screen
    // without knowing its position.
    static QImage screenImage(QSize pixels = QSize(1179, 2556))
    {
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        return image;
    }
    QStringList desktopFiles() const { return QDir(desktop.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    void take()
    {
        tools().screenshot();
        // The flag has to be up as soon as screenshot() returns; otherwise the wait below would
        // end before the capture had begun.
        EXPECT_TRUE(state->isCapturingScreen());
        settleUntil([this] { return !state->isCapturingScreen(); });
        // Checked again because the outcome of settleUntil() is not looked at: a capture that
        // never ends fails here.
        EXPECT_FALSE(state->isCapturingScreen());
    }
};

// A PNG whose longer side is 2.5 times the model's longer screen side.
class ScaledScreenshotTest : public ScreenshotTest
{
public:
    // The model's longer side is 2556 / 3 = 852 points, and 2130 / 852 = 2.5. The shorter side is
    // 393 × 2.5 = 982.5, rounded up to 983.
    ScaledScreenshotTest()
        : ScreenshotTest(encoded(screenImage(QSize(983, 2130)), "png"))
    {
    }
};

} // namespace

TEST_F(ScreenshotTest, TheFramedPictureLandsOnTheDesktopAndTheClipboardAndCanBeShown)
{
    take();
    ASSERT_EQ(desktopFiles().size(), 1);
    // The expected name joins the phone's name and a fixed time, so the second capture below meets
    // a name already taken and gets " 2" before the suffix.
    const QString name = connectedDevice(coordinator->state())->info.name;
    const QString base = localized(u"screenshot.fileName", name, QStringLiteral("2024-03-05 14.07.09"));
    EXPECT_EQ(desktopFiles().first(), base + QStringLiteral(".png"));
    QFile file(desktop.filePath(desktopFiles().first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    ASSERT_EQ(clipboard.size(), 1);
    EXPECT_EQ(clipboard.first(), png) << "the same bytes on the clipboard";
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(png, "PNG"));
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << "a transparent margin";
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(200, 40, 90));
    EXPECT_GT(picture.width(), 1179) << "drawn at three pixels a point, frame included";

    ASSERT_EQ(dialogTitle(), localized(u"screenshot.savedTitle"));
    EXPECT_EQ(presenter().dialog()->primaryTitle, localized(u"settings.reveal"));
    presenter().dialogForm()->answerPrimary();
    EXPECT_EQ(revealed, QStringList { file.fileName() });

    take();
    EXPECT_TRUE(desktopFiles().contains(base + QStringLiteral(" 2.png"))) << "the same second again";
}

TEST_F(ScreenshotTest, NoPhoneOfThatNameOrNoPictureSaysTheScreenCouldNotBeRead)
{
    const struct
    {
        const char *name;
        std::function<void(PhoneToolsTest &)> steer;
    } cases[] = {
        { "not found",
            [](PhoneToolsTest &t) {
                // Changed on the phone only, with no poll afterwards, so the capture starts from
                // the name known before.
                t.phone().setValue({}, QStringLiteral("DeviceName"), QStringLiteral("Renamed meanwhile"));
            } },
        { "a reply without a picture",
            [](PhoneToolsTest &t) {
                t.phone().answerError(QLatin1String(VirtualPhone::Services::screenshot), QStringLiteral("Failure"));
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.steer(*this);
        take();
        EXPECT_EQ(dialogTitle(), localized(u"screenshot.failedTitle"));
        EXPECT_EQ(dialogMessage(), localized(u"screenshot.noScreen"));
        EXPECT_TRUE(desktopFiles().isEmpty());
        EXPECT_TRUE(clipboard.isEmpty());
        // Closed so that the next case cannot read this one's title and message.
        closeDialog();
        phone().clearFaults();
    }
}

// A phone on 17 without its developer disk image refuses the screen
// service: the text names that cause, not the lock or the cable, and the
// other failures keep theirs.
TEST_F(ScreenshotTest, APhoneWithoutItsDeveloperImageIsToldApartFromALockedOne)
{
    phone().mountDeveloperImage(false);
    take();
    EXPECT_EQ(dialogTitle(), localized(u"screenshot.failedTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"screenshot.noDeveloperImage"));
    EXPECT_NE(dialogMessage(), localized(u"screenshot.noScreen"));
    EXPECT_TRUE(desktopFiles().isEmpty());
    EXPECT_TRUE(clipboard.isEmpty());
    closeDialog();

    // Mounting the image on the same phone is enough for the next capture to succeed: the earlier
    // refusal is not remembered.
    phone().mountDeveloperImage(true);
    take();
    EXPECT_EQ(dialogTitle(), localized(u"screenshot.savedTitle"));
    EXPECT_EQ(desktopFiles().size(), 1);
}

TEST_F(ScreenshotTest, UnpluggingDuringTheCaptureSavesNothingAndSaysNothing)
{
    auto promise = std::make_shared<QPromise<DeviceResult<QImage>>>();
    // The test holds the promise, so it decides when the picture arrives and can unplug the phone
    // before that.
    state->toolServices().captureScreen = [promise](const QString &) {
        promise->start();
        return promise->future();
    };
    tools().screenshot();
    phone().detach();
    // Lets the coordinator notice the missing phone before the answer comes. The picture delivered
    // next is a good one, so a failed capture cannot be why nothing is saved.
    poll();
    promise->addResult(screenImage());
    promise->finish();
    settleUntil([this] { return !state->isCapturingScreen(); });
    EXPECT_FALSE(state->isCapturingScreen());
    EXPECT_EQ(presenter().dialog(), nullptr);
    EXPECT_TRUE(desktopFiles().isEmpty());
}

TEST_F(ScreenshotTest, WithoutADesktopNothingIsSavedOrCopied)
{
    state->toolServices().desktopFolder = [] { return QString(); };
    take();
    EXPECT_EQ(dialogMessage(), localized(u"screenshot.saveFailed"));
    // A picture that could not be saved is not left on the clipboard either.
    EXPECT_TRUE(clipboard.isEmpty());
}

TEST_F(ScaledScreenshotTest, APngAtTwoAndAHalfPixelsAPointIsDrawnAtThree)
{
    take();
    ASSERT_EQ(clipboard.size(), 1);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(clipboard.first(), "PNG"));
    const ConnectedDevice device = *connectedDevice(coordinator->state());
    const DeviceGeometry geometry = resolveGeometry(device.info, screenImage(QSize(983, 2130)));
    // In points: the screen, the bezel on both sides and 16 more. At three pixels a point those 16
    // become 48 pixels, where the screenshot's own 2.5 would give 40.
    const double width = geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing + 16;
    EXPECT_EQ(picture.width(), int(std::ceil(width * 3)));
}
