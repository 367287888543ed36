// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace Qivo {

// Tells when a file system is mounted or unmounted anywhere in this
// process's view: the kernel flags the mount table (/proc/self/mountinfo)
// as exceptional on every change. Nothing is emitted where the table cannot
// be opened. Main thread (the thread it lives on).
class MountWatch : public QObject
{
    Q_OBJECT

public:
    explicit MountWatch(QObject *parent = nullptr);
    ~MountWatch() override;

    bool isWatching() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void mountsChanged();

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Qivo
