// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppUsage.h"

#include "DeviceServices/SQLiteFile.h"
#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sqlite3.h>

namespace Qivo::AppUsage {

namespace {

// Counts how often apps were brought to the front on a device, from the record folders under a
// given base directory. `readUsage` lists one folder per device, narrows them with the peers table
// of the sync database, and has `countOpens` read each remaining folder. There `parseSegmentFile`
// cuts a file into payloads, `parseRecord` decodes each into an event, and the events are put in
// time order before counting. Finally the folder that best fits the known bundle identifiers is
// chosen. Damaged files and records are skipped rather than reported.
const QString streamsPath = QStringLiteral("streams/restricted/App.InFocus/remote");

// The folder's entry names, or the errno of the failed listing.
std::variant<QStringList, int> listNames(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno;
    QStringList names;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    // `readdir` promises no order. Sorting makes the choice between equally good folders in
    // `readUsage` the same on each run.
    names.sort();
    return names;
}

qint32 readInt32(const char *at)
{
    return qFromLittleEndian<qint32>(at);
}

// Seconds since the start of 2001 in UTC, the scale on which event times are compared: midnight
// one day later gives 86400.0.
double referenceSeconds(const QDateTime &now)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(now)) / 1000.0;
}

qint64 totalOpens(const QHash<QString, qint64> &counts)
{
    qint64 total = 0;
    for (qint64 count : counts)
        total += count;
    return total;
}

// Reads an unsigned varint at `at`; false when it runs past the end or past ten bytes.
bool readVarint(const QByteArray &bytes, qsizetype &at, quint64 &value)
{
    value = 0;
    for (int i = 0; i < 10; ++i) {
        if (at >= bytes.size())
            return false;
        const auto byte = quint8(bytes.at(at++));
        // Each byte carries seven bits, lowest group first, and its top bit says that more follow.
        // The bytes AC 02 give 44 + (2 << 7) = 300.
        value |= quint64(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

// Keeps a refused listing apart from the other failures, such as a missing folder, which count as
// having no records.
Reading listingFailure(int error)
{
    if (error == EACCES || error == EPERM)
        return NoAccess {};
    return NoRecords {};
}

Reading readUsage(
    const std::optional<QString> &model, const QSet<QString> &bundleIDs, const QDateTime &now, const QString &biome)
{
    const QString streams = QDir(biome).filePath(streamsPath);
    const auto listed = listNames(streams);
    if (const int *error = std::get_if<int>(&listed))
        return listingFailure(*error);
    QStringList names = std::get<QStringList>(listed);

    const QHash<QString, QString> peers = lookupDevicePeers(QDir(biome).filePath(QStringLiteral("sync/sync.db")));
    // Folders the database does not list are dropped, but only if it gave any peers. An unreadable
    // or empty database leaves all folders in the running.
    if (!peers.isEmpty())
        names.erase(std::remove_if(names.begin(), names.end(), [&](const QString &n) { return !peers.contains(n); }),
            names.end());
    QStringList candidates = names;
    bool matched = false;
    if (model && !peers.isEmpty()) {
        QStringList matches;
        for (const QString &name : names) {
            if (peers.value(name) == *model)
                matches.append(name);
        }
        // If no folder has the wanted model, the search goes on over all of them and `matched`
        // stays false, which keeps the stricter test at the end in force.
        if (!matches.isEmpty()) {
            candidates = matches;
            matched = true;
        }
    }
    const double cutOff = referenceSeconds(now) - windowSeconds;
    QList<QHash<QString, qint64>> results;
    for (const QString &name : candidates) {
        QHash<QString, qint64> counts = countOpens(QDir(streams).filePath(name), cutOff);
        if (!counts.isEmpty())
            results.append(std::move(counts));
    }
    if (results.isEmpty())
        return NoRecords {};
    const QHash<QString, qint64> *best = &results.first();
    for (const QHash<QString, qint64> &result : results) {
        const qsizetype known = knownAppCount(result, bundleIDs);
        const qsizetype bestKnown = knownAppCount(*best, bundleIDs);
        // More known apps win, then more opens in total. Both tests are strict, so on a full tie
        // the earlier folder name stays.
        if (known > bestKnown || (known == bestKnown && totalOpens(result) > totalOpens(*best)))
            best = &result;
    }
    // A single result of the right model is accepted as it is, even with only one known app.
    // Several devices of that model cannot be told apart this way and go through the test below.
    if (matched && results.size() == 1)
        return Opens { results.first() };
    // Without a clear match by model, at least three of the caller's apps must appear before the
    // folder is taken for the right device.
    if (knownAppCount(*best, bundleIDs) < 3)
        return NoRecords {};
    return Opens { *best };
}

QHash<QString, QString> lookupDevicePeers(const QString &syncDatabase)
{
    QHash<QString, QString> peers;
    if (!QFileInfo::exists(syncDatabase))
        return peers;
    auto file = SQLiteFile::open(syncDatabase, true);
    if (!file)
        return peers;
    SQLiteFile &db = **file;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(
            db.db(), "SELECT device_identifier, model FROM DevicePeer WHERE platform = ?", -1, &statement, nullptr)
        != SQLITE_OK) {
        db.markReadError(QStringLiteral("sqlite3_prepare_v2"));
        // Finalizing a null statement does nothing, so this holds even though the prepare failed.
        // The other exits finalize as well, before `file` is destroyed.
        sqlite3_finalize(statement);
        return peers;
    }
    if (sqlite3_bind_text(statement, 1, "2", -1, SQLITE_TRANSIENT) != SQLITE_OK) {
        db.markReadError(QStringLiteral("sqlite3_bind_text"));
        sqlite3_finalize(statement);
        return peers;
    }
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        // A failed step marks the error and ends the loop, but the peers read up to then are still
        // returned.
        if (step != SQLITE_ROW) {
            db.markReadError();
            break;
        }
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
            continue;
        const auto text = [statement](int column) {
            // The text is fetched before its length: `sqlite3_column_text` may convert the value,
            // and the byte count then fits the converted text. A null model becomes an empty
            // string.
            const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(statement, column)) : QString();
        };
        peers.insert(text(0), text(1));
    }
    sqlite3_finalize(statement);
    return peers;
}

