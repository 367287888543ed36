// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupManifest.h"

#include "Plist.h"

#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>

namespace VirtualPhone {

namespace {

// Turns a list of backup entries into the bytes of an SQLite manifest and back. encodeManifestDb()
// has archivedFile() pack each entry's metadata into a keyed archive, inserts the rows into a
// database in a temporary folder and reads that file back. decodeManifestDb() goes the other way
// with decodeArchivedFile() and sorts what it finds. A caller can pass a ManifestRecords holding
// the previous entries, records and database, and rows that did not change are then not archived
// again.
struct DatabaseClose
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct StatementFinalize
{
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

Database open(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    const int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    // SQLite can hand out a handle even when opening fails, so it is owned before the result is
    // looked at and gets closed either way.
    Database owned(db);
    return result == SQLITE_OK ? std::move(owned) : nullptr;
}

bool exec(sqlite3 *db, const char *sql)
{
    // The text may hold several statements; SQLite runs them in turn and stops at the first that
    // fails.
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

void bindText(sqlite3_stmt *statement, int column, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is gone when
    // this returns. Parameters count from 1 here, while columnText() counts columns from 0.
    sqlite3_bind_text(statement, column, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    // The byte count is asked for after the text, so that it describes the UTF-8 form. A NULL
    // column gives a null string.
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

void set(plist_t dict, const char *key, plist_t value)
{
    // The dictionary takes over the value, so callers must not free a node they passed in.
    plist_dict_set_item(dict, key, value);
}

plist_t classDescription(const char *name, std::initializer_list<const char *> classes)
{
    plist_t description = plist_new_dict();
    set(description, "$classname", plist_new_string(name));
    // The list runs from the class itself up to its root, for example MBFile, then NSObject.
    plist_t list = plist_new_array();
    for (const char *c : classes)
        plist_array_append_item(list, plist_new_string(c));
    set(description, "$classes", list);
    return description;
}

// The object an archive's UID points at; null for anything else.
plist_t resolve(plist_t objects, plist_t reference)
{
    // A missing reference is accepted, so callers can pass on a dictionary lookup without testing
    // it first.
    if (!reference || plist_get_node_type(reference) != PLIST_UID)
        return nullptr;
    uint64_t index = 0;
    plist_get_uid_val(reference, &index);
    // The bound is checked on the 64-bit index before it is narrowed. The node still belongs to
    // the array and must not be freed.
    return index < plist_array_get_size(objects) ? plist_array_get_item(objects, uint32_t(index)) : nullptr;
}

std::optional<qint64> integer(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    // A missing key and one of another type look the same to the caller, which then picks its own
    // default.
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return qint64(value);
}

// The rows' inode numbers count from here in their order.
constexpr quint64 firstInode = 1000001;

// Whether both make the same row at the same place: the same columns, and
// archivedFile the same record.
bool sameRow(const BackupEntry &a, const BackupEntry &b, bool withKeys)
{
    // Has to cover whatever archivedFile() reads from an entry; a field added there but not here
    // would let an outdated record be reused. The encryption key counts only with keys, since the
    // record leaves it out otherwise.
    return a.fileId == b.fileId && a.domain == b.domain && a.flags == b.flags && a.relativePath == b.relativePath
        && a.size == b.size && a.modified == b.modified && a.birth == b.birth && a.mode == b.mode
        && a.protectionClass == b.protectionClass && a.digest == b.digest
        && (!withKeys || a.encryptionKey == b.encryptionKey);
}

} // namespace

QByteArray archivedFile(const BackupEntry &entry, quint64 inode, bool withKey)
{
    const bool key = withKey && !entry.encryptionKey.isEmpty();
    // References are positions in this array, so the order of the appends below is fixed: 0
    // "$null", 1 the file, 2 its path, 3 the MBFile class, 4 the key data, 5 the class of that
    // data.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    // A birth time of 0 is written as the modification time, so Birth holds 0 only when both are
    // 0.
    plist_t file = plist_new_dict();
    set(file, "$class", plist_new_uid(3));
    set(file, "RelativePath", plist_new_uid(2));
    set(file, "Size", plist_new_uint(uint64_t(entry.size)));
    set(file, "LastModified", plist_new_uint(uint64_t(entry.modified)));
    set(file, "Birth", plist_new_uint(uint64_t(entry.birth ? entry.birth : entry.modified)));
    set(file, "LastStatusChange", plist_new_uint(uint64_t(entry.modified)));
    set(file, "Mode", plist_new_uint(entry.mode));
    set(file, "InodeNumber", plist_new_uint(inode));
    set(file, "UserID", plist_new_uint(501));
    set(file, "GroupID", plist_new_uint(501));
    set(file, "ProtectionClass", plist_new_uint(uint64_t(entry.protectionClass)));
    set(file, "Flags", plist_new_uint(0));
    // Objects 4 and 5 are appended only under the same condition, so this reference cannot point
    // past the end of the array.
    if (key)
        set(file, "EncryptionKey", plist_new_uid(4));
    // Stored directly in the file's dictionary, not as an object of its own like the key.
    // decodeArchivedFile() does not read it back.
    if (!entry.digest.isEmpty())
        set(file, "Digest", plist_new_data(entry.digest.constData(), uint64_t(entry.digest.size())));
    plist_array_append_item(objects, file);
    plist_array_append_item(objects, plist_new_string(entry.relativePath.toUtf8().constData()));
    plist_array_append_item(objects, classDescription("MBFile", { "MBFile", "NSObject" }));
    if (key) {
        plist_t data = plist_new_dict();
        set(data, "NS.data", plist_new_data(entry.encryptionKey.constData(), uint64_t(entry.encryptionKey.size())));
        set(data, "$class", plist_new_uid(5));
        plist_array_append_item(objects, data);
        plist_array_append_item(objects, classDescription("NSMutableData", { "NSMutableData", "NSData", "NSObject" }));
    }
    plist_t archive = plist_new_dict();
    set(archive, "$version", plist_new_uint(100000));
    set(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    // The entry point: root names object 1, and decoding starts from there.
    plist_t top = plist_new_dict();
    set(top, "root", plist_new_uid(1));
    set(archive, "$top", top);
    set(archive, "$objects", objects);
    return Plist(archive).toBinary();
}

bool decodeArchivedFile(const QByteArray &blob, BackupEntry &entry)
{
    // The nodes fetched below belong to this tree, so it must outlive their use.
    const Plist archive = Plist::parse(blob);
    if (!archive || plist_get_node_type(archive.get()) != PLIST_DICT)
        return false;
    plist_t objects = plist_dict_get_item(archive.get(), "$objects");
    plist_t top = plist_dict_get_item(archive.get(), "$top");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        return false;
    plist_t file = resolve(objects, plist_dict_get_item(top, "root"));
    if (!file || plist_get_node_type(file) != PLIST_DICT)
        return false;
    plist_t description = resolve(objects, plist_dict_get_item(file, "$class"));
    plist_t name = description && plist_get_node_type(description) == PLIST_DICT
        ? plist_dict_get_item(description, "$classname")
        : nullptr;
    // Up to here the entry is untouched, so a false result leaves it as the caller passed it.
    if (!name || plistToVariant(name).toString() != QLatin1String("MBFile"))
        return false;
    entry.size = integer(file, "Size").value_or(0);
    entry.modified = integer(file, "LastModified").value_or(0);
    // Falls back to the modification time, so that one has to be read first.
    entry.birth = integer(file, "Birth").value_or(entry.modified);
    entry.mode = quint32(integer(file, "Mode").value_or(0));
    entry.protectionClass = int(integer(file, "ProtectionClass").value_or(0));
    // Cleared first, so that a record without a key does not leave an earlier one in the entry.
    entry.encryptionKey.clear();
    // The key is two steps away: the reference leads to a dictionary, and its NS.data holds the
    // bytes. A break on the way leaves the key empty.
    plist_t key = resolve(objects, plist_dict_get_item(file, "EncryptionKey"));
    plist_t data = key && plist_get_node_type(key) == PLIST_DICT ? plist_dict_get_item(key, "NS.data") : nullptr;
    if (data && plist_get_node_type(data) == PLIST_DATA)
        entry.encryptionKey = plistToVariant(data).toByteArray();
    return true;
}

QByteArray encodeManifestDb(const QList<BackupEntry> &entries, bool withKeys, ManifestRecords *kept)
{
    // The records of rows whose values did not move; the rest archived anew.
    // A row's inode number is its place, so a row that moved is archived anew too.
    const bool reuse = kept && kept->withKeys == withKeys && kept->records.size() == kept->entries.size();
    // Runs parallel to the entries: record i belongs to entry i, here and later in the kept copy.
    QList<QByteArray> records;
    records.reserve(entries.size());
    qsizetype reused = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const BackupEntry &entry = entries[i];
        // The kept list may be shorter, hence the bound. If only the second of three rows changed,
        // records 0 and 2 are reused and record 1 is archived with inode 1000002.
        if (reuse && i < kept->entries.size() && sameRow(entry, kept->entries[i], withKeys)) {
            records.append(kept->records[i]);
            ++reused;
        } else {
            records.append(archivedFile(entry, firstInode + quint64(i), withKeys));
        }
    }
    // Every row as it was: the same rows inserted alike make the same file,
    // as a phone keeps its database when nothing changed.
    if (reuse && reused == entries.size() && entries.size() == kept->entries.size() && !kept->database.isEmpty())
        return kept->database;

    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path = folder.filePath(QStringLiteral("Manifest.db"));
    {
        // Declared before the statement, so it is destroyed after it: SQLite will not close a
        // connection that still has statements. The block's end closes both before the file is
        // read back.
        const Database db = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // A negative cache size counts KiB, so -262144 allows 256 MiB. The final BEGIN opens the
        // one transaction that all inserts share until the commit.
        if (!db
            || !exec(db.get(),
                // The whole database stays in memory until the commit writes
                // it once: the default cache spilled a 14 MB manifest page by page.
                "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
                "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER,"
                " file BLOB);"
                "CREATE INDEX FilesDomainIdx ON Files(domain);"
                "CREATE INDEX FilesRelativePathIdx ON Files(relativePath);"
                "CREATE INDEX FilesFlagsIdx ON Files(flags);"
                "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);"
                "BEGIN"))
            return {};
        // fileID is the primary key, so of two entries with the same id the later one replaces the
        // earlier.
        const Statement insert = prepare(db.get(), "INSERT OR REPLACE INTO Files VALUES (?, ?, ?, ?, ?)");
        if (!insert)
            return {};
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const BackupEntry &entry = entries[i];
            bindText(insert.get(), 1, entry.fileId);
            bindText(insert.get(), 2, entry.domain);
            bindText(insert.get(), 3, entry.relativePath);
            sqlite3_bind_int(insert.get(), 4, entry.flags);
            const QByteArray &record = records[i];
            sqlite3_bind_blob(insert.get(), 5, record.constData(), int(record.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                return {};
            // A statement must be reset before it is bound and run again. Old bindings survive
            // that, but each round sets all five anew.
            sqlite3_reset(insert.get());
        }
        if (!exec(db.get(), "COMMIT"))
            return {};
    }
    QFile file(path);
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Kept only when bytes came out, so a failed run leaves the earlier state usable.
    if (kept && !bytes.isEmpty())
        *kept = { entries, records, withKeys, bytes };
    return bytes;
}

std::optional<QList<BackupEntry>> decodeManifestDb(const QByteArray &bytes)
{
    // The header is 16 bytes long and includes the closing zero byte, which is why it is spelled
    // out in the literal.
    if (!bytes.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return std::nullopt;
    QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    const QString path = folder.filePath(QStringLiteral("Manifest.db"));
    {
        // The block closes the file, so its contents are written out before SQLite opens the path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return std::nullopt;
    }
    const Database db = open(path, SQLITE_OPEN_READONLY);
    const Statement rows
        = db ? prepare(db.get(), "SELECT fileID, domain, relativePath, flags, file FROM Files") : nullptr;
    // Covers both a database that does not open and one without the expected table or columns.
    if (!rows)
        return std::nullopt;
    QList<BackupEntry> entries;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        BackupEntry entry;
        entry.fileId = columnText(rows.get(), 0);
        entry.domain = columnText(rows.get(), 1);
        entry.relativePath = columnText(rows.get(), 2);
        entry.flags = sqlite3_column_int(rows.get(), 3);
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(rows.get(), 4));
        const QByteArray record(blob, blob ? sqlite3_column_bytes(rows.get(), 4) : 0);
        // A row whose record cannot be read is kept with its columns and a size and time of 0; it
        // does not spoil the rest. A NULL blob becomes an empty record and ends up here too.
        if (!decodeArchivedFile(record, entry)) {
            entry.size = 0;
            entry.modified = 0;
        }
        entries.append(entry);
    }
    // The loop also ends on a read error; the rows gathered by then are dropped so that a partial
    // list does not pass for a whole one.
    if (step != SQLITE_DONE)
        return std::nullopt;
    // The query sets no order, so the list is sorted by domain, then by path: "A" with "z" comes
    // before "B" with "a".
    std::sort(entries.begin(), entries.end(), [](const BackupEntry &a, const BackupEntry &b) {
        return std::tie(a.domain, a.relativePath) < std::tie(b.domain, b.relativePath);
    });
    return entries;
}

} // namespace VirtualPhone
