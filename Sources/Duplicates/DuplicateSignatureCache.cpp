// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateSignatureCache.h"

#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <plist/plist.h>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace Qivo::DuplicateSignatureCache {

namespace {

// ---- the former SQLite file, read only to move its signatures ----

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

// The former form kept the quality as JSON: sharpness required, the other
// two optional, every value a number.
std::optional<DuplicateQuality> decodeLegacyQuality(const QByteArray &bytes)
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

// The entries of a cache file of the former SQLite form; empty when it is
// no current cache of that form.
Entries readLegacy(const QString &path)
{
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
            signature.quality = decodeLegacyQuality(text);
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

// ---- the property-list file ----

// Far above the file of any roll (a signature takes some 2 KB), and low
// enough that a file that is no cache of ours is never read whole.
constexpr qint64 maximumFileBytes = 512LL * 1024 * 1024;

const QString versionKey = QStringLiteral("version");
const QString printRevisionKey = QStringLiteral("printRevision");
const QString featureScaleKey = QStringLiteral("featureScale");
const QString entriesKey = QStringLiteral("entries");

QVariantMap encodeQuality(const DuplicateQuality &quality)
{
    QVariantMap map { { QStringLiteral("sharpness"), double(quality.sharpness) } };
    if (quality.faces)
        map.insert(QStringLiteral("faces"), double(*quality.faces));
    if (quality.aesthetics)
        map.insert(QStringLiteral("aesthetics"), double(*quality.aesthetics));
    return map;
}

QVariantMap encodeSignature(const DuplicateSignature &signature)
{
    // Unsigned, so that hashes of 2^63 and above keep every bit.
    QVariantMap map { { QStringLiteral("hash"), QVariant::fromValue(signature.hash) } };
    if (signature.print)
        map.insert(QStringLiteral("print"), *signature.print);
    if (signature.textConfidence)
        map.insert(QStringLiteral("textConfidence"), double(*signature.textConfidence));
    if (signature.quality)
        map.insert(QStringLiteral("quality"), encodeQuality(*signature.quality));
    return map;
}

bool isReal(const QVariant &value)
{
    return value.typeId() == QMetaType::Double;
}

// A real under `key`, none when it is missing; false when it is of another type.
bool readReal(const QVariantMap &map, const QString &key, std::optional<float> &field)
{
    const auto found = map.constFind(key);
    if (found == map.cend())
        return true;
    if (!isReal(*found))
        return false;
    field = float(found->toDouble());
    return true;
}

std::optional<DuplicateQuality> decodeQuality(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant sharpness = map.value(QStringLiteral("sharpness"));
    if (!isReal(sharpness))
        return std::nullopt;
    DuplicateQuality quality;
    quality.sharpness = float(sharpness.toDouble());
    if (!readReal(map, QStringLiteral("faces"), quality.faces)
        || !readReal(map, QStringLiteral("aesthetics"), quality.aesthetics))
        return std::nullopt;
    return quality;
}

std::optional<quint64> hashValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return quint64(value.toLongLong());
    case QMetaType::ULongLong:
        return value.toULongLong();
    default:
        return std::nullopt;
    }
}

std::optional<DuplicateSignature> decodeSignature(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const std::optional<quint64> hash = hashValue(map.value(QStringLiteral("hash")));
    if (!hash)
        return std::nullopt;
    DuplicateSignature signature;
    signature.hash = *hash;
    if (const auto print = map.constFind(QStringLiteral("print")); print != map.cend()) {
        if (print->typeId() != QMetaType::QByteArray)
            return std::nullopt;
        signature.print = print->toByteArray();
    }
    if (!readReal(map, QStringLiteral("textConfidence"), signature.textConfidence))
        return std::nullopt;
    if (const auto quality = map.constFind(QStringLiteral("quality")); quality != map.cend()) {
        signature.quality = decodeQuality(*quality);
        if (!signature.quality)
            return std::nullopt;
    }
    return signature;
}

bool hasInteger(const QVariantMap &map, const QString &key, qint64 expected)
{
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::LongLong && value.toLongLong() == expected;
}

// The entries of a file's bytes; none when they are not a current cache.
std::optional<Entries> decodeFile(const QByteArray &bytes)
{
    OwnedHandle<plist_t, plist_free> tree(parsePropertyList(bytes));
    if (!tree)
        return std::nullopt;
    const std::optional<QVariant> root = plistToFoundation(tree.get());
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap file = root->toMap();
    const QVariant stored = file.value(entriesKey);
    if (!hasInteger(file, versionKey, version) || !hasInteger(file, printRevisionKey, DuplicateDetector::printRevision)
        || !hasInteger(file, featureScaleKey, DuplicateDetector::featureScale)
        || stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = stored.toMap();
    Entries entries;
    entries.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        std::optional<DuplicateSignature> signature = decodeSignature(it.value());
        if (!signature)
            return std::nullopt;
        entries.insert(it.key(), *std::move(signature));
    }
    return entries;
}

std::optional<QByteArray> encodeFile(const Entries &entries)
{
    QVariantMap stored;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        stored.insert(it.key(), encodeSignature(it.value()));
    const QVariantMap file { { versionKey, qint64(version) },
        { printRevisionKey, qint64(DuplicateDetector::printRevision) },
        { featureScaleKey, qint64(DuplicateDetector::featureScale) }, { entriesKey, stored } };
    OwnedHandle<plist_t, plist_free> tree(foundationToPlist(file));
    if (!tree)
        return std::nullopt;
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree.get(), &bytes, &length);
    if (!bytes)
        return std::nullopt;
    QByteArray encoded(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return encoded;
}

bool write(const QString &path, const QByteArray &bytes)
{
    // Written whole to a temporary file that then takes the old one's place,
    // so a scan that reads at the same moment never sees half a file.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString legacyPath(const QString &key, const QString &directory)
{
    QString path = filePath(key, directory);
    path.chop(int(QStringLiteral(".plist").size()));
    return path + QStringLiteral(".sqlite");
}

void removeLegacy(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}

// A cache of the former SQLite form is read once: its signatures move into
// the property-list file, so the first scan after the change reuses them as
// any other would, and the old file goes, so the two never both stay. One
// that cannot be read is only removed.
void migrateLegacy(const QString &key, const QString &directory)
{
    const QString old = legacyPath(key, directory);
    if (!QFile::exists(old))
        return;
    if (!QFile::exists(filePath(key, directory))) {
        const Entries entries = readLegacy(old);
        if (!entries.isEmpty()) {
            save(entries, key, directory);
            qCInfo(lcDuplicates) << "Moved" << entries.size() << "cached signatures into the new cache file";
        }
    }
    removeLegacy(old);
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
    return directory + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".plist");
}

Entries load(const QString &key, const QString &directory)
{
    migrateLegacy(key, directory);
    QFile file(filePath(key, directory));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes)
        return {};
    const QByteArray bytes = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileBytes)
        return {};
    return decodeFile(bytes).value_or(Entries());
}

void save(const Entries &entries, const QString &key, const QString &directory)
{
    const std::optional<QByteArray> bytes = encodeFile(entries);
    if (!bytes)
        return;
    QDir().mkpath(directory);
    if (write(filePath(key, directory), *bytes))
        removeLegacy(legacyPath(key, directory));
}

} // namespace Qivo::DuplicateSignatureCache
