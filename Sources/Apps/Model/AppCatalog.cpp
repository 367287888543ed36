// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppCatalog.h"

#include "Apps/Model/AppsLog.h"
#include "Apps/Model/CatalogCodec.h"
#include "Apps/Model/CatalogFetch.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>

#include <memory>

namespace Qivo {

namespace {

// The limit is for the compressed file on disk, 33,554,432 bytes, and is checked before any of it
// is read into memory.
constexpr qint64 maxStoredBytes = 32ll * 1024 * 1024;

std::optional<QByteArray> readDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxStoredBytes)
        return std::nullopt;
    return decompressLZMA(file.readAll());
}

// Versions order by Unicode scalar values, which UTF-16 order does not
// quite follow above the surrogates.
bool versionBefore(const QString &a, const QString &b)
{
    // U+FF5E sorts before U+1F600 here, while UTF-16 would put it after the surrogate 0xD83D. The
    // comparison is textual, not numeric: "10" comes before "9".
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

std::optional<QByteArray> downloadVerified(
    const AppCatalog::Fetch &fetch, const QUrl &baseURL, const QString &path, const QString &digest)
{
    QUrl url = baseURL;
    // The path is joined as plain text, so the base must end in a slash: "/apps/" and "full.xz"
    // give "/apps/full.xz".
    url.setPath(baseURL.path() + path);
    const std::optional<QByteArray> bytes = fetch(url);
    if (!bytes)
        return std::nullopt;
    // The digest covers the bytes as downloaded, before any decompression, and the texts must
    // match exactly, letter case included.
    if (sha256Hex(*bytes) != digest) {
        qCWarning(lcApps).noquote() << "App catalogue file" << path << "does not match its digest";
        return std::nullopt;
    }
    return bytes;
}

bool isChinese(const QLocale &locale)
{
    return locale.language() == QLocale::Chinese;
}

void writeStore(const QString &store, const QByteArray &document)
{
    // Runs on a worker and reports failure only to the log. If compression fails, a store already
    // there is left untouched.
    const std::optional<QByteArray> packed = compressLZMA(document);
    if (!packed)
        return;
    // The store's folder may not exist yet on a first run, so it is made before the write.
    QDir().mkpath(QFileInfo(store).absolutePath());
    QString error;
    if (!writeFileAtomically(store, *packed, &error))
        qCWarning(lcApps).noquote() << "The app catalogue store was not written:" << error;
}

} // namespace

