// SPDX-License-Identifier: GPL-3.0-or-later
// The phone, passwords, clock and reports the tests of the engine's control
// paths share.
#pragma once

#include "EngineRun.h"

#include "VirtualPhone/BackupContent.h"
#include "VirtualPhone/BackupCrypto.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The shared cancel and passcode flags, which the test's clock waits on.
#include "Backup/Engine/engine_internal.h"

namespace EngineControlTesting {

using namespace VirtualPhone;
using namespace QivoTest;

inline const QString backupService = QLatin1String(Services::backup);
inline const char nonInteractiveLine[]
    = "ERROR: Can't get password input in non-interactive mode. Either pass password(s) on "
      "the command line, or enable interactive mode with -i or --interactive.";

// Passwords no engine line could contain by chance.
inline const QString firstPassword = QStringLiteral("Kumquat-71-secret");
inline const QString secondPassword = QStringLiteral("Rhubarb-38-secret");
inline const QString wrongPassword = QStringLiteral("Quince-05-secret");

inline Profile passcodeProfile(const QString &version)
{
    Profile profile = quickProfile();
    profile.root.insert(QStringLiteral("ProductVersion"), version);
    profile.root.insert(QStringLiteral("PasswordProtected"), true);
    return profile;
}

inline ::testing::AssertionResult printed(const EngineResult &run, const char *text)
{
    if (run.output.contains(QLatin1String(text)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the output:\n" << run.output.toStdString();
}

inline ::testing::AssertionResult showsNoSecret(const EngineResult &run)
{
    for (const QString &secret : { firstPassword, secondPassword, wrongPassword }) {
        if (run.output.contains(secret))
            return ::testing::AssertionFailure() << "a password in the output:\n" << run.output.toStdString();
    }
    return ::testing::AssertionSuccess();
}

inline int countOf(const Phone &phone, const QString &service, const QString &command)
{
    return int(phone.commands(service).count(command));
}

inline bool willEncrypt(const Phone &phone)
{
    return phone.value(QStringLiteral("com.apple.mobile.backup"), QStringLiteral("WillEncrypt")).toBool();
}

// What the engine posted to the notification proxy, in order, once the phone
// has read the expected number: a post has no answer, so the run may be over
// before the phone has read its last one.
inline QStringList postedNotifications(Phone &phone, qsizetype expected)
{
    EXPECT_TRUE(
        phone.waitForRequest(QLatin1String(Services::notification), QStringLiteral("PostNotification"), int(expected)));
    QStringList names;
    for (const Received &request : phone.received(QLatin1String(Services::notification))) {
        if (request.command == QLatin1String("PostNotification"))
            names.append(request.message.toMap().value(QStringLiteral("Name")).toString());
    }
    return names;
}

inline const QStringList syncNotifications {
    QStringLiteral("com.apple.itunes-mobdev.syncWillStart"),
    QStringLiteral("com.apple.itunes-mobdev.syncLockRequest"),
    QStringLiteral("com.apple.itunes-mobdev.syncDidStart"),
    QStringLiteral("com.apple.itunes-mobdev.syncDidFinish"),
};

// The host's status responses to the phone's messages: [code, text].
inline QList<QVariantList> statusResponses(const Phone &phone, qsizetype from = 0)
{
    QList<QVariantList> responses;
    const QList<Received> trace = phone.received(backupService);
    for (qsizetype i = from; i < trace.size(); ++i) {
        if (trace[i].command == QLatin1String("DLMessageStatusResponse"))
            responses.append(trace[i].message.toList().mid(1, 2));
    }
    return responses;
}

inline qsizetype indexOf(const Phone &phone, const QString &command)
{
    const QList<Received> trace = phone.received(backupService);
    for (qsizetype i = 0; i < trace.size(); ++i) {
        if (trace[i].command == command)
            return i;
    }
    return -1;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QVariantMap readPlist(const QString &path)
{
    return Plist::parse(readFile(path)).toVariant().toMap();
}

// Every file below the folder, hidden ones included, by relative path.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The phone's files as its backup service sends them: fileID → plain bytes.
inline std::map<QString, QByteArray> phoneFiles(const Profile &profile)
{
    const BackupContent content(profile);
    std::map<QString, QByteArray> files;
    for (const BackupEntry &entry : content.entries()) {
        if (entry.flags == 1)
            files[entry.fileId] = content.data(entry);
    }
    return files;
}

inline QString storedName(const QString &fileId)
{
    return fileId.left(2) + QLatin1Char('/') + fileId;
}

// --- the test's clock and the file report ---

// Waits for a flag another thread of the engine raises or clears; a give-up
// bound instead of a sleep, so a broken engine fails instead of hanging.
template <typename Atomic> bool awaitFlag(const Atomic &flag, bool raised)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((flag.load() != 0) != raised) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

template <typename Atomic> bool awaitRaised(const Atomic &flag)
{
    return awaitFlag(flag, true);
}

// The files the engine reported as received, in order.
class FileReport
{
public:
    FileReport() { backup_engine_set_file_callback(&FileReport::callback, this); }
    ~FileReport() { backup_engine_set_file_callback(nullptr, nullptr); }
    FileReport(const FileReport &) = delete;
    FileReport &operator=(const FileReport &) = delete;

    QStringList paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    // Blocks until the engine has reported this many files.
    void awaitCount(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_paths.size() >= count; });
    }

private:
    static void callback(const char *path, uint32_t, void *context)
    {
        auto *self = static_cast<FileReport *>(context);
        std::lock_guard lock(self->m_mutex);
        self->m_paths.append(QString::fromUtf8(path));
        self->m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_paths;
};

// Sets environment variables for one test and removes them afterwards.
class Environment
{
public:
    Environment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }
    ~Environment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;
    void set(const char *name, const QString &value) { qputenv(name, value.toUtf8()); }
    void unset(const char *name) { qunsetenv(name); }

private:
    static constexpr const char *names[] = { "BACKUP_PASSWORD", "BACKUP_PASSWORD_NEW" };
};

} // namespace EngineControlTesting
