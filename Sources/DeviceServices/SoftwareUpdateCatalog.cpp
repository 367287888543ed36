// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/SoftwareUpdateCatalog.h"

#include "DeviceServices/ServicesLog.h"
#include "DeviceServices/VersionNumber.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/OnContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace Qivo {

namespace {

// Fetches the vendor's software catalogue over HTTPS, reduces it to versions with their supported
// devices, and keeps that list in memory and in a cache file. Construction loads the cache;
// refreshIfStale() later runs the injected fetch, parses and stores the reply on a worker, and
// applies the list back on the object's thread. Failure travels as an empty optional from
// fetchCatalog() through parsing to the last step, which then leaves list and fetch time alone.
// The fetching flag keeps two fetches from overlapping, so both the finished and the cancelled
// path clear it.
constexpr int transferTimeoutMs = 15 * 1000;
// The transfer timeout starts anew with progress, so a reply that trickles in could outlast it;
// this limit caps the request as a whole.
constexpr int wholeRequestTimeoutMs = 30 * 1000;

// All or nothing: ["a", 1] gives none, while an empty array gives an empty list, so callers can
// tell "no devices" from a malformed value.
std::optional<QStringList> textArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        texts.append(item.toString());
    }
    return texts;
}

QSet<QString> toSet(const QStringList &texts)
{
    return QSet<QString>(texts.cbegin(), texts.cend());
}

// One line per failed fetch: the host and why, never what the reply held.
void warnFetchFailed(const QUrl &url, const QString &reason)
{
    qCWarning(lcServices).noquote() << "Software catalogue fetch from" << url.host() << "failed:" << reason;
}

// Qt's text for a transfer error; for a TLS failure it names the
// certificate problem (an issuer missing from the trust store, say).
QString transferFailure(QNetworkReply *reply, bool overLimit, bool pastDeadline, qint64 maxBytes)
{
    // Tested before the reply's own error because fetchCatalog() also passes true for a reply that
    // finished without one, where errorString() would explain nothing.
    if (overLimit)
        return QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes);
    if (pastDeadline)
        return QStringLiteral("no complete reply within %1 s").arg(wholeRequestTimeoutMs / 1000);
    return QStringLiteral("%1 (network error %2)").arg(reply->errorString()).arg(int(reply->error()));
}

// Runs on a worker thread, so it works on its arguments alone. The folder is made first because it
// may not exist before the first write.
void writeStore(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    Qivo::writeFileAtomically(path, bytes);
}

} // namespace

QStringList SoftwareRelease::deviceList() const
{
    QStringList list(devices.cbegin(), devices.cend());
    // QSet iterates in hash order, which can differ between runs; sorting keeps the encoded cache
    // file the same for equal releases.
    list.sort();
    return list;
}

QString SoftwareUpdateCatalog::defaultHost()
{
    return QStringLiteral("gdmf.apple.com");
}

// The cache is read before anyone can connect to releasesChanged, so an owner has to ask
// releases() for the initial list.
SoftwareUpdateCatalog::SoftwareUpdateCatalog(Fetch fetch, std::optional<QString> store, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_store(std::move(store))
{
    loadStore();
}

SoftwareUpdateCatalog::SoftwareUpdateCatalog(std::function<QString()> host, QObject *parent)
    : SoftwareUpdateCatalog(
        [host = std::move(host)] {
            // An empty host setting turns the lookup off: nothing is asked
            // of the network, and that is no failure to warn of.
            const QString chosen = host().trimmed();
            // The empty result takes the same path as a failed fetch: the list stays and the fetch
            // time is not set, so a later refresh asks for the host again.
            if (chosen.isEmpty()) {
                qCDebug(lcServices) << "Software catalogue lookup off: the catalogue host setting is empty";
                return QtFuture::makeReadyFuture(std::optional<QByteArray>());
            }
            return fetchCatalog(endpoint(chosen));
        },
        defaultStorePath(), parent)
{
}

// Leaves m_fetchedAt unset even when the file is good: a cached list bridges the time until the
// first refresh but does not count as fresh, so that refresh still fetches.
void SoftwareUpdateCatalog::loadStore()
{
    if (!m_store)
        return;
    QFile file(*m_store);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxCatalogBytes)
        return;
    if (std::optional<QList<Release>> stored = decodeReleases(file.readAll()))
        setReleases(*stored);
}

void SoftwareUpdateCatalog::setReleases(const QList<Release> &releases)
{
    // The comparison is sensitive to order: the same releases in another sequence count as a
    // change and are announced.
    if (releases == m_releases)
        return;
    m_releases = releases;
    Q_EMIT releasesChanged();
}

