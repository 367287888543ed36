// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/Time/Clock.h"

#include <QList>

namespace Qivo {

// A clock that moves only when told to: advance() moves wall and continuous
// time together and runs every wait that falls due, in the order of their due
// times (then of their creation), each at its own due time. Waits created by
// a running wait are honoured within the same advance.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override { return m_start.addMSecs(m_elapsed); }
    qint64 continuousMs() const override { return m_elapsed; }
    WaitId wait(qint64 milliseconds, QObject *context, std::function<void()> work) override;
    void cancel(WaitId id) override;

    void advance(qint64 milliseconds);
    // Moves wall time alone, as a user changing the date does.
    void setNow(const QDateTime &now);
    // Waits not yet fired or cancelled.
    int pendingWaits() const { return int(m_waits.size()); }

private:
    struct Wait
    {
        WaitId id;
        qint64 due;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> work;
    };
    QDateTime m_start;
    qint64 m_elapsed = 0;
    WaitId m_lastId = 0;
    QList<Wait> m_waits;
};

} // namespace Qivo
