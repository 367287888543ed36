// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone tools over the real device coordinator, the real phone commands
// and the virtual phone; the fixture of the tool tests.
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

namespace QivoTest {

using namespace Qivo;

// The buffer writes straight into `bytes`, so no file is touched. The writer needs a device that
// is already open, hence the open() before it is made.
inline QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// The default phone with two fields changed: what it answers as its screenshot, and a developer
// image that is already mounted.
inline VirtualPhone::Profile profileWithScreen(const QByteArray &screenshot)
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    profile.screenshotPng = screenshot;
    profile.developerImageMounted = true;
    return profile;
}

// The constructor builds the state over a phone that has not been read yet, and SetUp() then polls
// it. Phone commands are held in `worker` until finishCommands() runs them, so a test can look at
// the state, or unplug the phone, while a command is still waiting.
class PhoneToolsTest : public ::testing::Test
{
public:
    // `adjust` changes the state's environment before the state is made.
    explicit PhoneToolsTest(VirtualPhone::Profile profile = profileWithScreen({}),
        const std::function<void(AppState::Environment &)> &adjust = {})
        : harness(std::move(profile))
    {
        // The lambda reads the `clock` member at each call, so a test moves the coordinator's time
        // by assigning to it.
        coordinator = new DeviceCoordinator(QivoTest::steppedFunctions([this] { return clock; }), ScreenPictureStore());
        AppState::Environment environment = QivoTest::testEnvironment(worker.runner());
        environment.tools.desktopFolder = [this] { return desktop.path(); };
        environment.tools.copyPng = [this](const QByteArray &png) { clipboard.append(png); };
        environment.tools.reveal = [this](const QString &path) { revealed.append(path); };
        // A fixed local time, so that text made from it is the same in each run.
        environment.tools.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
        // The phone is searched by name with a clock that moves on its own.
        environment.tools.captureScreen = [](const QString &name) {
            // Runs on the global thread pool, which settleUntil() waits for. Both lambdas share
            // one counter through the shared pointer: a wait of 500 ms adds 500 to it and returns
            // at once, so a search that runs out of time does so without real waiting.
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
        // Comes after the defaults, so that a test can replace them, and before the environment is
        // moved into the state.
        if (adjust)
            adjust(environment);
        state = std::make_unique<AppState>(new LiveCoordinator(coordinator), new AppsViewModel, std::move(environment));
        // Scheduled steps run inside the call whatever delay they ask for, so a test needs no
        // timer to see a dialog open or close.
        presenter().reduceMotion = [] { return true; };
        presenter().schedule = [](int, std::function<void()> step) { step(); };
    }
    void SetUp() override
    {
        // A failed check here keeps the test body from running. That matters because tools()
        // dereferences the connected device without looking.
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
        // Asks again after each command, so one that is queued while another finishes is run too.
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
        // The limit of 200 rounds ends the wait when the condition never comes true. Nothing is
        // reported then, so the test has to check its condition afterwards.
        for (int i = 0; i < 200 && !done(); ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QivoTest::settleWorkers();
            QCoreApplication::processEvents();
        }
    }

    DesignSystem::MenuCardPresenter &presenter() { return *state->menuCardPresenter(); }
    // Needs a connected phone. The tools are made anew at each call, for the device as the last
    // poll left it.
    PhoneTools tools() { return PhoneTools(*state, *connectedDevice(coordinator->state())); }
    // Unplugs the phone and plugs it in again, as a user does with the cable.
    void replug()
    {
        // The poll between the two steps lets the coordinator see the phone gone; without it the
        // cable would seem never to have moved.
        phone().detach();
        poll();
        ASSERT_FALSE(connectedDevice(coordinator->state()));
        phone().attach(VirtualPhone::Transport::Usb);
        poll();
        ASSERT_TRUE(connectedDevice(coordinator->state()));
    }
    VirtualPhone::Phone &phone() { return harness.phone(); }
    // Empty when no dialog is open, so a test compares with QString() to check that nothing was
    // said.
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
        // A failed ASSERT leaves only this helper, and the test goes on after the call.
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
    // Declared last and so destroyed first, while the phone, the worker and the lists that its
    // environment's lambdas reach through `this` still exist.
    std::unique_ptr<AppState> state;
};

} // namespace QivoTest