// Safe to repeat with the same value, which emits nothing. The flag changes before the signal, so
// a slot that reads isFetching() sees the new state.
void SoftwareUpdateCatalog::setFetching(bool fetching)
{
    if (fetching == m_isFetching)
        return;
    m_isFetching = fetching;
    Q_EMIT isFetchingChanged();
}

QFuture<void> SoftwareUpdateCatalog::refreshIfStale(const QDateTime &now)
{
    // With a fetch 23 hours ago the difference is 82,800,000 ms, below 86,400,000, so nothing is
    // fetched; at exactly 24 hours it is. A clock set back gives a negative difference, which also
    // passes as fresh.
    if (m_fetchedAt && m_fetchedAt->msecsTo(now) < freshMilliseconds)
        return QtFuture::makeReadyFuture();
    if (m_isFetching || !m_fetch)
        return QtFuture::makeReadyFuture();
    // Set before m_fetch() is called, so a slot that answers the signal with another refresh is
    // turned away by the check above.
    setFetching(true);

    // Copied for the worker's lambda, which must not touch this object from another thread.
    const std::optional<QString> store = m_store;
    // Parsing and the cache write run on a worker; the list is applied back
    // on this object's thread.
    return onCanceledOn(
        thenOn(m_fetch().then(QtFuture::Launch::Async,
                   [store](const std::optional<QByteArray> &bytes) -> std::optional<QList<Release>> {
                       // No warning here: fetchCatalog() has already logged the reason, and a
                       // lookup that is turned off is no failure.
                       if (!bytes)
                           return std::nullopt;
                       std::optional<QList<Release>> releases = parseReleases(*bytes);
                       if (!releases)
                           qCWarning(lcServices)
                               << "The software catalogue's reply is not a catalogue; the list stays as it was";
                       if (releases && store)
                           writeStore(*store, encodeReleases(*releases));
                       return releases;
                   }),
            this,
            [this, now](const std::optional<QList<Release>> &releases) {
                // The time recorded is the caller's `now` from the start of the refresh. Without a
                // list it stays as it was, so the next refresh tries again instead of waiting a
                // day.
                if (releases) {
                    setReleases(*releases);
                    m_fetchedAt = now;
                }
                setFetching(false);
            }),
        this, [this] { setFetching(false); });
}

QStringList SoftwareUpdateCatalog::availableVersions(
    const QList<Release> &releases, const QString &productType, const QString &installedVersion)
{
    const VersionNumber installed(installedVersion);
    QMap<qint64, VersionNumber> newestPerMajor;
    for (const Release &release : releases) {
        if (!release.devices.contains(productType))
            continue;
        const VersionNumber version(release.version);
        if (!(installed < version))
            continue;
        // A version without any parts falls under major 0 instead of reading past the end of the
        // list.
        const qint64 major = version.parts.value(0, 0);
        const auto kept = newestPerMajor.constFind(major);
        if (kept == newestPerMajor.cend() || *kept < version)
            newestPerMajor.insert(major, version);
    }
    QList<VersionNumber> kept = newestPerMajor.values();
    std::stable_sort(kept.begin(), kept.end());
    QStringList texts;
    for (const VersionNumber &version : kept)
        texts.append(version.text);
    return texts;
}

// Strict about the outer shape and lenient about elements: a wrong container gives none, whereas a
// well-formed array with no usable element gives an empty list, which counts as a successful
// parse.
std::optional<QList<SoftwareUpdateCatalog::Release>> SoftwareUpdateCatalog::parseReleases(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue assetSets = document.object().value(QLatin1String("PublicAssetSets"));
    if (!assetSets.isObject())
        return std::nullopt;
    const QJsonValue phoneSets = assetSets.toObject().value(QLatin1String("iOS"));
    if (!phoneSets.isArray())
        return std::nullopt;

    QList<Release> releases;
    for (const QJsonValue &element : phoneSets.toArray()) {
        // A non-object becomes an empty object here, so its missing version makes the check below
        // skip it.
        const QJsonObject object = element.toObject();
        const QJsonValue version = object.value(QLatin1String("ProductVersion"));
        const std::optional<QStringList> devices = textArray(object.value(QLatin1String("SupportedDevices")));
        if (!version.isString() || !devices)
            continue;
        releases.append(Release { version.toString(), toSet(*devices) });
    }
    return releases;
}

