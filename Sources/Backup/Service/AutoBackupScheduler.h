#pragma once

#include <QObject>

#include <functional>
#include <optional>

namespace Qivo {

// Backs the phone up on its own at the chosen interval. Started once by the
// application; stopped at quit. Main thread only.
class AutoBackupScheduler : public QObject
{
    Q_OBJECT

public:
    // Whether the application is busy; none once its state has gone.
    using BusyProbe = std::function<std::optional<bool>()>;
    // Runs `work` after `milliseconds` on the main thread; injected by tests.
    using Scheduler = std::function<void(int milliseconds, std::function<void()> work)>;

    static constexpr int deviceSettleMs = 20000;

    explicit AutoBackupScheduler(QObject *parent = nullptr);

    // Keeps the probe and starts the evaluation loop, once.
    void start(BusyProbe isBusy);
    bool isRunning() const { return m_running; }
    // Cancels the loop and any evaluation waiting to run.
    void stop();

    // A phone appeared: one evaluation 20 s from now.
    void deviceDidChange();
    int evaluationsScheduled() const { return m_scheduled; }
    int evaluationsRun() const { return m_evaluated; }

    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

private:
    void evaluate(quint64 generation);

    BusyProbe m_isBusy;
    bool m_running = false;
    quint64 m_generation = 0; // stop() moves it on, so waiting steps end
    int m_scheduled = 0;
    int m_evaluated = 0;
    Scheduler m_schedule;
};

} // namespace Qivo
