#pragma once

// A plain stored backup built by a test: files stored under their hashed
// names, listed in Manifest.db with an archived file record (size and
// modification date) where the test gives one.
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/ContentReader.h"

#include "TestDatabase.h"
#include "VirtualPhone/BackupManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace QivoTest {

class TestBackup
{
public:
    // A stored file with these bytes; its record carries its size and, when
    // given, its modification date (seconds since 1970).
    Qivo::BackupEntry addFile(const QString &domain, const QString &relativePath, const QByteArray &bytes,
        std::optional<qint64> modified = std::nullopt)
    {
        const QString name = QString::fromLatin1(
            QCryptographicHash::hash((domain + u'-' + relativePath).toUtf8(), QCryptographicHash::Sha1).toHex());
        QDir().mkpath(m_folder.filePath(name.left(2)));
        QFile file(m_folder.filePath(name.left(2) + u'/' + name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QByteArray record = fileRecord(bytes.size(), modified);
        m_rows.append(QStringLiteral("INSERT INTO Files VALUES ('%1', '%2', '%3', 1, X'%4')")
                          .arg(name, domain, relativePath, QString::fromLatin1(record.toHex())));
        return { name, domain, relativePath, record };
    }

    // A database the test made, stored as the phone's `database`.
    void addDatabase(const Qivo::BackupContents::PhoneDatabase &database, const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        addFile(database.domain, database.relativePath, file.readAll());
    }

    std::shared_ptr<Qivo::BackupArchive> open()
    {
        QStringList statements { QStringLiteral(
            "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)") };
        statements += m_rows;
        const QString manifest = m_folder.filePath(QStringLiteral("Manifest.db"));
        QFile::remove(manifest);
        QFile::rename(m_databases.make(QStringLiteral("Manifest.db"), statements), manifest);
        Qivo::BackupRecord record;
        record.id = QStringLiteral("backup");
        record.path = m_folder.path();
        auto opened = Qivo::BackupArchive::open(record, std::nullopt, m_scratch.path());
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Qivo::BackupArchive>>(opened));
        return std::holds_alternative<std::shared_ptr<Qivo::BackupArchive>>(opened)
            ? std::get<std::shared_ptr<Qivo::BackupArchive>>(opened)
            : nullptr;
    }

    TestDatabases &databases() { return m_databases; }

private:
    static QByteArray fileRecord(qint64 size, std::optional<qint64> modified)
    {
        VirtualPhone::BackupEntry entry;
        entry.size = size;
        entry.modified = modified.value_or(0);
        return VirtualPhone::archivedFile(entry, 1, false);
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_scratch;
    TestDatabases m_databases;
    QStringList m_rows;
};

} // namespace QivoTest
