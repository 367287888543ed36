// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>

class QQmlEngine;

namespace Qivo {

// The QML modules are compiled into the executable under qrc:/qt/qml; an
// engine finds them only with that import path.
void prepareEngine(QQmlEngine &engine);

// The main window's QML, hosting the root view.
QUrl rootWindowUrl();

} // namespace Qivo
