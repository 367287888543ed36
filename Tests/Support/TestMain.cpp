// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeclaredEnvironment.h"
#include "Fixtures.h"
#include "HangWatchdog.h"

#include "Platform/Workers/Workers.h"

#include <QApplication>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <openssl/crypto.h>

// Every test runs headless with a widgets application object (QtCharts' QML
// types need it) and with the standard folders redirected to test folders,
// so no test ever touches the user's settings or data.
int main(int argc, char **argv)
{
    // As the application does: a phone thread still in a TLS handshake at
    // exit must not meet OpenSSL's tables freed under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Before anything reads the locale, the language or the time zone.
    QivoTest::DeclaredEnvironment::apply();
    // Qt's test folders lie under the home folder, one set for every test
    // process of every binary: what one process stores there (thumbnails of
    // the virtual phone, whose UDID and roll are the same in every run)
    // would change what another one, beside it or later, reads from its
    // disk. Each process has a home of its own, removed when it ends.
    const QTemporaryDir home(QivoTest::processHomeTemplate());
    if (!home.isValid())
        return 1;
    QivoTest::enterProcessHome(home.path());
    QivoTest::prepareHeadlessEnvironment();
    QStandardPaths::setTestModeEnabled(true);
    testing::InitGoogleMock(&argc, argv);
    QivoTest::HangWatchdog::startFromEnvironment();
    QApplication app(argc, argv);
    QivoTest::chooseSceneGraphBackend();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const int result = RUN_ALL_TESTS();
    // As the application does at exit: no job of a test may still run while
    // the application object and the statics it uses are torn down.
    Qivo::WorkerPools::shared().waitForAll();
    QThreadPool::globalInstance()->waitForDone();
    // Objects a test's windows and views handed to deleteLater go before the
    // application object: no event loop runs after the last test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
