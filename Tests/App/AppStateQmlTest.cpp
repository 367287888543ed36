// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixtures.h"

#include "MessageCatcher.h"
#include "Transfer/TransferPageModel.h"
#include "ViewHarness.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

// A small QML page is written to disk, loaded through the view harness and bound to AppState. Each
// bound property is checked first as false and then as true after a change made in C++, so a page
// that got some other instance would fail.
TEST(AppStateQml, TheRootStateIsTheOneSingletonOfTheAppModule)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Probe.qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\n"
               "import Qivo.App\n"
               "Item {\n"
               "    property bool busy: AppState.isBusy\n"
               "    property bool transferShown: AppState.selectedTab === AppState.Transfer\n"
               "    property bool phone: AppState.deviceCoordinator.isConnected\n"
               "    function openSettings() { AppState.sheets.open(RootSheets.Settings) }\n"
               "}\n");
    file.close();

    auto [coordinator, state] = QivoTest::makeState();
    // The state is registered before the page is created, because the bindings read AppState while
    // the page is being built.
    AppState::setSharedInstance(state.get());
    QivoTest::MessageCatcher messages;
    {
        // The inner scope ends the harness before the shared instance is cleared, so no harness is
        // left when AppState loses its object.
        QivoTest::ViewHarness harness;
        QObject *probe = harness.create(QUrl::fromLocalFile(path));
        ASSERT_NE(probe, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(probe->property("busy").toBool());
        EXPECT_FALSE(probe->property("transferShown").toBool());
        EXPECT_FALSE(probe->property("phone").toBool());

        state->setSelectedTab(AppState::Tab::Transfer);
        coordinator->connect(QStringLiteral("A"));
        state->transfer()->queue()->setProcessingQueue(true);
        EXPECT_TRUE(probe->property("transferShown").toBool());
        EXPECT_TRUE(probe->property("phone").toBool());
        EXPECT_TRUE(probe->property("busy").toBool());

        QMetaObject::invokeMethod(probe, "openSettings");
        EXPECT_TRUE(state->sheets()->isShown(RootSheets::Kind::Settings));
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
    // The shared instance was set from a raw pointer that `state` owns. It is cleared while the
    // state still lives, so no later test finds a dangling one.
    AppState::setSharedInstance(nullptr);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}
