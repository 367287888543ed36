// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// GoogleTest fixture for tests against the virtual phone: every test gets its
// own daemon on a private socket and one paired phone on the cable (see
// VirtualPhone/Harness.h), and can read back what the phone was sent. Header
// only: a test that includes it links qivo_virtualphone itself.
#include "VirtualPhone/Harness.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace QivoTest {

class PhoneTest : public ::testing::Test
{
public:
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
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::lockdown)))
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
