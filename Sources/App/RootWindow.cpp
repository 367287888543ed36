// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/RootWindow.h"

#include <QQmlEngine>

namespace Qivo {

// Adds the import path, which must be in place before the engine loads the window's URL.
void prepareEngine(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QUrl rootWindowUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Qivo/App/QivoMainWindow.qml"));
}

} // namespace Qivo
