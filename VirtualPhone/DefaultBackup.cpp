#include "DefaultBackup.h"

#include "Plist.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace VirtualPhone {

namespace {

// A small SQLite database made from the statements; the bytes of the file.
QByteArray database(const char *sql)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const QString path = folder.filePath(QStringLiteral("db.sqlite"));
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray &messagesDatabase()
{
    static const QByteArray bytes = database(
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, service TEXT);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,"
        " handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
        " chat_identifier TEXT, display_name TEXT);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));"
        "INSERT INTO handle VALUES (1, '+4915112340001', 'iMessage');"
        "INSERT INTO chat VALUES (1, 'iMessage;-;+4915112340001', '+4915112340001', '');"
        "INSERT INTO message VALUES (1, 'A1B2C3D4-0001', 'Train is late, see you at 8', 1, 'iMessage',"
        " 786000000000000000, 0);"
        "INSERT INTO message VALUES (2, 'A1B2C3D4-0002', 'No problem', 1, 'iMessage', 786000060000000000, 1);"
        "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);");
    return bytes;
}

const QByteArray &addressBookDatabase()
{
    static const QByteArray bytes = database(
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Organization TEXT,"
        " CreationDate INTEGER, ModificationDate INTEGER);"
        "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
        " identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABPerson VALUES (1, 'Mara', 'Lindqvist', NULL, 700000000, 780000000);"
        "INSERT INTO ABPerson VALUES (2, 'Jonas', 'Brehm', 'Harbour Office', 700000100, 780000100);"
        "INSERT INTO ABMultiValue VALUES (1, 1, 3, 0, NULL, '+4915112340001');"
        "INSERT INTO ABMultiValue VALUES (2, 2, 4, 0, NULL, 'jonas@example.org');");
    return bytes;
}

QByteArray jpeg(int width, int height, quint32 rgb)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// An ISO media file's opening box with the brand, then filler: enough for a
// reader that sniffs the type.
QByteArray isoMedia(const char *brand, int size)
{
    QByteArray bytes = QByteArrayLiteral("\0\0\0\x18"
                                         "ftyp");
    bytes += QByteArray(brand, 4) + QByteArrayLiteral("\0\0\0\0") + QByteArray(brand, 4);
    bytes += QByteArray(size - bytes.size(), '\x5a');
    return bytes;
}

} // namespace

FileTree defaultBackupContent(const QString &appId)
{
    const QString app = QStringLiteral("AppDomain-") + appId + QLatin1Char('/');
    const QString group = QStringLiteral("AppDomainGroup-group.") + appId + QLatin1Char('/');
    return {
        { QStringLiteral("HomeDomain/Library/SMS/sms.db"), messagesDatabase() },
        { QStringLiteral("HomeDomain/Library/SMS/Attachments/"), {} },
        { QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), addressBookDatabase() },
        { QStringLiteral("HomeDomain/Library/Preferences/com.apple.springboard.plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("SBShowBatteryPercentage"), true } }).toBinary() },
        { QStringLiteral("HomeDomain/Library/Notes/"), {} },
        { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.HEIC"), isoMedia("heic", 2048) },
        { QStringLiteral("CameraRollDomain/Media/DCIM/100APPLE/IMG_0002.JPG"), jpeg(64, 48, 0xff4a7fb5) },
        { QStringLiteral("CameraRollDomain/Media/PhotoData/"), {} },
        { app + QStringLiteral("Documents/Trip.txt"), QByteArrayLiteral("Day one: harbour, rain.\n") },
        { app + QStringLiteral("Library/Preferences/") + appId + QStringLiteral(".plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("LastOpened"), QStringLiteral("Trip.txt") } })
                .toBinary() },
        { group + QStringLiteral("Library/Preferences/group.") + appId + QStringLiteral(".plist"),
            Plist::fromVariant(QVariantMap { { QStringLiteral("SharedNotes"), 2 } }).toBinary() },
        { group + QStringLiteral("Library/Caches/"), {} },
        { QStringLiteral("MediaDomain/Library/Recordings/20261201 101500.m4a"), isoMedia("M4A ", 4096) },
    };
}

} // namespace VirtualPhone
