// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

namespace QivoTest {

// Absolute path of a file or folder under Tests/Fixtures.
QString fixturePath(const QString &relative);

// The bytes of a fixture file; fails the current test when it is missing.
QByteArray fixtureBytes(const QString &relative);

} // namespace QivoTest

namespace QivoTest {

// Headless defaults for test processes: the offscreen platform unless one is
// chosen, and a private runtime folder when the session has none.
void prepareHeadlessEnvironment();

// Where a test process's home folder is made (QTemporaryDir's template), and
// the switch to it: HOME names it, and QIVO_TEST_USER_HOME keeps the home
// the process started with, so a test can tell the two apart.
QString processHomeTemplate();
void enterProcessHome(const QString &path);

// Makes Qt Quick choose its scene graph backend on the main thread, once the
// application object exists (see Headless.cpp).
void chooseSceneGraphBackend();

} // namespace QivoTest
