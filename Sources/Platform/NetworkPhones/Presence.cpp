// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/Presence.h"

#include "Platform/NetworkPhones/MuxFront.h"
#include "Platform/NetworkPhones/MuxWire.h"
#include "Platform/NetworkPhones/NetworkLog.h"

#include <QCoreApplication>
#include <QPointer>

#include <thread>
#include <unistd.h>

namespace Qivo::NetworkPhones {

namespace {

// Decides which found phones are present by probing them on a worker thread, one round at a time.
// setFound() and the timer start a round through checkNow(); the worker probes a copy of the list
// and posts its answers to the main thread, where finishRound() updates m_answering and publish()
// signals a change. A generation number, raised with each new list, tells answers to an older list
// apart. The helper here takes an opened TCP connection as the port's answer and closes it at
// once.
bool portAnswers(const QHostAddress &address, quint16 port, int timeoutMs)
{
    const int fd = MuxWire::connectTcp(address, port, timeoutMs);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// What the checking threads share with the object, which may go first.
struct Presence::Shared
{
    Probe probe;
};

Presence::Presence(Probe probe, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>(Shared { std::move(probe) }))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &Presence::checkNow);
}

// A round lasts a few seconds at most (the timeouts above); the object
// waits for it, so no probe runs past its owner.
Presence::~Presence()
{
    // A thread that has finished but was not joined is still joinable, and destroying it in that
    // state would end the process.
    if (m_worker.joinable())
        m_worker.join();
}

void Presence::start()
{
    // The timer's first round comes only after intervalMs; a list given to setFound() is checked
    // sooner.
    m_timer.start();
}

Presence::Probe Presence::standardProbe(const QString &daemonSocketPath)
{
    return [daemonSocketPath](const FoundPhone &phone) {
        // The pair record is asked for first, so an unpaired phone does not cost a connection
        // attempt of up to 3000 ms.
        if (!MuxFront::daemonHasPairRecord(daemonSocketPath, phone.udid))
            return Answer::NotPaired;
        return portAnswers(phone.address, MuxFront::lockdownPort, lockdownTimeoutMs) ? Answer::Present
                                                                                     : Answer::NoAnswer;
    };
}

void Presence::setFound(const QList<FoundPhone> &found)
{
    if (found == m_found)
        return;
    m_found = found;
    // A phone no longer announced leaves at once; a new one waits for its
    // first check, which starts now.
    m_answering.removeIf([this](const FoundPhone &phone) { return !m_found.contains(phone); });
    publish();
    // Raised before the check, so that a round already running is recognised as old; its answers
    // could otherwise bring back a phone just dropped.
    ++m_generation;
    checkNow();
}

void Presence::checkNow()
{
    // Calls during a round are folded into one: however many come, a single further round follows.
    if (m_checking) {
        m_again = true;
        return;
    }
    m_checking = true;
    m_again = false;
    // Copied on the main thread, so the worker reads no member that may change meanwhile.
    const QList<FoundPhone> found = m_found;
    const quint64 generation = m_generation;
    const QPointer<Presence> self(this);
    // The previous thread has already posted its answers, as m_checking was clear, so this wait is
    // short. Assigning over a joinable thread would end the process.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([shared = m_shared, found, generation, self] {
        QList<std::pair<FoundPhone, Answer>> answers;
        for (const FoundPhone &phone : found)
            answers.append({ phone, shared->probe(phone) });
        // Posted to the application object and guarded by the pointer: the destructor waits for
        // the thread but not for this queued call, which may run after the object is gone and then
        // does nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, answers] {
                if (self)
                    self->finishRound(generation, answers);
            },
            Qt::QueuedConnection);
    });
}

void Presence::finishRound(quint64 generation, const QList<std::pair<FoundPhone, Answer>> &answers)
{
    // Cleared first, so that the checkNow() at the end can start a round instead of only asking
    // for one.
    m_checking = false;
    ++m_rounds;
    // Answers to an older list are dropped, but the round still counts and is signalled.
    if (generation == m_generation) {
        QList<FoundPhone> answering;
        for (const auto &[phone, answer] : answers) {
            if (answer == Answer::Present) {
                answering.append(phone);
                continue;
            }
            if (answer == Answer::NotPaired) {
                // One line for each UDID over the life of this object, though the phone is asked
                // about again every round.
                if (!m_notPairedLogged.contains(phone.udid)) {
                    m_notPairedLogged.insert(phone.udid);
                    qCInfo(lcNetwork).noquote()
                        << "network phone" << phone.udid << "not listed: the system daemon keeps no pair record of it";
                }
            } else if (m_answering.contains(phone)) {
                qCInfo(lcNetwork).noquote()
                    << "network phone" << phone.udid << "no longer answers at" << phone.address.toString();
            }
        }
        // Replaced only after the loop, which needs the previous round's list to log a phone just
        // when it falls silent.
        m_answering = answering;
        publish();
    }
    Q_EMIT roundFinished();
    if (m_again || generation != m_generation)
        checkNow();
}

void Presence::publish()
{
    // m_present is the list last signalled; comparing with it keeps rounds that change nothing
    // from reaching the front.
    if (m_answering == m_present)
        return;
    m_present = m_answering;
    Q_EMIT presentChanged();
}

} // namespace Qivo::NetworkPhones

#include "moc_Presence.cpp"
