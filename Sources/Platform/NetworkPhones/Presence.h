// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/NetworkPhones/PhoneFinder.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

namespace Qivo::NetworkPhones {

// Which announced phones are there now. A found phone is present once the
// system daemon keeps its pair record and its lockdown port answers; it stops
// being present when its announcement goes or its port stops answering, and
// is present again when a later check finds it answering. Checks run on a
// thread of their own, every intervalMs and at once for a newly found
// phone; one round at a time. Main thread.
class Presence : public QObject
{
    Q_OBJECT

public:
    enum class Answer { Present, NotPaired, NoAnswer };
    // Blocking; called on the checking thread.
    using Probe = std::function<Answer(const FoundPhone &phone)>;

    static constexpr int intervalMs = 5000;
    static constexpr int lockdownTimeoutMs = 3000;

    explicit Presence(Probe probe, QObject *parent = nullptr);
    ~Presence() override;

    void start();
    void setFound(const QList<FoundPhone> &found);
    // One round over every found phone (the timer's call).
    void checkNow();
    QList<FoundPhone> present() const { return m_present; }
    int roundsFinished() const { return m_rounds; }

    // The real probe: the daemon's pair record, then a TCP connection to the
    // lockdown port within lockdownTimeoutMs.
    static Probe standardProbe(const QString &daemonSocketPath);

Q_SIGNALS:
    void presentChanged();
    void roundFinished();

private:
    void finishRound(quint64 generation, const QList<std::pair<FoundPhone, Answer>> &answers);
    void publish();

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QList<FoundPhone> m_found;
    QList<FoundPhone> m_answering;
    QList<FoundPhone> m_present;
    QSet<QString> m_notPairedLogged;
    quint64 m_generation = 0;
    bool m_checking = false;
    bool m_again = false;
    int m_rounds = 0;
    QTimer m_timer;
    std::thread m_worker;
};

} // namespace Qivo::NetworkPhones
