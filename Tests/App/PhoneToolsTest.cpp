// The phone tools over the real device coordinator, the real phone commands
// and the virtual phone: what the user sees after each action.
#include "AppFixtures.h"

#include "SteppedCoordinator.h"

#include "App/LiveCoordinator.h"
#include "App/PhoneTools.h"
#include "App/ToolFileChooser.h"
#include "Backup/Service/BackupService.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceAppearance.h"
#include "Device/DeviceCoordinator.h"
#include "DeviceServices/ScreenCapture.h"
#include "Platform/Text/Localized.h"
#include "Tools/FontProfile.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace Qivo;
using VirtualPhone::Services::diagnostics;
using VirtualPhone::Services::lockdown;

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

VirtualPhone::Profile profileWithScreen(const QByteArray &screenshot)
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.screenshotPng = screenshot;
    profile.developerImageMounted = true;
    return profile;
}

class PhoneToolsTest : public ::testing::Test
{
public:
    explicit PhoneToolsTest(VirtualPhone::Profile profile = profileWithScreen({}))
        : harness(std::move(profile))
    {
        coordinator = new DeviceCoordinator(QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        AppState::Environment environment = QivoTest::testEnvironment(worker.runner());
        environment.tools.desktopFolder = [this] { return desktop.path(); };
        environment.tools.copyPng = [this](const QByteArray &png) { clipboard.append(png); };
        environment.tools.reveal = [this](const QString &path) { revealed.append(path); };
        environment.tools.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
        // The phone is searched by name with a clock that moves on its own.
        environment.tools.captureScreen = [](const QString &name) {
            return QtConcurrent::run([name] {
                auto now = std::make_shared<qint64>(0);
                const ScreenCapture::Search search { ScreenCapture::cablePhones, [now] { return *now; },
                    [now](int ms) { *now += ms; } };
                return ScreenCapture::captureNow(name, search);
            });
        };
        environment.tools.installProfile = [](const QString &udid, const QByteArray &profile) {
            return ProfileManager::installProfile(udid, profile, 2000);
        };
        state = std::make_unique<AppState>(new LiveCoordinator(coordinator), new AppsViewModel, std::move(environment));
        presenter().reduceMotion = [] { return true; };
        presenter().schedule = [](int, std::function<void()> step) { step(); };
    }
    void SetUp() override
    {
        ASSERT_TRUE(harness.isReady());
        poll();
        ASSERT_TRUE(connectedDevice(coordinator->state()));
    }

    void poll()
    {
        QivoTest::pollToEnd(*coordinator);
        QCoreApplication::processEvents();
    }
    // Runs the held phone commands and delivers what they answered.
    void finishCommands()
    {
        while (!worker.pending->isEmpty())
            worker.finishNext();
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QivoTest::settleWorkers();
    }
    // Waits for the tool's workers and their hops back to this thread.
    template <typename Done> void settleUntil(Done done)
    {
        for (int i = 0; i < 200 && !done(); ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QivoTest::settleWorkers();
            QCoreApplication::processEvents();
        }
    }

    DesignSystem::MenuCardPresenter &presenter() { return *state->menuCardPresenter(); }
    PhoneTools tools() { return PhoneTools(*state, *connectedDevice(coordinator->state())); }
    VirtualPhone::Phone &phone() { return harness.phone(); }
    QString dialogTitle() { return presenter().dialog() ? presenter().dialog()->title : QString(); }
    QString dialogMessage() { return presenter().dialog() ? presenter().dialog()->message : QString(); }
    void closeDialog()
    {
        if (presenter().dialog())
            presenter().dismissDialog(presenter().dialog()->id);
    }
    // Types into the open prompt and presses its primary button.
    void answer(const QString &typed)
    {
        DesignSystem::ActionInterceptForm *form = presenter().dialogForm();
        ASSERT_NE(form, nullptr);
        form->setText(typed);
        form->answerPrimary();
    }

    VirtualPhone::Harness harness;
    QivoTest::HeldWorker worker;
    QTemporaryDir desktop;
    QList<QByteArray> clipboard;
    QStringList revealed;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    DeviceCoordinator *coordinator = nullptr; // owned by the state
    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(PhoneToolsTest, RenameSendsTheTrimmedNameAndKeepsTheButtonOffForAnEmptyOrUnchangedOne)
{
    const QString current = connectedDevice(coordinator->state())->info.name;
    tools().rename(QRectF());
    ASSERT_EQ(dialogTitle(), localized(u"device.renameTitle"));
    DesignSystem::ActionInterceptForm *form = presenter().dialogForm();
    for (const QString &typed : { QStringLiteral("   "), QStringLiteral("\n\t"), current,
             QStringLiteral("  ") + current + QStringLiteral(" ") }) {
        form->setText(typed);
        EXPECT_FALSE(form->primaryEnabled()) << typed.toStdString();
    }
    const int polls = int(phone().commands(QLatin1String(lockdown)).count(QStringLiteral("StartSession")));
    answer(QStringLiteral("  Kitchen phone \n"));
    EXPECT_EQ(state->deviceActionCount(), 1) << "counted while the command runs";
    finishCommands();
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_EQ(phone().value({}, QStringLiteral("DeviceName")), QStringLiteral("Kitchen phone"));
    EXPECT_EQ(dialogTitle(), QString()) << "a rename that worked says nothing";
    EXPECT_GT(phone().commands(QLatin1String(lockdown)).count(QStringLiteral("StartSession")), polls + 1)
        << "and the phone is read again at once";

    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    tools().rename(QRectF());
    answer(QStringLiteral("Other"));
    finishCommands();
    EXPECT_EQ(dialogTitle(), localized(u"device.renameFailedTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"device.renameFailed"));
}

TEST_F(PhoneToolsTest, WifiSyncOnIsReportedOffIsSilentAndARefusalIsReportedBothWays)
{
    const QString domain = QStringLiteral("com.apple.mobile.wireless_lockdown");
    const QString key = QStringLiteral("EnableWifiConnections");
    tools().enableWifiSync(true);
    finishCommands();
    EXPECT_EQ(phone().value(domain, key), QVariant(true));
    EXPECT_EQ(dialogTitle(), localized(u"device.wifiOnTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"device.wifiOn"));
    EXPECT_EQ(connectedDevice(coordinator->state())->wifiConnectionsEnabled, true) << "read back at once";
    closeDialog();

    tools().enableWifiSync(false);
    finishCommands();
    EXPECT_EQ(phone().value(domain, key), QVariant(false));
    EXPECT_EQ(dialogTitle(), QString());

    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    for (const bool enabled : { true, false }) {
        SCOPED_TRACE(enabled);
        tools().enableWifiSync(enabled);
        finishCommands();
        EXPECT_EQ(dialogTitle(), localized(u"device.wifiFailedTitle"));
        closeDialog();
    }
}

TEST_F(PhoneToolsTest, RestartAndShutDownAskWithThePhonesNameAndSayNothingWhenSent)
{
    const QString name = connectedDevice(coordinator->state())->info.name;
    const struct
    {
        const char *name;
        bool shutDown;
        QString title;
        QString action;
        const char *command;
    } cases[] = {
        { "restart", false, localized(u"device.restartTitle", name), localized(u"device.restart"), "Restart" },
        { "shut down", true, localized(u"device.shutDownTitle", name), localized(u"device.shutDown"), "Shutdown" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        tools().confirmPowerAction(c.shutDown);
        const DesignSystem::ActionInterceptRequest *dialog = presenter().dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title, c.title);
        EXPECT_EQ(dialog->primaryTitle, c.action);
        EXPECT_EQ(dialog->secondaryTitle, localized(u"common.cancel"));
        EXPECT_EQ(dialog->role, DesignSystem::ActionInterceptRole::Normal);
        presenter().dialogForm()->answerPrimary();
        EXPECT_TRUE(state->isSendingPower());
        finishCommands();
        EXPECT_FALSE(state->isSendingPower());
        EXPECT_EQ(phone().commands(QLatin1String(diagnostics)).value(0), QLatin1String(c.command));
        EXPECT_EQ(dialogTitle(), QString());
        EXPECT_EQ(phone().isAttached(VirtualPhone::Transport::Usb), !c.shutDown);
        phone().attach(VirtualPhone::Transport::Usb);
        poll();
    }

    phone().answerError(QLatin1String(diagnostics), QStringLiteral("Failure"));
    tools().confirmPowerAction(false);
    presenter().dialogForm()->answerPrimary();
    finishCommands();
    EXPECT_EQ(dialogTitle(), localized(u"device.powerFailedTitle"));
}

TEST_F(PhoneToolsTest, UnpluggingDuringAnActionEndsItWithoutADialog)
{
    phone().failLockdownRequest(QStringLiteral("SetValue"), QStringLiteral("SetProhibited"));
    phone().answerError(QLatin1String(diagnostics), QStringLiteral("Failure"));
    const struct
    {
        const char *name;
        std::function<void(PhoneToolsTest &)> start;
    } cases[] = {
        { "rename",
            [](PhoneToolsTest &t) {
                t.tools().rename(QRectF());
                t.answer(QStringLiteral("New"));
            } },
        { "Wi-Fi", [](PhoneToolsTest &t) { t.tools().enableWifiSync(true); } },
        { "restart",
            [](PhoneToolsTest &t) {
                t.tools().confirmPowerAction(false);
                t.presenter().dialogForm()->answerPrimary();
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.start(*this);
        ASSERT_EQ(worker.pending->size(), 1);
        phone().detach();
        poll();
        finishCommands(); // each would fail, and report it, on the same phone
        EXPECT_EQ(dialogTitle(), QString());
        EXPECT_EQ(state->deviceActionCount(), 0);
        EXPECT_FALSE(state->isSendingPower());
        phone().attach(VirtualPhone::Transport::Usb);
        poll();
    }
}

TEST_F(PhoneToolsTest, ABusyPhoneRefusesTheActionsAndSaysSo)
{
    state->backup()->setMaintainingBackup(true);
    ASSERT_TRUE(state->isBusy());
    tools().confirmPowerAction(true);
    EXPECT_EQ(presenter().dialog(), nullptr) << "no question while busy";

    tools().enableWifiSync(true);
    settle();
    EXPECT_EQ(dialogTitle(), localized(u"device.busyTitle"));
    closeDialog();

    state->backup()->setMaintainingBackup(false);
    tools().rename(QRectF());
    state->backup()->setMaintainingBackup(true);
    answer(QStringLiteral("Later"));
    settle();
    EXPECT_EQ(dialogTitle(), localized(u"device.busyTitle")) << "the prompt was answered, then refused";
    EXPECT_TRUE(worker.pending->isEmpty());
    state->backup()->setMaintainingBackup(false);
}

namespace {

class ScreenshotTest : public PhoneToolsTest
{
public:
    // The phone's screen at its model's pixels (1179 × 2556), as TIFF.
    explicit ScreenshotTest(QByteArray screen = encoded(screenImage(QSize(1179, 2556)), "tiff"))
        : PhoneToolsTest(profileWithScreen(std::move(screen)))
    {
    }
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
        EXPECT_TRUE(state->isCapturingScreen());
        settleUntil([this] { return !state->isCapturingScreen(); });
        EXPECT_FALSE(state->isCapturingScreen());
    }
};

} // namespace

TEST_F(ScreenshotTest, TheFramedPictureLandsOnTheDesktopAndTheClipboardAndCanBeShown)
{
    take();
    ASSERT_EQ(desktopFiles().size(), 1);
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
        closeDialog();
        phone().clearFaults();
    }
}

TEST_F(ScreenshotTest, UnpluggingDuringTheCaptureSavesNothingAndSaysNothing)
{
    auto promise = std::make_shared<QPromise<DeviceResult<QImage>>>();
    state->toolServices().captureScreen = [promise](const QString &) {
        promise->start();
        return promise->future();
    };
    tools().screenshot();
    phone().detach();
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
    EXPECT_TRUE(clipboard.isEmpty());
}

namespace {

const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProfileToolsTest : public PhoneToolsTest
{
public:
    VirtualPhone::ProfileStore &store() { return phone().configurationProfiles(); }
    QString write(const char *name, const QByteArray &bytes)
    {
        const QString path = files.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Chooses the files in the tool's dialog and waits for the outcome.
    void choose(const QStringList &paths)
    {
        ToolFileChooser &chooser = *state->fileChooser();
        ASSERT_TRUE(chooser.pending());
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        chooser.choose(urls);
        settleUntil([this] { return state->deviceActionCount() == 0 && presenter().dialog(); });
    }

    QTemporaryDir files;
};

QByteArray configuration(const char *identifier)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>PayloadType</key><string>Configuration</string>"
                             "<key>PayloadIdentifier</key><string>")
        + identifier + QByteArrayLiteral("</string><key>PayloadUUID</key><string>U1</string></dict></plist>\n");
}

} // namespace

TEST_F(ProfileToolsTest, FontsGoToThePhoneAsOneProfileThatWaitsForItsOwner)
{
    tools().installFonts();
    const ToolFileChooser &chooser = *state->fileChooser();
    ASSERT_TRUE(chooser.pending());
    EXPECT_TRUE(chooser.allowsMultiple());
    EXPECT_TRUE(chooser.nameFilters().first().contains(QStringLiteral("*.ttf *.otf *.ttc *.otc")));
    choose({ dejaVu, write("junk.ttf", "no font") });
    EXPECT_EQ(dialogTitle(), localized(u"fonts.sentTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"fonts.sent"));
    ASSERT_EQ(store().receivedPayloads().size(), 1);
    EXPECT_EQ(store().pending().size(), 1) << "waiting on the phone";
    EXPECT_TRUE(store().installed().isEmpty());
    ASSERT_TRUE(store().confirmProfile(store().pending().first()));
    EXPECT_EQ(store().installed().size(), 1);
    EXPECT_EQ(store().installed().first().displayName, QStringLiteral("DejaVu Sans"));
    const QVariantMap sent = VirtualPhone::Plist::parse(store().receivedPayloads().first()).toVariant().toMap();
    const QVariantList fonts = sent.value(QStringLiteral("PayloadContent")).toList();
    ASSERT_EQ(fonts.size(), 1) << "the file without a font is left out";
    EXPECT_EQ(fonts.first().toMap().value(QStringLiteral("Font")).toByteArray(), readAll(dejaVu))
        << "the font travels whole";
    closeDialog();

    tools().installFonts();
    choose({ write("other.ttf", "still no font") });
    EXPECT_EQ(dialogMessage(), localized(u"fonts.noFonts"));
    EXPECT_EQ(store().receivedPayloads().size(), 1) << "nothing sent";
    closeDialog();

    const QString big = files.filePath(QStringLiteral("big.otf"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(FontProfile::maximumFontBytes + 1));
    }
    tools().installFonts();
    choose({ big });
    EXPECT_EQ(dialogMessage(), localized(u"fonts.tooLarge"));
}

TEST_F(ProfileToolsTest, AProfileFileGoesUnchangedAndEveryOutcomeHasItsDialog)
{
    const QByteArray good = configuration("com.example.wifi");
    const QByteArray nameless = configuration("");
    const struct
    {
        const char *name;
        QByteArray file;
        std::function<void(ProfileToolsTest &)> steer;
        QString title;
        QString message;
        bool sent;
    } cases[] = {
        { "accepted", good, {}, localized(u"profiles.sentTitle"), localized(u"profiles.sent"), true },
        { "refused with a reason", nameless, {}, localized(u"profiles.failedTitle"),
            localized(u"profiles.refused", QStringLiteral("The profile is not a valid configuration profile.")), true },
        { "refused without one", nameless,
            [](ProfileToolsTest &t) { t.store().setRefusal(VirtualPhone::ProfileStore::Refusal::undescribed); },
            localized(u"profiles.failedTitle"), localized(u"profiles.refusedPlain"), true },
        { "not a profile", QByteArray("0123456789"), {}, localized(u"profiles.failedTitle"),
            localized(u"profiles.notProfile"), false },
        { "unreachable", good,
            [](ProfileToolsTest &t) { t.phone().refuseService(QLatin1String(VirtualPhone::Services::profiles)); },
            localized(u"profiles.failedTitle"), localized(u"fonts.unreachable"), false },
        { "no reply", good,
            [](ProfileToolsTest &t) {
                t.phone().stall(QLatin1String(VirtualPhone::Services::profiles));
                t.state->toolServices().installProfile = [](const QString &udid, const QByteArray &profile) {
                    return ProfileManager::installProfile(udid, profile, 200);
                };
            },
            localized(u"profiles.failedTitle"), localized(u"fonts.unreachable"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = store().receivedPayloads().size();
        if (c.steer)
            c.steer(*this);
        tools().addProfile();
        EXPECT_FALSE(state->fileChooser()->allowsMultiple());
        choose({ write("chosen.mobileconfig", c.file) });
        EXPECT_EQ(dialogTitle(), c.title);
        EXPECT_EQ(dialogMessage(), c.message);
        const QList<QByteArray> payloads = store().receivedPayloads();
        EXPECT_EQ(payloads.size(), before + (c.sent ? 1 : 0));
        if (c.sent && payloads.size() > before) {
            EXPECT_EQ(payloads.last(), c.file) << "byte for byte";
        }
        closeDialog();
        phone().unstall(QLatin1String(VirtualPhone::Services::profiles));
        phone().clearFaults();
        store().setRefusal(VirtualPhone::ProfileStore::Refusal::described);
    }
    EXPECT_EQ(state->deviceActionCount(), 0);
}

TEST_F(ProfileToolsTest, ABusyOrChangedPhoneWhileTheDialogIsOpen)
{
    const QString file = write("chosen.mobileconfig", configuration("com.example.vpn"));
    tools().addProfile();
    state->backup()->setMaintainingBackup(true);
    choose({ file });
    EXPECT_EQ(dialogTitle(), localized(u"profiles.failedTitle"));
    EXPECT_EQ(dialogMessage(), localized(u"profiles.addBusy"));
    EXPECT_TRUE(store().receivedPayloads().isEmpty());
    closeDialog();
    state->backup()->setMaintainingBackup(false);

    tools().installFonts();
    phone().detach();
    poll();
    state->fileChooser()->choose({ QUrl::fromLocalFile(dejaVu) });
    settle();
    EXPECT_EQ(presenter().dialog(), nullptr) << "the phone went away meanwhile";
    EXPECT_EQ(state->deviceActionCount(), 0);
    EXPECT_TRUE(store().receivedPayloads().isEmpty());

    phone().attach(VirtualPhone::Transport::Usb);
    poll();
    tools().addProfile();
    state->fileChooser()->cancel();
    settle();
    EXPECT_EQ(presenter().dialog(), nullptr);
}

namespace {

// A PNG whose longer side is 2.5 times the model's longer screen side.
class ScaledScreenshotTest : public ScreenshotTest
{
public:
    ScaledScreenshotTest()
        : ScreenshotTest(encoded(screenImage(QSize(983, 2130)), "png"))
    {
    }
};

} // namespace

TEST_F(ScaledScreenshotTest, APngAtTwoAndAHalfPixelsAPointIsDrawnAtThree)
{
    take();
    ASSERT_EQ(clipboard.size(), 1);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(clipboard.first(), "PNG"));
    const ConnectedDevice device = *connectedDevice(coordinator->state());
    const DeviceGeometry geometry = resolveGeometry(device.info, screenImage(QSize(983, 2130)));
    const double width = geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing + 16;
    EXPECT_EQ(picture.width(), int(std::ceil(width * 3)));
}

TEST(ProfileFileStep, OnlyAReadableConfigurationWithinTheLimitIsTaken)
{
    QTemporaryDir folder;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = folder.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    const QByteArray good = configuration("com.example.mail");
    const QString huge = write("huge.mobileconfig", good);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(ProfileManager::maximumProfileBytes + 1));
    }
    const struct
    {
        const char *name;
        QString path;
        std::optional<QByteArray> expected;
    } cases[] = {
        { "a configuration, unchanged", write("good.mobileconfig", good), good },
        { "another payload type", write("other.mobileconfig", QByteArray(good).replace("Configuration", "Font")),
            std::nullopt },
        { "empty", write("empty.mobileconfig", {}), std::nullopt },
        { "65 bytes of junk after a DER tag", write("junk.mobileconfig", QByteArray(1, '\x30') + QByteArray(64, 'x')),
            std::nullopt },
        { "missing", folder.filePath(QStringLiteral("gone.mobileconfig")), std::nullopt },
        { "over the limit, even when it begins as a profile", huge, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhoneTools::loadProfileData(c.path), c.expected);
    }
}