QHash<QString, qint64> countOpens(const QString &deviceFolder, double cutOff)
{
    QList<Event> events;
    QDir folder(deviceFolder);
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        // Symbolic links are left out, so just the files lying in the folder itself are read.
        if (!info.isFile() || info.isSymLink())
            continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Mapped where the system allows; read otherwise.
        QByteArray bytes;
        // The array only points into the mapping, which lasts as long as `file`. The events
        // outlive it because each holds its identifier as a decoded string of its own.
        if (uchar *mapped = file.map(0, file.size()))
            bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size());
        else
            bytes = file.readAll();
        for (const QByteArray &payload : parseSegmentFile(bytes)) {
            if (std::optional<Event> event = parseRecord(QByteArray(payload.constData(), payload.size())))
                events.append(std::move(*event));
        }
    }
    return countOpens(std::move(events), cutOff);
}

// An open is a change of the app in front. Repeated front events of the same app count once until
// it leaves or another app takes over.
QHash<QString, qint64> countOpens(QList<Event> events, double cutOff)
{
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    QHash<QString, qint64> counts;
    std::optional<QString> current;
    for (const Event &event : events) {
        if (event.toFront) {
            // Events before the cut-off are not counted but still set `current`. With a cut-off of
            // 100, an app in front at 90 and reported again at 110 adds nothing.
            if (event.bundleID != current && event.at >= cutOff)
                ++counts[event.bundleID];
            current = event.bundleID;
        } else if (event.bundleID == current) {
            current.reset();
        }
    }
    return counts;
}

