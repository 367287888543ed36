#include "Backup/Service/AutoBackupScheduler.h"

#include <QPointer>
#include <QTimer>

namespace Qivo {

AutoBackupScheduler::AutoBackupScheduler(QObject *parent)
    : QObject(parent)
{
    m_schedule = [this](int milliseconds, std::function<void()> work) {
        QTimer::singleShot(milliseconds, this, std::move(work));
    };
}

void AutoBackupScheduler::start(BusyProbe isBusy)
{
    if (m_running)
        return;
    m_isBusy = std::move(isBusy);
    m_running = true;
}

void AutoBackupScheduler::stop()
{
    m_running = false;
    ++m_generation;
}

void AutoBackupScheduler::deviceDidChange()
{
    ++m_scheduled;
    const quint64 generation = m_generation;
    QPointer<AutoBackupScheduler> self(this);
    m_schedule(deviceSettleMs, [self, generation] {
        if (self)
            self->evaluate(generation);
    });
}

void AutoBackupScheduler::evaluate(quint64 generation)
{
    if (generation != m_generation)
        return;
    // Nothing starts while the application is busy or its state has gone.
    if (!m_isBusy || m_isBusy().value_or(true))
        return;
    // Whether a backup is due is decided by the backup engine's records,
    // which do not exist yet; the evaluation starts nothing until then.
    ++m_evaluated;
}

} // namespace Qivo
