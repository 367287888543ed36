// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/CatalogFetch.h"

#include "Apps/Model/AppsLog.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Qivo {

namespace {

// Fetches one document with a blocking GET and yields either the complete body or nothing plus one
// logged reason. A byte cap and a deadline for the whole request act while the local event loop
// runs; each sets its flag and then aborts the reply, which ends the loop. Afterwards the flags
// are read before the network error, because an abort also shows up as an error and would
// otherwise hide the real cause.
void warnFailed(const QUrl &url, const QString &reason)
{
    qCWarning(lcApps).noquote() << "App catalogue fetch from" << url.host() << "failed:" << reason;
}

} // namespace

std::optional<QByteArray> fetchCatalogFile(const QUrl &url, const CatalogFetchLimits &limits)
{
    if (!url.isValid() || url.host().isEmpty()) {
        warnFailed(url, QStringLiteral("no usable URL"));
        return std::nullopt;
    }
    QNetworkAccessManager manager;
    manager.setCookieJar(nullptr);
    QNetworkRequest request(url);
    request.setTransferTimeout(limits.transferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = manager.get(request);

    // Both flags are shared rather than plain locals because the callable given to armDeadline may
    // be kept and called after this function has returned; they are atomic because that call may
    // come from another thread.
    auto overLimit = std::make_shared<std::atomic_bool>(false);
    auto expired = std::make_shared<std::atomic_bool>(false);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, overLimit, &limits](qint64 got, qint64 total) {
            // An unknown length arrives as a total of -1 and passes, leaving the received count to
            // decide. A declared length over the limit ends the request before the body is
            // transferred.
            if (got > limits.maxBytes || total > limits.maxBytes) {
                *overLimit = true;
                reply->abort();
            }
        });
    // The abort hops onto this thread; once the reply is gone it does nothing.
    const QPointer<QNetworkReply> guarded(reply);
    const auto expire = [guarded, expired] {
        *expired = true;
        if (!guarded)
            return;
        QMetaObject::invokeMethod(
            guarded.data(),
            [guarded] {
                if (guarded)
                    guarded->abort();
            },
            Qt::QueuedConnection);
    };
    QTimer deadline;
    if (limits.armDeadline) {
        limits.armDeadline(expire);
    } else {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, reply, expire);
        deadline.start(limits.wholeRequestMs);
    }
    // A reply that has already finished will not emit finished() again, so entering the loop then
    // would block forever.
    if (!reply->isFinished())
        loop.exec();

    std::optional<QByteArray> body;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*overLimit) {
        warnFailed(url, QStringLiteral("the reply is larger than %1 bytes").arg(limits.maxBytes));
    } else if (*expired && reply->error() != QNetworkReply::NoError) {
        // A deadline that fires after the reply completed sets the flag but causes no error, and
        // the body is still used.
        warnFailed(url, QStringLiteral("no complete reply in time"));
    } else if (reply->error() != QNetworkReply::NoError) {
        warnFailed(url, QStringLiteral("%1 (network error %2)").arg(reply->errorString()).arg(int(reply->error())));
    } else if (status != 200) {
        warnFailed(url, QStringLiteral("HTTP status %1").arg(status));
    } else {
        QByteArray bytes = reply->readAll();
        // The limit is measured again on the bytes really read, so it does not rest on progress
        // signals alone.
        if (bytes.size() > limits.maxBytes)
            warnFailed(url, QStringLiteral("the reply is larger than %1 bytes").arg(limits.maxBytes));
        else
            body = std::move(bytes);
    }
    // The loop has returned, so no slot of the reply is running. Deleting it also clears
    // `guarded`, and a late expire call finds nothing to abort.
    delete reply;
    return body;
}

} // namespace Qivo