AppCatalog::AppCatalog(
    Fetch fetch, QUrl baseURL, std::optional<QString> store, std::optional<QString> bundled, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_baseURL(std::move(baseURL))
    , m_store(std::move(store))
    , m_bundled(std::move(bundled))
{
}

AppCatalog::~AppCatalog() = default;

QString AppCatalog::hostSettingKey()
{
    return QStringLiteral("appCatalogHost");
}

QUrl AppCatalog::baseURL(const QString &host)
{
    if (host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/apps/"));
    // A host such as "user@example" parses as a valid authority, so user information is refused
    // separately. The empty URL returned then makes fetchUpdate() end before it fetches anything.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    return url;
}

std::optional<QString> AppCatalog::defaultStorePath()
{
    // Worked out once, on the first call; every later call returns the same answer.
    static const std::optional<QString> path = []() -> std::optional<QString> {
        const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (runsUnderTestHarness() || caches.isEmpty())
            return std::nullopt;
        return caches + QStringLiteral("/Qivo/App Catalog.json.xz");
    }();
    return path;
}

QString AppCatalog::bundledPath()
{
    return QStringLiteral(":/qivo/catalog/AppCatalog.json.xz");
}

AppCatalog *AppCatalog::makeStandard(QObject *parent)
{
    const QString host = Settings::standard().stringValue(hostSettingKey()).value_or(QString());
    const auto fetch = [](const QUrl &url) { return fetchCatalogFile(url); };
    const QString bundled = bundledPath();
    // The packaged path is passed on only when the resource exists, so candidates() does not list
    // a copy that was not built in.
    return new AppCatalog(fetch, baseURL(host), defaultStorePath(),
        QFileInfo::exists(bundled) ? std::optional(bundled) : std::nullopt, parent);
}

void AppCatalog::setVersion(const std::optional<QString> &version)
{
    setIfChanged(this, m_version, version, &AppCatalog::versionChanged);
}

void AppCatalog::apply(const Contents &contents)
{
    m_entries = contents.entries;
    m_categories = contents.categories;
    m_folderNames = contents.names;
    // The version goes last because its change signal tells listeners to look again, and by then
    // all three tables must be the new ones. entry() and load() also take a set version to mean
    // that the tables are filled.
    setVersion(contents.version);
}

QList<QString> AppCatalog::candidates() const
{
    // The order matters: readBest() keeps the earlier file when versions are equal, so the store
    // wins over the packaged copy.
    QList<QString> files;
    if (m_store)
        files.append(*m_store);
    if (m_bundled)
        files.append(*m_bundled);
    return files;
}

std::optional<AppCatalog::Contents> AppCatalog::readBest(const QList<QString> &candidates)
{
    std::optional<Contents> best;
    for (const QString &path : candidates) {
        const std::optional<QByteArray> document = readDocument(path);
        // A missing, oversized or undecodable file is passed over, and the next candidate still
        // gets its chance.
        if (!document)
            continue;
        std::optional<Contents> contents = parseCatalog(*document);
        // Only a strictly greater version replaces the current best, which settles a tie in favour
        // of the file read first.
        if (contents && (!best || versionBefore(best->version, contents->version)))
            best = std::move(contents);
    }
    return best;
}

QFuture<void> AppCatalog::load()
{
    if (m_version)
        return QtFuture::makeReadyFuture();
    if (m_loading)
        return *m_loading;
    // The paths are copied out here so that the worker touches no member of this object.
    const QList<QString> files = candidates();
    QFuture<void> loading = thenOn(
        Workers::shortJob([files] { return readBest(files); }), this, [this](const std::optional<Contents> &contents) {
            // Cleared even when nothing could be read, so that a later call tries the files again.
            m_loading.reset();
            // A refresh that set a version meanwhile stands.
            if (contents && !m_version)
                apply(*contents);
        });
    // A read that ended before its continuation was attached has run that
    // continuation here already: kept, its finished future would be handed
    // to every later call, and none would read again.
    if (!loading.isFinished())
        m_loading = loading;
    return loading;
}

QFuture<void> AppCatalog::loadAndRefresh(const QDateTime &now)
{
    // Counts calls, including those that end without fetching anything.
    ++m_refreshesRequested;
    // The promise is shared by the continuations below, which keep it alive until the work ends.
    // If they are all dropped without finishing it, QPromise cancels the future, so a waiter is
    // not left hanging.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    thenOn(load(), this, [this, now, promise] {
        // Tested only after load() has ended, since several callers may have joined the same load:
        // the first sets the flag, and the next ones finish here without waiting for its refresh.
        // A fetch 3,600 seconds ago is too recent, one exactly 86,400 seconds ago is not. The time
        // is kept in memory only, so a new run starts with none.
        if ((m_fetchedAt && m_fetchedAt->secsTo(now) < refreshIntervalSeconds) || m_isRefreshing) {
            promise->finish();
            return;
        }
        m_isRefreshing = true;
        // Copies are taken on this object's thread, because the worker must not read members that
        // may change meanwhile.
        const Fetch fetch = m_fetch;
        const QUrl base = m_baseURL;
        const std::optional<QString> local = m_version;
        const QList<QString> files = candidates();
        onCanceledOn(
            thenOn(Workers::longJob([fetch, base, local, files] { return fetchUpdate(fetch, base, local, files); }),
                this,
                [this, now, promise](const std::optional<Update> &update) {
                    // Set whether or not an update came back, so an attempt that found nothing
                    // also counts towards the interval.
                    m_fetchedAt = now;
                    if (update) {
                        apply(update->contents);
                        if (const std::optional<QString> store = m_store) {
                            const QByteArray document = update->document;
                            // The write is started but not awaited: the new contents are already
                            // in use, and a failed write costs only the stored copy.
                            Workers::shortJob([store, document] { writeStore(*store, document); });
                        }
                    }
                    // Cleared before the promise finishes, so whoever is woken by it no longer
                    // sees a refresh running.
                    m_isRefreshing = false;
                    promise->finish();
                }),
            this, [this] { m_isRefreshing = false; });
    });
    return done;
}

