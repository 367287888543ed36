#include "Fixtures.h"

#include <QDir>
#include <QFile>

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

} // namespace QivoTest
