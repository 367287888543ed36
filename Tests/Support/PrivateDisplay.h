// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace QivoTest {

// A private X server on a display number it picks itself; stopped when done.
struct PrivateDisplay
{
    QProcess server;
    QString display;

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

    bool start()
    {
        server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        if (!server.waitForStarted())
            return false;
        // The number is written once the server takes connections.
        while (!server.canReadLine() && server.waitForReadyRead(30000)) { }
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    ~PrivateDisplay()
    {
        server.terminate();
        server.waitForFinished(10000);
    }
};

} // namespace QivoTest
