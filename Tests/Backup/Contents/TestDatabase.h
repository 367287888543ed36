// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small SQLite databases built by a test, in the shape of the phone's own.
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace QivoTest {

class TestDatabases
{
public:
    // A new database file `name` in the test's folder, made by running the
    // statements in order; fails the test when one does not run.
    QString make(const QString &name, const QStringList &statements)
    {
        const QString path = m_folder.filePath(name);
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
        for (const QString &statement : statements) {
            char *message = nullptr;
            EXPECT_EQ(sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
                << statement.toStdString() << ": " << (message ? message : "");
            sqlite3_free(message);
        }
        sqlite3_close(db);
        return path;
    }

    // A file that is no database.
    QString garbage(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        return path;
    }

    QString missing(const QString &name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};

} // namespace QivoTest
