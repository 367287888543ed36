// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "App/AppState.h"
#include "Apps/Model/AppsViewModel.h"
#include "Platform/Settings/Settings.h"

#include "ViewHarness.h"
#include "ViewItems.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QQuickItem;
class QQuickWindow;

namespace QivoTest {

// Shows the window `view` is drawn in, so synthesised pointer and key events
// reach it; null when the view was not drawn.
QQuickWindow *shownWindow(QObject *view);
// Renders the view at the window's usual size; the PNG is also written as
// `name`.png where QIVO_RENDER_DIR points, so a person can look at it.
QImage renderWindow(ViewHarness &harness, QObject *view, const char *name);
// The root view made in `harness`, its motion off (cards show as they end
// up), with the sheet `kind` opened; null when the view did not load.
QObject *openRootSheet(ViewHarness &harness, Qivo::RootSheets::Kind kind);
// Lets the worker pools' jobs end and the views take in their answers.
void settleViews();

// A key of the process-wide settings store put back as it was when this
// goes: the store outlives every test of the binary, so a value a test sets
// (or has the product record) would otherwise meet the cases after it.
class StoredSetting
{
public:
    explicit StoredSetting(const QString &key)
        : m_key(key)
        , m_held(Qivo::Settings::standard().contains(key))
        , m_before(m_held ? Qivo::Settings::standard().value(key) : QVariant())
    {
    }
    StoredSetting(const QString &key, const QVariant &value)
        : StoredSetting(key)
    {
        Qivo::Settings::standard().setValue(key, value);
    }
    ~StoredSetting()
    {
        if (m_held)
            Qivo::Settings::standard().setValue(m_key, m_before);
        else
            Qivo::Settings::standard().remove(m_key);
    }
    StoredSetting(const StoredSetting &) = delete;
    StoredSetting &operator=(const StoredSetting &) = delete;

private:
    QString m_key;
    bool m_held;
    QVariant m_before;
};

// A coordinator whose state and phones the test sets, that records what the
// shell asked of it and answers its commands as told.
class FakeCoordinator final : public Qivo::DeviceCoordinatorPort
{
public:
    Qivo::DeviceState deviceState = Qivo::DeviceStates::Disconnected {};
    QList<Qivo::PhoneSummary> listed;
    std::optional<QString> switching;
    QUuid runtime = QUuid::createUuid();
    QUuid connection = QUuid::createUuid();
    int refreshes = 0;
    DeviceChangeHandler handler;
    int pollingStarts = 0;
    int runtimeStops = 0;
    QStringList commands; // "wifi <udid> <on>", "rename <udid> <name>", "power <udid> <shutDown>"
    // What every command answers: done, or the failure given here.
    Qivo::CommandResult commandAnswer = std::monostate {};

    Qivo::DeviceState state() const override { return deviceState; }
    QList<Qivo::PhoneSummary> phones() const override { return listed; }
    std::optional<QString> switchingTo() const override { return switching; }
    QUuid runtimeID() const override { return runtime; }
    QUuid connectionID() const override { return connection; }
    QFuture<void> refreshNow() override
    {
        ++refreshes;
        return QtFuture::makeReadyFuture();
    }
    void setDeviceChangeHandler(DeviceChangeHandler h) override { handler = std::move(h); }
    void switchToPhone(const QString &udid) override { switching = udid; }
    void startPolling() override { ++pollingStarts; }
    void stopRuntime() override
    {
        ++runtimeStops;
        runtime = QUuid::createUuid();
    }
    Qivo::CommandResult setWifiSync(const QString &udid, bool enabled) override
    {
        commands << QStringLiteral("wifi %1 %2").arg(udid).arg(enabled);
        return commandAnswer;
    }
    Qivo::CommandResult renameDevice(const QString &udid, const QString &name) override
    {
        commands << QStringLiteral("rename %1 %2").arg(udid, name);
        return commandAnswer;
    }
    Qivo::CommandResult restartOrShutDown(bool shutDown, const QString &udid) override
    {
        commands << QStringLiteral("power %1 %2").arg(udid).arg(shutDown);
        return commandAnswer;
    }

    // The phone `udid` becomes the connected one (by cable unless told).
    void connect(const QString &udid, bool wireless = false)
    {
        Qivo::ConnectedDevice device;
        device.info.udid = udid;
        device.info.name = QStringLiteral("Phone ") + udid;
        device.isWireless = wireless;
        deviceState = Qivo::DeviceStates::Connected { device };
        Q_EMIT stateChanged();
    }
    void setConnected(const Qivo::ConnectedDevice &device)
    {
        deviceState = Qivo::DeviceStates::Connected { device };
        Q_EMIT stateChanged();
    }
    // The same phone on a new connection (a replug), as the real
    // coordinator reports it.
    void reconnect()
    {
        connection = QUuid::createUuid();
        Q_EMIT connectionIDChanged();
        Q_EMIT stateChanged();
    }
    void disconnect()
    {
        deviceState = Qivo::DeviceStates::Disconnected {};
        Q_EMIT stateChanged();
    }
    // What the real coordinator does when the current phone changes.
    void reportChange(const std::optional<QString> &udid)
    {
        if (handler)
            handler(udid);
    }
};

// Runs commands only when the test says so, so it can look at the state
// while a command is under way.
struct HeldWorker
{
    struct Pending
    {
        std::function<Qivo::CommandResult()> command;
        std::shared_ptr<QPromise<Qivo::CommandResult>> promise;
    };
    std::shared_ptr<QList<Pending>> pending = std::make_shared<QList<Pending>>();

    Qivo::AppState::WorkerRunner runner() const
    {
        return [queue = pending](std::function<Qivo::CommandResult()> command) {
            auto promise = std::make_shared<QPromise<Qivo::CommandResult>>();
            promise->start();
            queue->append({ std::move(command), promise });
            return promise->future();
        };
    }
    // Runs the oldest held command and delivers its answer to the main thread.
    void finishNext()
    {
        Pending next = pending->takeFirst();
        next.promise->addResult(next.command());
        next.promise->finish();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// The test environment of the state: under the test harness, a fixed clock,
// commands run in place unless a runner is given, a fresh catalogue with no
// network and no cache file.
Qivo::AppState::Environment testEnvironment(Qivo::AppState::WorkerRunner runner = {});

struct StateUnderTest
{
    FakeCoordinator *coordinator; // owned by the state
    std::unique_ptr<Qivo::AppState> state;
};
// `apps` (owned by the state), or an apps model whose phone never answers.
StateUnderTest makeState(
    Qivo::AppState::Environment environment = testEnvironment(), Qivo::AppsViewModel *apps = nullptr);

// The ways a phone keeps a page from its answer, each with the sentence of
// its cause a page shows under its own.
struct PhoneFault
{
    const char *name;
    Qivo::DeviceError::Kind kind;
    const char16_t *cause;
};
inline const PhoneFault phoneFaults[] = {
    { "locked", Qivo::DeviceError::Kind::Locked, u"device.error.locked" },
    { "unplugged", Qivo::DeviceError::Kind::NoDevice, u"device.error.noDevice" },
    { "refused", Qivo::DeviceError::Kind::ServiceUnavailable, u"device.error.serviceUnavailable" },
    { "no answer", Qivo::DeviceError::Kind::Timeout, u"device.error.timeout" },
};

} // namespace QivoTest
