// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's content over the state's real media model and its scanner
// against the virtual phone: for tests that drive the media pages with real
// clicks and wait on the scans the phone's camera roll starts. Header only:
// a test that includes it links qivo_app and qivo_virtualphone itself.

#include "../App/AppFixtures.h"
#include "PhoneTest.h"
#include "ViewHarness.h"

#include "App/AppState.h"
#include "DesignSystem/MenuCard.h"
#include "Device/DeviceState.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "Platform/Settings/Settings.h"
#include "VirtualPhone/CameraRoll.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace QivoTest {

class MediaWindowPhoneTest : public PhoneTest
{
public:
    // `roll` is the camera roll `profile` holds; it must outlive the test.
    MediaWindowPhoneTest(VirtualPhone::Profile profile, const VirtualPhone::CameraRoll &roll)
        : PhoneTest(std::move(profile))
        , m_roll(roll)
    {
    }

    void SetUp() override
    {
        PhoneTest::SetUp();
        VirtualPhone::applyCameraRollTimes(phone(), m_roll);
        ASSERT_TRUE(folder.isValid());
        Qivo::AppState::Environment env = testEnvironment();
        env.mediaSettings = settings.get();
        adjustEnvironment(env);
        made = makeState(env);
        Qivo::AppState::setSharedInstance(made.state.get());
        made.state->menuCardPresenter()->reduceMotion = [] { return true; };
        // Copies of earlier runs must not stand in for the phone's bytes.
        media().scanner()->previews().setCache(
            Qivo::PreviewCache::create(folder.filePath(QStringLiteral("Media Previews"))));
        view = qobject_cast<QQuickItem *>(views.create(QStringLiteral("Qivo.App"), QStringLiteral("ContentView")));
        ASSERT_NE(view, nullptr) << warnings().toStdString();
        QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
    }
    void TearDown() override
    {
        settleViews();
        Qivo::AppState::setSharedInstance(nullptr);
    }

    // A test's own changes to the state's environment, before it is made.
    virtual void adjustEnvironment(Qivo::AppState::Environment &) { }

    Qivo::MediaViewModel &media() { return *made.state->media(); }
    QString warnings() const { return views.warnings().join(QLatin1Char('\n')); }

    // Waits on the state, however long a loaded machine takes; CTest's
    // timeout bounds a wait that never ends.
    static void waitFor(const std::function<bool()> &condition)
    {
        while (!condition())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        settleViews();
    }

    // Puts the phone on the cable, with storage for the dashboard to show,
    // and shows `tab`.
    void plugInPhone(Qivo::AppState::Tab tab)
    {
        Qivo::ConnectedDevice device;
        device.info.udid = udid();
        device.info.name = QStringLiteral("Phone");
        device.storage = Qivo::StorageInfo {};
        device.storage->totalBytes = 128'000'000'000;
        device.storage->usedBytes = 80'000'000'000;
        made.coordinator->setConnected(device);
        made.state->setSelectedTab(tab);
    }

    QTemporaryDir folder;
    std::unique_ptr<Qivo::Settings> settings = Qivo::Settings::inMemory();
    StateUnderTest made;
    ViewHarness views;
    QQuickItem *view = nullptr;

private:
    const VirtualPhone::CameraRoll &m_roll;
};

} // namespace QivoTest
