// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// Where a read of the session's archive stands: the item list's items and
// the record page's record alike, and the rules that pick what the list
// shows. The views name it `BrowserLoading.Phase.Ready`.
namespace BrowserLoading {
Q_NAMESPACE
QML_ELEMENT

enum class Phase { Loading, Ready, Failed };
Q_ENUM_NS(Phase)

} // namespace BrowserLoading

} // namespace Qivo
