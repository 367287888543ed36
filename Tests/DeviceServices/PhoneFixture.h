#pragma once

// Device-service tests against the virtual phone: every test gets its own
// daemon on a private socket and one paired phone on the cable, and reads
// back what the phone was sent.
#include "VirtualPhone/Harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace QivoTest {

inline void writeLocalFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

inline QByteArray readLocalFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every name in a folder, hidden ones included, sorted.
inline QStringList folderEntries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Bytes that differ from chunk to chunk, so a misplaced chunk shows.
inline QByteArray patternBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 31 + (i >> 16) * 7 + 3) & 0xff);
    return data;
}

class PhoneTest : public ::testing::Test
{
protected:
    explicit PhoneTest(VirtualPhone::Profile profile = VirtualPhone::defaultProfile())
        : harness(std::move(profile))
    {
    }

    void SetUp() override { ASSERT_TRUE(harness.isReady()); }

    VirtualPhone::Phone &phone() { return harness.phone(); }
    QString udid() { return harness.phone().udid(); }
    // A path of the phone's media area on this computer.
    QString media(const QString &relative) { return phone().mediaFolder() + QLatin1Char('/') + relative; }

    // The operations one service received, oldest first.
    QStringList operations(const char *service) { return phone().commands(QLatin1String(service)); }

    // The distinct labels the lockdown requests carried.
    QStringList lockdownLabels()
    {
        QStringList labels;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::Lockdown)))
            labels.append(request.message.toMap().value(QStringLiteral("Label")).toString());
        labels.removeDuplicates();
        return labels;
    }

    // The AFC requests of a service that would change the phone's files.
    QStringList changesSent(const char *service)
    {
        static const QStringList changing { QStringLiteral("FileWrite"), QStringLiteral("Truncate"),
            QStringLiteral("RemovePath"), QStringLiteral("RemovePathAndContents"), QStringLiteral("MakeDirectory"),
            QStringLiteral("RenamePath"), QStringLiteral("MakeLink"), QStringLiteral("FileSetSize"),
            QStringLiteral("SetFileTime") };
        QStringList found;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(service))) {
            if (changing.contains(request.command))
                found.append(request.command);
            // Opening for anything but reading (mode 1) may create or truncate.
            if (request.command == QLatin1String("FileOpen")
                && request.message.toMap().value(QStringLiteral("mode")).toULongLong() != 1)
                found.append(QStringLiteral("FileOpen for writing"));
        }
        return found;
    }

    VirtualPhone::Harness harness;
};

} // namespace QivoTest
