// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class AppUpdater;

// What the application needs of an update framework: a controller that checks
// for updates on its own schedule (and on request) and that asks the updater,
// before it relaunches into a new version, whether to wait.
class UpdateController
{
public:
    virtual ~UpdateController() = default;
    // A check the user asked for; the framework shows its own interface.
    virtual void checkForUpdates() = 0;
};

class UpdateFramework
{
public:
    virtual ~UpdateFramework() = default;
    // Starts the framework now, with `updater` answering its relaunch question.
    virtual std::unique_ptr<UpdateController> startController(AppUpdater *updater) = 0;
};

// The entries of the application's information that name the update feed (an
// https URL with a host) and the public key its updates are signed with
// (standard Base64 of exactly 32 bytes).
inline const QString updateFeedURLKey = QStringLiteral("QivoUpdateFeedURL");
inline const QString updatePublicKeyKey = QStringLiteral("QivoUpdatePublicKey");

// Whether `info` holds a usable feed and key; anything else (missing entries,
// other types, a plain-http feed, a key of another length) answers false.
bool isUpdateFeedConfigured(const QVariantMap &info);

// The application's own information. This build carries no update feed and no
// framework, so the updater never starts and the settings hide its row.
QVariantMap builtInApplicationInfo();

// The thin layer around the update framework: starts it only with a usable
// feed, forwards the user's check, and postpones the relaunch into a new
// version while the application is busy, looking again once a second.
// Main thread only.
class AppUpdater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state holds the one updater.")
    Q_PROPERTY(bool isUpdateFeedConfigured READ isUpdateFeedConfigured CONSTANT)

public:
    // Whether the application is busy; none when the application state is gone.
    using BusyProbe = std::function<std::optional<bool>()>;
    // Runs `work` after `milliseconds` on the main thread; injected by tests.
    using Scheduler = std::function<void(int milliseconds, std::function<void()> work)>;

    // `framework` may be none (as in this build); it must outlive the updater.
    explicit AppUpdater(
        QVariantMap info = builtInApplicationInfo(), UpdateFramework *framework = nullptr, QObject *parent = nullptr);
    ~AppUpdater() override;

    bool isUpdateFeedConfigured() const;
    // Starts the framework once, and only with a usable feed and a framework.
    void start(BusyProbe isBusy);
    UpdateController *controller() const { return m_controller.get(); }
    // The settings' check: asks the controller, or does nothing without one.
    Q_INVOKABLE void checkForUpdates();

    // The framework's question before it relaunches into a new version.
    // Answers false (go ahead now) when the state is gone or idle; otherwise
    // keeps `continueInstall` (replacing an earlier one), restarts the wait
    // and answers true. The callback is invoked once, when the application is
    // idle again or its state is gone, and never when the updater goes first.
    bool shouldPostponeRelaunch(std::function<void()> continueInstall);
    bool hasPendingRelaunch() const { return bool(m_deferredInstall); }

    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

private:
    void waitStep(quint64 generation);

    QVariantMap m_info;
    UpdateFramework *m_framework;
    std::unique_ptr<UpdateController> m_controller;
    BusyProbe m_isBusy;
    std::function<void()> m_deferredInstall;
    quint64 m_waitGeneration = 0; // a new wait cancels the steps of an older one
    Scheduler m_schedule;
};

} // namespace Qivo