std::optional<AppCatalog::Update> AppCatalog::fetchUpdate(const Fetch &fetch, const QUrl &baseURL,
    const std::optional<QString> &localVersion, const QList<QString> &candidates)
{
    // No endpoint configured is a normal state, so it ends here without a warning.
    if (!fetch || !baseURL.isValid() || baseURL.isEmpty())
        return std::nullopt;
    QUrl manifestURL = baseURL;
    manifestURL.setPath(baseURL.path() + QStringLiteral("manifest.json"));
    const std::optional<QByteArray> manifestBytes = fetch(manifestURL);
    if (!manifestBytes)
        return std::nullopt;
    const std::optional<Manifest> manifest = decodeManifest(*manifestBytes);
    if (!manifest || manifest->schema != 1) {
        qCWarning(lcApps) << "The app catalogue's manifest is unreadable or of another schema";
        return std::nullopt;
    }
    // Versions are compared for equality, not order: any version other than the local one is
    // followed.
    if (localVersion && *localVersion == manifest->version)
        return std::nullopt;

    // A delta applies to the exact document it was made from, but memory holds only the parsed
    // contents. The files are therefore searched for the one whose "published" text is the local
    // version; without it, the full file is fetched.
    std::optional<QByteArray> base;
    if (localVersion) {
        for (const QString &path : candidates) {
            const std::optional<QByteArray> document = readDocument(path);
            if (!document)
                continue;
            const QJsonDocument json = QJsonDocument::fromJson(*document);
            const QJsonValue published = json.object().value(QLatin1String("published"));
            if (json.isObject() && published.isString() && published.toString() == *localVersion) {
                base = document;
                break;
            }
        }
    }
    if (base) {
        for (const Manifest::Delta &delta : manifest->deltas) {
            if (delta.from != *localVersion)
                continue;
            if (const auto bytes = downloadVerified(fetch, baseURL, delta.path, delta.sha256)) {
                if (const auto merged = applyDelta(*bytes, *base)) {
                    std::optional<Contents> contents = parseCatalog(*merged);
                    // The merged document must carry the version the manifest names. If the
                    // download, the merge, the parsing or this check fails, control falls through
                    // to the full file.
                    if (contents && contents->version == manifest->version)
                        return Update { std::move(*contents), *merged };
                }
            }
            // Only the first delta starting from the local version is tried, and deltas are not
            // chained.
            break;
        }
    }
    const std::optional<QByteArray> full = downloadVerified(fetch, baseURL, manifest->full.path, manifest->full.sha256);
    if (!full)
        return std::nullopt;
    // Decompressed only after its digest has matched.
    const std::optional<QByteArray> document = decompressLZMA(*full);
    if (!document)
        return std::nullopt;
    std::optional<Contents> contents = parseCatalog(*document);
    if (!contents || contents->version != manifest->version) {
        qCWarning(lcApps) << "The app catalogue's full file is unreadable or not the version its manifest names";
        return std::nullopt;
    }
    // The document is handed over uncompressed; writeStore() packs it again for the disk.
    return Update { std::move(*contents), *document };
}

std::optional<AppCatalog::Entry> AppCatalog::entry(const QString &bundleId) const
{
    // An unset version means no catalogue, whatever the table holds.
    if (!m_version)
        return std::nullopt;
    const auto found = m_entries.constFind(bundleId);
    if (found == m_entries.cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> AppCatalog::categoryDisplayName(const QString &bundleId, const QLocale &locale) const
{
    const std::optional<Entry> row = entry(bundleId);
    if (!row)
        return std::nullopt;
    const auto category = m_categories.constFind(row->category);
    if (category == m_categories.cend())
        return std::nullopt;
    // The key names a catalogue category, which the catalogue itself defines.
    const QString key = QStringLiteral("catalog.categories.") + row->category;
    // The string table is asked first, and the catalogue's own name is the fallback. Every
    // language other than Chinese falls back to the English one.
    return localizedInLanguage(key, isChinese(locale) ? category->name.zh : category->name.en, locale);
}

QHash<QString, QString> AppCatalog::folderDisplayName(const QList<InstalledApp> &apps, const QLocale &locale) const
{
    const bool chinese = isChinese(locale);
    QHash<QString, QString> result;
    for (const InstalledApp &app : apps) {
        std::optional<QString> folder;
        if (const auto row = m_entries.constFind(app.id); row != m_entries.cend()) {
            if (const auto category = m_categories.constFind(row->category); category != m_categories.cend())
                folder = category->folder;
        }
        // The store genre is used only when the catalogue gave no folder, for example because the
        // app has no row or its category is unknown. A catalogue folder therefore always wins over
        // the genre's.
        if (!folder && app.genreID) {
            if (const auto genre = genreFolderTable().constFind(*app.genreID); genre != genreFolderTable().cend())
                folder = *genre;
        }
        if (!folder)
            continue;
        const auto names = m_folderNames.constFind(*folder);
        // A folder without names is left out of the result. Before a catalogue is loaded there are
        // no folder names at all, so the result is empty even for apps with a known genre.
        if (names == m_folderNames.cend())
            continue;
        const QString key = QStringLiteral("catalog.folders.") + *folder;
        result.insert(app.id, localizedInLanguage(key, chinese ? names->zh : names->en, locale));
    }
    return result;
}

} // namespace Qivo

#include "moc_AppCatalog.cpp"
