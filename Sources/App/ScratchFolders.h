// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QString>

namespace Qivo {

class InstanceLock;

// The purge of a launch, on a worker thread: the backup archive's purge of
// the scratch folders earlier runs left behind, only when this instance holds
// the instance lock (no other instance may still be using its scratch files).
QFuture<void> startScratchPurge(InstanceLock &lock, const QString &folder, const QDateTime &launchTime);

} // namespace Qivo
