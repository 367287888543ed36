// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateSignatureCache.h"

#include "Duplicates/DuplicateDetector.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace Qivo::DuplicateSignatureCache {

namespace {

struct CloseDatabase
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement
{
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

Database open(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    Database owned(db);
    if (rc != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(db, 2000);
    return owned;
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(statement);
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QByteArray encodeQuality(const DuplicateQuality &quality)
{
    QJsonObject object;
    object.insert(QStringLiteral("sharpness"), double(quality.sharpness));
    if (quality.faces)
        object.insert(QStringLiteral("faces"), double(*quality.faces));
    if (quality.aesthetics)
        object.insert(QStringLiteral("aesthetics"), double(*quality.aesthetics));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Sharpness required, the other two optional, every value a number.
std::optional<DuplicateQuality> decodeQuality(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto sharp = object.value(QStringLiteral("sharpness"));
    if (!sharp.isDouble())
        return std::nullopt;
    DuplicateQuality quality;
    quality.sharpness = float(sharp.toDouble());
    for (const auto &[key, field] : { std::pair { QStringLiteral("faces"), &quality.faces },
             std::pair { QStringLiteral("aesthetics"), &quality.aesthetics } }) {
        if (!object.contains(key))
            continue;
        const auto value = object.value(key);
        if (!value.isDouble())
            return std::nullopt;
        *field = float(value.toDouble());
    }
    return quality;
}

qint64 metaValue(sqlite3 *db, const char *name)
{
    Statement statement = prepare(db, "SELECT value FROM meta WHERE name = ?1");
    if (!statement)
        return -1;
    sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC);
    if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER)
        return -1;
    return sqlite3_column_int64(statement.get(), 0);
}

bool isCurrent(sqlite3 *db)
{
    return metaValue(db, "version") == version && metaValue(db, "printRevision") == DuplicateDetector::printRevision
        && metaValue(db, "featureScale") == DuplicateDetector::featureScale;
}

bool createSchema(sqlite3 *db)
{
    return exec(db,
        "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS entries (fingerprint TEXT PRIMARY KEY NOT NULL, print BLOB, "
        "hash INTEGER NOT NULL, text REAL, quality TEXT);");
}

bool writeMeta(sqlite3 *db)
{
    Statement statement = prepare(db, "INSERT OR REPLACE INTO meta (name, value) VALUES (?1, ?2)");
    if (!statement)
        return false;
    const std::pair<const char *, qint64> values[] = { { "version", version },
        { "printRevision", DuplicateDetector::printRevision }, { "featureScale", DuplicateDetector::featureScale } };
    for (const auto &[name, value] : values) {
        sqlite3_reset(statement.get());
        sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(statement.get(), 2, value);
        if (sqlite3_step(statement.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

// A file that cannot be opened as this cache is set aside for a new one.
Database openForWriting(const QString &path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Database db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (db && exec(db.get(), "PRAGMA journal_mode=DELETE") && createSchema(db.get())) {
            if (isCurrent(db.get()) || metaValue(db.get(), "version") == -1)
                return db;
            // Another version, revision or scale: its entries mean nothing now.
            if (exec(db.get(), "DROP TABLE entries; DROP TABLE meta;") && createSchema(db.get()))
                return db;
        }
        db.reset();
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
    }
    return nullptr;
}

} // namespace

QString directory()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base + QStringLiteral("/Qivo/Duplicate Signatures");
}

QString filePath(const QString &key, const QString &directory)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return directory + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".sqlite");
}

Entries load(const QString &key, const QString &directory)
{
    const QString path = filePath(key, directory);
    if (!QFile::exists(path))
        return {};
    Database db = open(path, SQLITE_OPEN_READONLY);
    if (!db || !isCurrent(db.get()))
        return {};
    Statement rows = prepare(db.get(), "SELECT fingerprint, print, hash, text, quality FROM entries");
    if (!rows)
        return {};
    Entries entries;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        sqlite3_stmt *row = rows.get();
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 2) != SQLITE_INTEGER)
            return {};
        DuplicateSignature signature;
        const qint64 stored = sqlite3_column_int64(row, 2);
        std::memcpy(&signature.hash, &stored, sizeof stored);
        switch (sqlite3_column_type(row, 1)) {
        case SQLITE_NULL:
            break;
        case SQLITE_BLOB:
            signature.print
                = QByteArray(static_cast<const char *>(sqlite3_column_blob(row, 1)), sqlite3_column_bytes(row, 1));
            break;
        default:
            return {};
        }
        switch (sqlite3_column_type(row, 3)) {
        case SQLITE_NULL:
            break;
        case SQLITE_FLOAT:
        case SQLITE_INTEGER:
            signature.textConfidence = float(sqlite3_column_double(row, 3));
            break;
        default:
            return {};
        }
        switch (sqlite3_column_type(row, 4)) {
        case SQLITE_NULL:
            break;
        case SQLITE_TEXT: {
            const QByteArray text(
                reinterpret_cast<const char *>(sqlite3_column_text(row, 4)), sqlite3_column_bytes(row, 4));
            signature.quality = decodeQuality(text);
            if (!signature.quality)
                return {};
            break;
        }
        default:
            return {};
        }
        const QString fingerprint = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(row, 0)), sqlite3_column_bytes(row, 0));
        entries.insert(fingerprint, signature);
    }
    if (rc != SQLITE_DONE)
        return {};
    return entries;
}