// The layout read here is a 32-byte header, the records, and a table of 16-byte entries at the end
// of the file. A table entry gives a record's end, counted from behind the header, and its state.
QList<QByteArray> parseSegmentFile(const QByteArray &bytes)
{
    QList<QByteArray> payloads;
    if (bytes.size() < 32 || !bytes.startsWith("SEGB"))
        return payloads;
    const qint64 count = readInt32(bytes.constData() + 4);
    if (count < 1)
        return payloads;
    // Computed in 64 bits, so a huge count gives a start below 32 and is rejected instead of
    // wrapping round.
    const qint64 tableStart = qint64(bytes.size()) - 16 * count;
    if (tableStart < 32)
        return payloads;
    struct Entry
    {
        qint64 end;
        qint32 state;
    };
    QList<Entry> entries;
    for (qint64 i = 0; i < count; ++i) {
        const char *at = bytes.constData() + tableStart + 16 * i;
        const qint32 state = readInt32(at + 4);
        if (state == 1 || state == 3)
            entries.append(Entry { readInt32(at), state });
    }
    // Records give no start of their own: each begins where the one before ended, so the entries
    // must be walked by end. At equal ends state 1 comes first and is the one used.
    std::sort(entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.end != b.end ? a.end < b.end : a.state < b.state; });
    qint64 position = 32;
    std::optional<qint64> previousEnd;
    for (const Entry &entry : entries) {
        if (entry.end == previousEnd)
            continue;
        const qint64 end = 32 + entry.end;
        // A record has at least its 8 leading bytes and must end before the table. One that does
        // not fit is skipped without moving `position`.
        if (end - position < 8 || end > tableStart)
            continue;
        // State 3 yields no payload, yet its space must be stepped over to find the next record.
        if (entry.state == 1)
            payloads.append(bytes.mid(position + 8, end - position - 8));
        // Records start on multiples of 4. An entry end of 21 gives `end` 53 and a payload of 13
        // bytes from offset 40; the next record starts at 56.
        position = (end + 3) / 4 * 4;
        previousEnd = entry.end;
    }
    return payloads;
}

// Reads the protobuf wire format without a schema. Needed are field 6 as bytes, the identifier,
// and field 4 as a double, the time; field 3 says whether the app came to the front.
std::optional<Event> parseRecord(const QByteArray &payload)
{
    struct Field
    {
        int wireType = 0;
        quint64 integer = 0;
        double real = 0;
        QByteArray bytes;
    };
    QHash<quint64, Field> fields;
    qsizetype at = 0;
    while (at < payload.size()) {
        quint64 key = 0;
        if (!readVarint(payload, at, key))
            return std::nullopt;
        Field field;
        // The low three bits are the wire type and the rest the field number: a key of 50 means
        // type 2 and field 6.
        field.wireType = int(key & 7);
        switch (field.wireType) {
        case 0:
            if (!readVarint(payload, at, field.integer))
                return std::nullopt;
            break;
        case 1: {
            if (payload.size() - at < 8)
                return std::nullopt;
            const quint64 bits = qFromLittleEndian<quint64>(payload.constData() + at);
            std::memcpy(&field.real, &bits, sizeof bits);
            at += 8;
            break;
        }
        case 2: {
            quint64 length = 0;
            // Compared with the bytes left before the cast, so an oversized length cannot turn
            // negative or reach past the end.
            if (!readVarint(payload, at, length) || length > quint64(payload.size() - at))
                return std::nullopt;
            field.bytes = payload.mid(at, qsizetype(length));
            at += qsizetype(length);
            break;
        }
        case 5:
            if (payload.size() - at < 4) {
                // A cut-off four-byte field ends the reading but keeps the fields before it, while
                // the other kinds reject the whole record.
                at = payload.size();
                continue;
            }
            at += 4;
            break;
        default:
            return std::nullopt;
        }
        // A repeated field replaces the earlier one, so the last value counts.
        fields.insert(key >> 3, field);
    }
    const auto id = fields.constFind(6);
    const auto time = fields.constFind(4);
    if (id == fields.cend() || id->wireType != 2 || time == fields.cend() || time->wireType != 1)
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString bundleID = decoder.decode(id->bytes);
    if (decoder.hasError() || bundleID.isEmpty())
        return std::nullopt;
    const auto front = fields.constFind(3);
    // A missing field 3 reads as false, which makes the event one of leaving the front.
    const bool toFront = front != fields.cend() && front->wireType == 0 && front->integer != 0;
    return Event { bundleID, time->real, toFront };
}

qsizetype knownAppCount(const QHash<QString, qint64> &counts, const QSet<QString> &bundleIDs)
{
    qsizetype known = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        known += bundleIDs.contains(it.key()) ? 1 : 0;
    return known;
}

} // namespace Qivo::AppUsage