QByteArray SoftwareUpdateCatalog::encodeReleases(const QList<Release> &releases)
{
    QJsonArray array;
    for (const Release &release : releases) {
        QJsonObject object;
        object.insert(QLatin1String("version"), release.version);
        object.insert(QLatin1String("devices"), QJsonArray::fromStringList(release.deviceList()));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<SoftwareUpdateCatalog::Release>> SoftwareUpdateCatalog::decodeReleases(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Release> releases;
    for (const QJsonValue &element : document.array()) {
        // Unlike parseReleases(), one misfit rejects the whole file, so a damaged cache cannot
        // load as a shortened list.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const QJsonValue version = object.value(QLatin1String("version"));
        const std::optional<QStringList> devices = textArray(object.value(QLatin1String("devices")));
        if (!version.isString() || !devices)
            return std::nullopt;
        releases.append(Release { version.toString(), toSet(*devices) });
    }
    return releases;
}

// Takes both facts as arguments, so the choice can be tried without the real environment. None
// switches off reading in loadStore() and writing in refreshIfStale() alike.
std::optional<QString> SoftwareUpdateCatalog::storePath(bool underTestHarness, const QString &cachesFolder)
{
    if (underTestHarness || cachesFolder.isEmpty())
        return std::nullopt;
    return cachesFolder + QLatin1String("/Qivo/Software Updates.json");
}

std::optional<QString> SoftwareUpdateCatalog::defaultStorePath()
{
    static const std::optional<QString> path = storePath(
        Qivo::runsUnderTestHarness(), QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    return path;
}

QUrl SoftwareUpdateCatalog::endpoint(const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // An authority may carry a port, so "localhost:8443" works as a setting. Strict mode makes
    // malformed text an invalid URL instead of having Qt repair it.
    url.setAuthority(host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/v2/pmv"));
    // An empty authority can still leave a valid URL, hence the separate host check. User
    // information is refused, so "name@host" yields the empty URL that fetchCatalog() reports.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    return url;
}

QFuture<std::optional<QByteArray>> SoftwareUpdateCatalog::fetchCatalog(const QUrl &url, qint64 maxBytes)
{
    // Shared with the finished handler, which keeps it alive after this function returns. A
    // QPromise destroyed unfinished cancels its future, and refreshIfStale() clears the fetching
    // flag in that case too.
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    promise->start();
    QFuture<std::optional<QByteArray>> future = promise->future();
    if (!url.isValid()) {
        qCWarning(lcServices) << "Software catalogue fetch not tried: the catalogue host setting is not a usable host";
        promise->addResult(std::nullopt);
        promise->finish();
        return future;
    }

    // Has no parent, so the finished handler must release it. The reply is the manager's child and
    // the timer the reply's, so all three go together.
    auto *manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = manager->get(request);

    // Why the reply was aborted, when it was: abort() alone reports a
    // cancelled operation.
    struct Abort
    {
        bool overLimit = false;
        bool pastDeadline = false;
    };
    auto abort = std::make_shared<Abort>();

    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, abort] {
        // Set before abort(), since abort() makes the reply emit finished(), whose handler reads
        // the flag.
        abort->pastDeadline = true;
        reply->abort();
    });
    deadline->start(wholeRequestTimeoutMs);

    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, abort](qint64 received, qint64 total) {
            // `total` is -1 while the size is unknown, and then the received count decides. A
            // declared size over the limit stops the transfer at the first progress signal, before
            // the whole body has arrived.
            if (received > maxBytes || total > maxBytes) {
                abort->overLimit = true;
                reply->abort();
            }
        });
    QObject::connect(reply, &QNetworkReply::finished, manager, [promise, reply, manager, maxBytes, abort, url] {
        std::optional<QByteArray> body;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            warnFetchFailed(url, transferFailure(reply, abort->overLimit, abort->pastDeadline, maxBytes));
        } else if (status != 200) {
            warnFetchFailed(url, QStringLiteral("HTTP status %1").arg(status));
        } else {
            QByteArray bytes = reply->readAll();
            // Measures the body actually read, whatever the progress signals said; a body of
            // exactly maxBytes is accepted.
            if (bytes.size() <= maxBytes)
                body = std::move(bytes);
            else
                warnFetchFailed(url, transferFailure(reply, true, false, maxBytes));
        }
        // Reached on success and failure alike, so a waiting caller gets a result either way; the
        // result must be added before finish().
        promise->addResult(body);
        promise->finish();
        // Deferred because this handler runs inside a signal of the manager's own child; deleting
        // at once would destroy the reply while it is still emitting.
        manager->deleteLater();
    });
    return future;
}

} // namespace Qivo

#include "moc_SoftwareUpdateCatalog.cpp"
