// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/CatalogDocument.h"
#include "Apps/Model/InstalledApp.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace Qivo {

// The app catalogue: for each bundle identifier a row of facts (category,
// Chinese and English names, flags, rating), the categories and the
// home-screen folders they belong to. Loaded from the store file in the
// caches folder or the copy packaged with the application, and kept current
// from the catalogue endpoint (a manifest naming a full file and delta files,
// every file verified by SHA-256). Nothing reaches the user on failure: the
// catalogue stays as it was and one warning goes to "qivo.apps".
//
// Lives on the main thread; files, network, digests, decompression and
// parsing run on workers, and so does the atomic write of the store.
class AppCatalog : public QObject, public CatalogDocument
{
    Q_OBJECT
    Q_PROPERTY(QString version READ versionText NOTIFY versionChanged)

public:
    // A refresh's result: the parsed catalogue and the document it came from,
    // which is what the store keeps.
    struct Update
    {
        Contents contents;
        QByteArray document;
    };

    // Downloads one file; none on any failure. Blocking: called on a worker.
    using Fetch = std::function<std::optional<QByteArray>(const QUrl &url)>;

    static constexpr qint64 refreshIntervalSeconds = 86400;

    // `baseURL` is the endpoint's folder ("https://<host>/apps/"); an empty
    // URL fetches nothing. Store and packaged copy may each be none.
    AppCatalog(Fetch fetch, QUrl baseURL, std::optional<QString> store, std::optional<QString> bundled,
        QObject *parent = nullptr);
    ~AppCatalog() override;

    // The settings key of the endpoint's host; empty (the default) means no
    // endpoint. "https://<host>/apps/", or an empty URL for a host that is no
    // plain host name.
    static QString hostSettingKey();
    static QUrl baseURL(const QString &host);
    // "Qivo/App Catalog.json.xz" in the caches folder; none under the test
    // harness or without a caches folder.
    static std::optional<QString> defaultStorePath();
    // The packaged copy, compiled into the application.
    static QString bundledPath();
    // The real catalogue: the endpoint from the settings, the store and the
    // packaged copy.
    static AppCatalog *makeStandard(QObject *parent);

    std::optional<QString> version() const { return m_version; }
    QString versionText() const { return m_version.value_or(QString()); }
    void setVersion(const std::optional<QString> &version);
    const QHash<QString, Entry> &entries() const { return m_entries; }
    const QHash<QString, FolderName> &folderNames() const { return m_folderNames; }
    const QHash<QString, Category> &categories() const { return m_categories; }
    std::optional<QDateTime> fetchedAt() const { return m_fetchedAt; }
    bool isRefreshing() const { return m_isRefreshing; }
    // How often loadAndRefresh() was called in this run.
    int refreshesRequested() const { return m_refreshesRequested; }

    // Makes sure a catalogue is loaded from the store or the packaged copy,
    // the one with the greater version (the store on a tie). Returns at
    // once when a version is set; concurrent calls join one load.
    QFuture<void> load();
    // load(), then a refresh from the endpoint unless one ran in the last
    // day of this run or runs now. The future ends once the update (if any)
    // is applied; the store is written after that, off the main thread.
    QFuture<void> loadAndRefresh(const QDateTime &now);

    // ---- lookups (main thread) ----
    // None while no catalogue is loaded.
    std::optional<Entry> entry(const QString &bundleId) const;
    // The category's name in the language of the locale (Chinese for "zh",
    // English otherwise): the string table's "catalog.categories.<key>", else
    // the catalogue's own name.
    std::optional<QString> categoryDisplayName(const QString &bundleId, const QLocale &locale) const;
    // Folder display names by bundle identifier, from the app's catalogue
    // category or else its store genre; apps with neither are left out.
    QHash<QString, QString> folderDisplayName(const QList<InstalledApp> &apps, const QLocale &locale) const;

    // ---- phone-free steps (any thread) ----
    // (The documents' parsing is CatalogDocument's.)
    // Reads the candidates (store first) and keeps the one with the greatest
    // version.
    static std::optional<Contents> readBest(const QList<QString> &candidates);
    // What a refresh finds at the endpoint for the local version; none when
    // nothing newer can be had.
    static std::optional<Update> fetchUpdate(const Fetch &fetch, const QUrl &baseURL,
        const std::optional<QString> &localVersion, const QList<QString> &candidates);

Q_SIGNALS:
    void versionChanged();

private:
    void apply(const Contents &contents);
    QList<QString> candidates() const;

    Fetch m_fetch;
    QUrl m_baseURL;
    std::optional<QString> m_store;
    std::optional<QString> m_bundled;
    std::optional<QString> m_version;
    QHash<QString, Entry> m_entries;
    QHash<QString, FolderName> m_folderNames;
    QHash<QString, Category> m_categories;
    std::optional<QDateTime> m_fetchedAt;
    std::optional<QFuture<void>> m_loading;
    bool m_isRefreshing = false;
    int m_refreshesRequested = 0;
};

} // namespace Qivo
