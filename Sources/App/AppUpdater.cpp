// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppUpdater.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace Qivo {

namespace {

// Starts an update framework only for a usable feed and key, and holds back its relaunch while the
// application is busy. Control begins in start, which stores the busy probe and the controller
// that the later calls rely on. A relaunch question goes through shouldPostponeRelaunch, which
// keeps the callback and schedules waitStep, and waitStep schedules itself again until the probe
// no longer answers true.
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isUsableFeed(const QString &address)
{
    // QUrl lowercases the scheme, so the exact "https" is checked on the text.
    if (!address.startsWith(QLatin1String("https:")))
        return false;
    const QUrl url(address, QUrl::StrictMode);
    // The bare text "https:" passes the prefix test above but has no host, so it is refused here.
    return url.isValid() && !url.host().isEmpty();
}

bool isUsableKey(const QString &base64)
{
    const QByteArray text = base64.toLatin1();
    // Latin-1 conversion replaces characters it cannot hold, so the round trip exposes them. A
    // 32-byte key takes 44 padded characters; the same key without its padding has 43 and is
    // refused.
    if (text.isEmpty() || text.size() % 4 != 0 || QString::fromLatin1(text) != base64)
        return false;
    const QByteArray::FromBase64Result key
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return key && key.decoded.size() == 32;
}

} // namespace

bool isUpdateFeedConfigured(const QVariantMap &info)
{
    const QVariant feed = info.value(updateFeedURLKey);
    const QVariant key = info.value(updatePublicKeyKey);
    return isText(feed) && isUsableFeed(feed.toString()) && isText(key) && isUsableKey(key.toString());
}

QVariantMap builtInApplicationInfo()
{
    return {};
}

AppUpdater::AppUpdater(QVariantMap info, UpdateFramework *framework, QObject *parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_framework(framework)
{
    m_schedule = [this](int milliseconds, std::function<void()> work) {
        QTimer::singleShot(milliseconds, this, std::move(work));
    };
}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::isUpdateFeedConfigured() const
{
    return Qivo::isUpdateFeedConfigured(m_info);
}

void AppUpdater::start(BusyProbe isBusy)
{
    if (m_controller || !m_framework || !isUpdateFeedConfigured())
        return;
    // Stored before the controller starts, so a relaunch question asked during startController
    // already finds the probe.
    m_isBusy = std::move(isBusy);
    m_controller = m_framework->startController(this);
}

void AppUpdater::checkForUpdates()
{
    if (m_controller)
        m_controller->checkForUpdates();
}

bool AppUpdater::shouldPostponeRelaunch(std::function<void()> continueInstall)
{
    const std::optional<bool> busy = m_isBusy ? m_isBusy() : std::nullopt;
    if (!busy || !*busy)
        return false;
    m_deferredInstall = std::move(continueInstall);
    // If a second question raises the number from 1 to 2, the steps still scheduled with 1 return
    // without touching the newer callback.
    const quint64 generation = ++m_waitGeneration;
    QPointer<AppUpdater> self(this);
    m_schedule(0, [self, generation] {
        if (self)
            self->waitStep(generation);
    });
    return true;
}

void AppUpdater::waitStep(quint64 generation)
{
    if (generation != m_waitGeneration)
        return;
    const std::optional<bool> busy = m_isBusy ? m_isBusy() : std::nullopt;
    if (busy && *busy) {
        QPointer<AppUpdater> self(this);
        m_schedule(1000, [self, generation] {
            if (self)
                self->waitStep(generation);
        });
        return;
    }
    // The member is emptied before the call, so a callback that leads to another postponement does
    // not have its new entry wiped.
    const std::function<void()> install = std::exchange(m_deferredInstall, {});
    if (install)
        install();
}

} // namespace Qivo

#include "moc_AppUpdater.cpp"
