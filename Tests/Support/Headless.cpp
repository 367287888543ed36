// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>

#include <unistd.h>

namespace QivoTest {

void prepareHeadlessEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Offscreen, Qt Quick now and then takes the OpenGL path and aborts the
    // process when no context can be made on a loaded machine: the views are
    // drawn by the software renderer, as they are everywhere else offscreen.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen")
        && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString path = QDir::tempPath() + QStringLiteral("/qivo-test-runtime-%1").arg(getuid());
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    }
}

QString processHomeTemplate()
{
    return QDir::tempPath() + QStringLiteral("/qivo-test-home-XXXXXX");
}

void enterProcessHome(const QString &path)
{
    if (!qEnvironmentVariableIsSet("QIVO_TEST_USER_HOME"))
        qputenv("QIVO_TEST_USER_HOME", qgetenv("HOME"));
    qputenv("HOME", QFile::encodeName(path));
}

void chooseSceneGraphBackend()
{
    // Qt Quick picks its backend the first time anything asks, and that
    // first choice is not guarded between threads: a test that loads a view
    // before making its window has the picture loader's thread ask while
    // the main thread makes the window, and one of them reads a half-made
    // choice and takes the OpenGL path, which aborts with no context. A
    // window made here, before any view, makes the choice once.
    QQuickWindow window;
}

} // namespace QivoTest
