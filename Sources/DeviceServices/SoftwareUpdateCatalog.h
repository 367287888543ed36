// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace Qivo {

// One phone system version that the vendor's catalogue offers, and the
// product types ("iPhone15,2") it is offered for.
struct SoftwareRelease
{
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QStringList devices READ deviceList)

public:
    QString version;
    QSet<QString> devices;

    QStringList deviceList() const; // sorted, for a stable order

    bool operator==(const SoftwareRelease &) const = default;
};

// Which phone system versions the vendor currently offers, from its public
// software-version catalogue: fetched at most once a day while the
// application runs, kept in a cache file so that the list is there at the
// next start before the network answers. Lives on the main thread.
//
// A failed fetch or a reply that is no catalogue leaves the list as it was
// and one warning in qivo.services (the host and the reason, never the
// reply's content). TLS certificates are always verified. An unreadable or
// unwritable cache file leaves the list as it was, silently.
class SoftwareUpdateCatalog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<SoftwareRelease> releases READ releases NOTIFY releasesChanged)
    Q_PROPERTY(bool isFetching READ isFetching NOTIFY isFetchingChanged)

public:
    using Release = SoftwareRelease;
    // The catalogue's bytes, or none when it could not be had. The future may
    // finish on any thread.
    using Fetch = std::function<QFuture<std::optional<QByteArray>>()>;

    static constexpr qint64 freshMilliseconds = 86400 * 1000;
    static constexpr qint64 maxCatalogBytes = 32 * 1024 * 1024;

    // The vendor's catalogue host.
    static QString defaultHost();

    // Reads the cache file when `store` is set; see loadStore().
    SoftwareUpdateCatalog(Fetch fetch, std::optional<QString> store, QObject *parent = nullptr);
    // The real catalogue from the host `host` names, asked at each fetch so
    // that a changed setting applies at once; cached at defaultStorePath().
    // An empty host turns the lookup off: no request and no warning, the
    // cached list stays.
    explicit SoftwareUpdateCatalog(std::function<QString()> host, QObject *parent = nullptr);

    QList<Release> releases() const { return m_releases; }
    void setReleases(const QList<Release> &releases); // an equal list changes nothing
    std::optional<QDateTime> fetchedAt() const { return m_fetchedAt; }
    bool isFetching() const { return m_isFetching; }

    // Fetches unless the last successful fetch is less than a day before
    // `now` (one later than now counts as fresh) or a fetch runs. A good
    // catalogue replaces the list and is written to the cache file. The
    // future finishes when all of that is done; nobody needs to wait for it.
    QFuture<void> refreshIfStale(const QDateTime &now);

    // The newer versions offered for the product type: of the releases that
    // name it exactly and are newer than `installedVersion`, the newest of
    // each major version, ascending.
    static QStringList availableVersions(
        const QList<Release> &releases, const QString &productType, const QString &installedVersion);

    // The catalogue's JSON: PublicAssetSets.iOS, each element with a text
    // ProductVersion and a text array SupportedDevices; other elements are
    // skipped. None when the document does not have that shape.
    static std::optional<QList<Release>> parseReleases(const QByteArray &json);

    // The cache file: a JSON array of {"version", "devices"}. Decoding is all
    // or nothing.
    static QByteArray encodeReleases(const QList<Release> &releases);
    static std::optional<QList<Release>> decodeReleases(const QByteArray &json);

    // "Qivo/Software Updates.json" in the caches folder; none under the test
    // harness or without a caches folder. defaultStorePath() decides once per
    // process, from XCTestConfigurationFilePath and the user's caches folder.
    static std::optional<QString> storePath(bool underTestHarness, const QString &cachesFolder);
    static std::optional<QString> defaultStorePath();

    // https://<host>/v2/pmv; an empty URL when the host is not usable.
    static QUrl endpoint(const QString &host);

    // One GET of `url` with a fresh network manager (nothing kept between
    // fetches): the body of a 200 reply, none on an invalid URL, a transport
    // or TLS error, another status, no progress for 15 s, more than 30 s in
    // all, or a body over `maxBytes`; each of those leaves one warning. Must
    // be called on a thread with an event loop; the request itself never
    // blocks it.
    static QFuture<std::optional<QByteArray>> fetchCatalog(const QUrl &url, qint64 maxBytes = maxCatalogBytes);

Q_SIGNALS:
    void releasesChanged();
    void isFetchingChanged();

private:
    void loadStore();
    void setFetching(bool fetching);

    Fetch m_fetch;
    std::optional<QString> m_store;
    QList<Release> m_releases;
    std::optional<QDateTime> m_fetchedAt;
    bool m_isFetching = false;
};

} // namespace Qivo
