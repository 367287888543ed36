// SPDX-License-Identifier: GPL-3.0-or-later
// The phone, runs and file snapshots the tests of the engine against a
// failing or hostile phone share.
#pragma once

#include "EngineRun.h"
#include "NulPlists.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/Harness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace EngineFaultsTesting {

using namespace VirtualPhone;
using namespace QivoTest;

inline const QString backupService = QLatin1String(Services::backup);
// A valid UDID of a phone that is not the one being backed up.
inline const QString otherUdid = QStringLiteral("00008101-0011223344556677");

// A run as the backup service starts one: the cancel flag a failed run left
// raised is cleared first.
inline EngineResult run(const QStringList &arguments)
{
    backup_engine_reset_cancel();
    return runEngine(arguments);
}

inline QStringList lines(const EngineResult &run)
{
    return run.output.split(QLatin1Char('\n'));
}

inline bool hasLine(const EngineResult &run, const QString &line)
{
    return lines(run).contains(line);
}

inline bool hasLineStarting(const EngineResult &run, const QString &prefix)
{
    for (const QString &line : lines(run)) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

// What the phone's backup service received, once every backup connection has
// closed: the engine returns when it has written its last reply and closed,
// while the phone's serving thread may still be reading that reply, so a look
// before then can miss the very message a test asks about (seen on busy cores).
inline QList<Received> settledRecords(Phone &phone)
{
    EXPECT_TRUE(phone.waitForConnections(backupService, 0)) << "a backup connection stayed open";
    return phone.received(backupService);
}

inline QList<Received> records(Phone &phone, const QString &command)
{
    QList<Received> found;
    for (const Received &record : settledRecords(phone)) {
        if (record.command == command)
            found.append(record);
    }
    return found;
}

// The host's status reply [DLMessageStatusResponse, code, text, value] to the
// first message the phone sent after its record `marker`.
inline std::optional<QVariantList> replyAfter(Phone &phone, const QString &marker)
{
    bool seen = false;
    for (const Received &record : settledRecords(phone)) {
        if (record.command == marker)
            seen = true;
        else if (seen && record.command == QLatin1String("DLMessageStatusResponse"))
            return record.message.toList();
    }
    return std::nullopt;
}

inline QString traceOf(Phone &phone)
{
    QString text;
    for (const Received &record : settledRecords(phone))
        text += record.command + QLatin1Char(' ');
    return text;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything below root, by relative path: kind, bytes or link target, and
// the modification time to the nanosecond; a folder's time changes when an
// entry was made or removed in it, even one that is gone again. Without
// folder times, for runs that legitimately make and remove temporaries.
inline std::map<QString, QString> snapshot(const QString &root, bool folderTimes = true)
{
    std::map<QString, QString> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        const QString when = QStringLiteral("%1.%2").arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
        QString what;
        if (S_ISLNK(status.st_mode))
            what = QStringLiteral("link ") + QFile::symLinkTarget(path);
        else if (S_ISDIR(status.st_mode))
            what = folderTimes ? QStringLiteral("folder ") + when : QStringLiteral("folder");
        else
            what = QStringLiteral("file ")
                + QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex())
                + QLatin1Char(' ') + when;
        tree[QDir(root).relativeFilePath(path)] = what;
    }
    return tree;
}

inline QString describe(const std::map<QString, QString> &before, const std::map<QString, QString> &after)
{
    QString text;
    for (const auto &[path, what] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            text += QStringLiteral("removed %1\n").arg(path);
        else if (found->second != what)
            text += QStringLiteral("changed %1: %2 -> %3\n").arg(path, what, found->second);
    }
    for (const auto &[path, what] : after) {
        if (!before.count(path))
            text += QStringLiteral("created %1 (%2)\n").arg(path, what);
    }
    return text;
}

// Hidden files anywhere below root: a temporary the engine left behind.
inline QStringList hiddenFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(QLatin1Char('.')))
            found.append(path);
    }
    return found;
}

inline QString storedPath(const QString &folder, const QString &fileId)
{
    return folder + QLatin1Char('/') + fileId.left(2) + QLatin1Char('/') + fileId;
}

} // namespace EngineFaultsTesting
