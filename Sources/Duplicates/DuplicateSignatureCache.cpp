// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateSignatureCache.h"

#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Duplicates/DuplicateDetector.h"
#include "Duplicates/DuplicateLog.h"
#include "Platform/Plist/PlistCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <plist/plist.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// ---- the property-list files ----

// Entries a file holds: every field of a signature takes 16 nodes, so a part
// of 25,000 stays far inside the property-list gate's million nodes and,
// written as XML (about 1 KB an entry), inside its 64 MiB.
constexpr qsizetype entriesPerPart = 25'000;
// Parts of one cache: 1.6 million entries, far above the largest roll, and
// a bound on what a damaged first file can make the reader open.
constexpr qint64 maximumParts = 64;
// What the gate reads at most; a larger file is not read at all.
constexpr qint64 maximumFileBytes = QIVO_PLIST_MAX_BYTES;

const QString versionKey = QStringLiteral("version");
const QString printRevisionKey = QStringLiteral("printRevision");
const QString featureScaleKey = QStringLiteral("featureScale");
const QString entriesKey = QStringLiteral("entries");
const QString partsKey = QStringLiteral("parts");
const QString generationKey = QStringLiteral("generation");
const QString partKey = QStringLiteral("part");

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

std::optional<qint64> integerAt(plist_t dictionary, const QString &key)
{
    plist_t item = plist_dict_get_item(dictionary, key.toUtf8().constData());
    if (!item)
        return std::nullopt;
    const std::optional<QVariant> value = plistToFoundation(item);
    if (!value || value->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value->toLongLong();
}

std::optional<QString> textAt(plist_t dictionary, const QString &key)
{
    plist_t item = plist_dict_get_item(dictionary, key.toUtf8().constData());
    return item ? plistText(item) : std::nullopt;
}

// What one file of a cache holds besides its entries.
struct PartHeader
{
    qint64 parts = 1; // in the first file: how many files the cache has
    QString generation; // the save that wrote the files, when there are several
    qint64 part = 0; // in a later file: which one it is
};

// Adds the entries of a file's bytes to `entries`; its header in `header`.
// False when the bytes are not a current cache file.
bool decodeFile(const QByteArray &bytes, PartHeader &header, Entries &entries)
{
    OwnedHandle<plist_t, plist_free> tree(parsePropertyList(bytes));
    if (!tree || plist_get_node_type(tree.get()) != PLIST_DICT)
        return false;
    plist_t file = tree.get();
    if (integerAt(file, versionKey) != version || integerAt(file, printRevisionKey) != DuplicateDetector::printRevision
        || integerAt(file, featureScaleKey) != DuplicateDetector::featureScale)
        return false;
    header.parts = integerAt(file, partsKey).value_or(1);
    header.generation = textAt(file, generationKey).value_or(QString());
    header.part = integerAt(file, partKey).value_or(0);
    plist_t stored = plist_dict_get_item(file, entriesKey.toUtf8().constData());
    if (!stored || plist_get_node_type(stored) != PLIST_DICT)
        return false;
    // Walked entry by entry: the whole dictionary as one map would be held
    // twice at once.
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(stored, &iterator);
    if (!iterator)
        return false;
    const auto freeIterator = qScopeGuard([iterator] { std::free(iterator); });
    entries.reserve(entries.size() + qsizetype(plist_dict_get_size(stored)));
    const char *key = nullptr;
    uint64_t keyLength = 0;
    plist_t value = nullptr;
    while (qivo_plist_dict_next(stored, iterator, &key, &keyLength, &value)) {
        const std::optional<QVariant> entry = plistToFoundation(value);
        std::optional<DuplicateSignature> signature = entry ? decodeSignature(*entry) : std::nullopt;
        if (!signature)
            return false;
        entries.insert(QString::fromUtf8(key, qsizetype(keyLength)), *std::move(signature));
    }
    return true;
}

// One file's bytes: the header's keys and these entries, as XML that the
// gate reads back (the checked writer); none, with the cause in *why, when
// it would not. An entry that makes no property list (a fingerprint holding
// U+0000) is left out: the next scan computes it again.
std::optional<QByteArray> encodeFile(
    const QList<Entries::const_iterator> &entries, const PartHeader &header, bool first, PlistFault *why)
{
    OwnedHandle<plist_t, plist_free> file(plist_new_dict());
    plist_dict_set_item(file.get(), "version", plist_new_uint(uint64_t(version)));
    plist_dict_set_item(file.get(), "printRevision", plist_new_uint(uint64_t(DuplicateDetector::printRevision)));
    plist_dict_set_item(file.get(), "featureScale", plist_new_uint(uint64_t(DuplicateDetector::featureScale)));
    if (first && header.parts > 1)
        plist_dict_set_item(file.get(), "parts", plist_new_uint(uint64_t(header.parts)));
    if (header.parts > 1)
        plist_dict_set_item(file.get(), "generation", plist_new_string(header.generation.toUtf8().constData()));
    if (!first)
        plist_dict_set_item(file.get(), "part", plist_new_uint(uint64_t(header.part)));
    plist_t stored = plist_new_dict();
    plist_dict_set_item(file.get(), "entries", stored);
    for (const Entries::const_iterator &entry : entries) {
        const QByteArray key = entry.key().toUtf8();
        if (key.contains('\0'))
            continue;
        if (plist_t signature = foundationToPlist(encodeSignature(entry.value())))
            plist_dict_set_item(stored, key.constData(), signature);
    }
    return plistXml(file.get(), why);
}

bool write(const QString &path, const QByteArray &bytes)
{
    // Written whole to a temporary file that then takes the old one's place,
    // so a scan that reads at the same moment never sees half a file.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The file of part `part` (1, 2, …) of the save `generation`; part 0 is the
// key's own file.
QString partPath(const QString &key, const QString &directory, const QString &generation, qint64 part)
{
    QString path = filePath(key, directory);
    path.chop(int(QStringLiteral(".plist").size()));
    return path + u'.' + generation + u'.' + QString::number(part) + QStringLiteral(".plist");
}

// Removes the part files of the key's cache whose save `remove` picks.
void removeParts(const QString &key, const QString &directory, const std::function<bool(QStringView)> &remove)
{
    const QString own = QFileInfo(filePath(key, directory)).completeBaseName();
    const QDir folder(directory);
    const QStringList names = folder.entryList({ own + QStringLiteral(".*.plist") }, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QStringView generation = QStringView(name).mid(own.size() + 1).split(u'.').front();
        if (remove(generation))
            QFile::remove(folder.filePath(name));
    }
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes)
        return std::nullopt;
    QByteArray bytes = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileBytes)
        return std::nullopt;
    return bytes;
}

