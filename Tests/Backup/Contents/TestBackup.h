// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A plain stored backup built by a test: files under their hashed names and
// a Manifest.db that lists them, opened as a BackupArchive. Files added with
// a record carry an archived file record (size, modification date), as the
// extraction of exports reads it.
#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/ContentReader.h"

#include "TestDatabase.h"
#include "VirtualPhone/BackupManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace QivoTest {

class PlainBackup
{
public:
    static QString storedName(const QString &domain, const QString &relativePath)
    {
        return QString::fromLatin1(
            QCryptographicHash::hash((domain + u'-' + relativePath).toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    // The database file at `path`, stored as the phone's `database`.
    void add(const Qivo::BackupContents::PhoneDatabase &database, const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        addFile(database.domain, database.relativePath, file.readAll());
    }

    // A file of the phone with these bytes.
    void addFile(const QString &domain, const QString &relativePath, const QByteArray &bytes = "x")
    {
        const QString name = storedName(domain, relativePath);
        QDir().mkpath(m_folder.filePath(name.left(2)));
        QFile file(m_folder.filePath(name.left(2) + u'/' + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        QString quoted = relativePath;
        quoted.replace(u'\'', QStringLiteral("''"));
        m_rows.append(QStringLiteral("INSERT INTO Files VALUES ('%1', '%2', '%3', 1, NULL)").arg(name, domain, quoted));
    }

    // A file of the phone with these bytes and an archived record of their
    // size and the modification date (seconds since 1970): the row as the
    // archive lists it.
    Qivo::BackupEntry addRecordedFile(
        const QString &domain, const QString &relativePath, const QByteArray &bytes, qint64 modified = 0)
    {
        const QString name = storedName(domain, relativePath);
        QDir().mkpath(m_folder.filePath(name.left(2)));
        QFile file(m_folder.filePath(name.left(2) + u'/' + name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        VirtualPhone::BackupEntry described;
        described.size = bytes.size();
        described.modified = modified;
        const QByteArray record = VirtualPhone::archivedFile(described, 1, false);
        QString quoted = relativePath;
        quoted.replace(u'\'', QStringLiteral("''"));
        m_rows.append(QStringLiteral("INSERT INTO Files VALUES ('%1', '%2', '%3', 1, X'%4')")
                          .arg(name, domain, quoted, QString::fromLatin1(record.toHex())));
        return { name, domain, relativePath, record };
    }

    std::shared_ptr<Qivo::BackupArchive> open()
    {
        QStringList statements { QStringLiteral(
            "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)") };
        statements += m_rows;
        QFile::rename(m_databases.make(QStringLiteral("Manifest.db"), statements),
            m_folder.filePath(QStringLiteral("Manifest.db")));
        Qivo::BackupRecord record;
        record.id = QStringLiteral("backup");
        record.path = m_folder.path();
        auto opened = Qivo::BackupArchive::open(record, std::nullopt, m_scratch.path());
        using Archive = std::shared_ptr<Qivo::BackupArchive>;
        EXPECT_TRUE(std::holds_alternative<Archive>(opened));
        return std::holds_alternative<Archive>(opened) ? std::get<Archive>(opened) : nullptr;
    }

    TestDatabases &databases() { return m_databases; }

private:
    QTemporaryDir m_folder;
    QTemporaryDir m_scratch;
    TestDatabases m_databases;
    QStringList m_rows;
};

} // namespace QivoTest