void save(const Entries &entries, const QString &key, const QString &directory)
{
    QDir().mkpath(directory);
    Database db = openForWriting(filePath(key, directory));
    if (!db)
        return;
    sqlite3 *handle = db.get();
    if (!exec(handle, "BEGIN IMMEDIATE"))
        return;
    const auto rollback = [handle] { exec(handle, "ROLLBACK"); };
    if (!writeMeta(handle) || !exec(handle, "CREATE TEMP TABLE keep (fingerprint TEXT PRIMARY KEY)")) {
        rollback();
        return;
    }
    Statement upsert = prepare(handle,
        "INSERT INTO entries (fingerprint, print, hash, text, quality) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(fingerprint) DO UPDATE SET print = excluded.print, hash = excluded.hash, "
        "text = excluded.text, quality = excluded.quality");
    Statement keep = prepare(handle, "INSERT OR IGNORE INTO keep (fingerprint) VALUES (?1)");
    if (!upsert || !keep) {
        rollback();
        return;
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QByteArray fingerprint = it.key().toUtf8();
        const DuplicateSignature &s = it.value();
        sqlite3_stmt *u = upsert.get();
        sqlite3_reset(u);
        sqlite3_clear_bindings(u);
        sqlite3_bind_text(u, 1, fingerprint.constData(), int(fingerprint.size()), SQLITE_TRANSIENT);
        if (s.print)
            sqlite3_bind_blob(u, 2, s.print->constData(), int(s.print->size()), SQLITE_TRANSIENT);
        qint64 stored = 0;
        std::memcpy(&stored, &s.hash, sizeof stored);
        sqlite3_bind_int64(u, 3, stored);
        if (s.textConfidence)
            sqlite3_bind_double(u, 4, *s.textConfidence);
        QByteArray quality;
        if (s.quality) {
            quality = encodeQuality(*s.quality);
            sqlite3_bind_text(u, 5, quality.constData(), int(quality.size()), SQLITE_TRANSIENT);
        }
        sqlite3_reset(keep.get());
        sqlite3_bind_text(keep.get(), 1, fingerprint.constData(), int(fingerprint.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(u) != SQLITE_DONE || sqlite3_step(keep.get()) != SQLITE_DONE) {
            rollback();
            return;
        }
    }
    if (!exec(handle, "DELETE FROM entries WHERE fingerprint NOT IN (SELECT fingerprint FROM keep)")
        || !exec(handle, "DROP TABLE keep") || !exec(handle, "COMMIT"))
        rollback();
}

} // namespace Qivo::DuplicateSignatureCache
