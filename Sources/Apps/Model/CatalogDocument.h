// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace Qivo {

// The app catalogue's documents as values and their reading: the parser of
// outside input that the fuzz harnesses and the sanitized corpus replay
// build without the catalogue's model (AppCatalog, which is one of these
// and adds the loading and the refresh). Any thread.
struct CatalogDocument
{
    struct FolderName
    {
        QString zh;
        QString en;
        bool operator==(const FolderName &) const = default;
    };
    struct Category
    {
        FolderName name;
        QString folder; // key of its home-screen folder
        bool operator==(const Category &) const = default;
    };
    struct Entry
    {
        QString category;
        QString nameZh; // empty when the row has none
        QString nameEn;
        QString flags; // "x": gone from the store; "o": a one-off app
        std::optional<double> rating;
        std::optional<qint64> ratings; // number of ratings
        bool operator==(const Entry &) const = default;
    };
    struct Contents
    {
        QString version; // the document's "published"
        QHash<QString, Entry> entries;
        QHash<QString, Category> categories;
        QHash<QString, FolderName> names; // folders by key
        bool operator==(const Contents &) const = default;
    };
    // "manifest.json" of the endpoint.
    struct Manifest
    {
        struct File
        {
            QString path;
            QString sha256;
            bool operator==(const File &) const = default;
        };
        struct Delta
        {
            QString from;
            QString path;
            QString sha256;
            bool operator==(const Delta &) const = default;
        };
        int schema = 0;
        QString version;
        File full;
        QList<Delta> deltas;
        bool operator==(const Manifest &) const = default;
    };

    static std::optional<Contents> parseCatalog(const QByteArray &document);
    static std::optional<Manifest> decodeManifest(const QByteArray &json);
    // The delta (xz-compressed JSON with "set", "remove", "meta") applied to
    // the base document; none when either is unreadable.
    static std::optional<QByteArray> applyDelta(const QByteArray &deltaBytes, const QByteArray &base);
    // The store genre → folder key table.
    static const QHash<qint64, QString> &genreFolderTable();
    // A file name the manifest may name: letters, digits, ".", "_", "-", and
    // no "..".
    static bool isSafePath(const QString &path);
};

} // namespace Qivo