// Whether a generation is one save() makes: hexadecimal digits only, so it
// can name a file.
bool isGeneration(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9a-f]{16}$"));
    return digits.match(text).hasMatch();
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
        if (!entries.isEmpty() && save(entries, key, directory))
            qCInfo(lcDuplicates) << "Moved" << entries.size() << "cached signatures into the new cache file";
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
    const std::optional<QByteArray> bytes = readFile(filePath(key, directory));
    if (!bytes)
        return {};
    Entries entries;
    PartHeader first;
    if (!decodeFile(*bytes, first, entries) || first.part != 0 || first.parts < 1 || first.parts > maximumParts
        || (first.parts > 1 && !isGeneration(first.generation)))
        return {};
    // Every part of the same save, or nothing: parts of two saves would mix
    // signatures of items that changed in between.
    for (qint64 part = 1; part < first.parts; ++part) {
        const std::optional<QByteArray> partBytes = readFile(partPath(key, directory, first.generation, part));
        PartHeader header;
        if (!partBytes || !decodeFile(*partBytes, header, entries) || header.generation != first.generation
            || header.part != part) {
            qCWarning(lcDuplicates) << "The signature cache misses part" << part << "of" << first.parts
                                    << "and is read as empty";
            return {};
        }
    }
    return entries;
}

bool save(const Entries &entries, const QString &key, const QString &directory)
{
    QList<Entries::const_iterator> all;
    all.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        all.append(it);
    PartHeader header;
    header.parts = std::max<qint64>(1, (all.size() + entriesPerPart - 1) / entriesPerPart);
    if (header.parts > maximumParts) {
        qCWarning(lcDuplicates) << "Signature cache not saved:" << entries.size() << "entries are more than it holds";
        return false;
    }
    header.generation = QString::number(QRandomGenerator::global()->generate64() | (quint64(1) << 63), 16);
    QDir().mkpath(directory);
    // The later parts first, under names of this save alone; the first file,
    // which names them, takes the old one's place last, so a reader finds
    // either the old cache whole or the new one.
    for (qint64 part = header.parts - 1; part >= 0; --part) {
        header.part = part;
        const auto from = all.cbegin() + part * entriesPerPart;
        const QList<Entries::const_iterator> slice(from, from + std::min<qsizetype>(entriesPerPart, all.cend() - from));
        PlistFault fault = PlistFault::None;
        const std::optional<QByteArray> bytes = encodeFile(slice, header, part == 0, &fault);
        const QString path = part == 0 ? filePath(key, directory) : partPath(key, directory, header.generation, part);
        if (!bytes || !write(path, *bytes)) {
            qCWarning(lcDuplicates).noquote()
                << "Signature cache not saved:"
                << (!bytes ? (fault == PlistFault::None ? QStringLiteral("no property list") : describe(fault))
                           : QStringLiteral("the file cannot be written"));
            // The parts of this save go; the old cache stays as it was.
            removeParts(key, directory, [&header](QStringView generation) { return generation == header.generation; });
            return false;
        }
    }
    removeParts(key, directory,
        [&header](QStringView generation) { return header.parts == 1 || generation != header.generation; });
    removeLegacy(legacyPath(key, directory));
    return true;
}

} // namespace Qivo::DuplicateSignatureCache
