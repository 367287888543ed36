// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An engine request as one line of a test's event log:
// "<command> [<udid>] [network] [source=…] [options…] [password=…] [new=…] [<directory>]".
#include "Backup/Service/EngineRunner.h"

#include <QStringList>

namespace QivoTest {

// Flattens a request into one space-separated line that tests can compare as a whole; empty fields
// are left out and nothing is quoted.
inline QString engineRequestText(const Qivo::EngineRequest &request)
{
    // Indexed by the value of request.command, so the order must match the enum's and a new
    // command needs its name here.
    static const char *const commands[] = { "backup", "restore", "info", "list", "unback", "encryption-on",
        "encryption-off", "change-password", "cloud-on", "cloud-off" };
    // The position is the bit number: options of 5, bits 0 and 2, prints "full no-reboot". A bit
    // beyond the table prints nothing.
    static const char *const options[] = { "full", "system", "no-reboot", "copy", "settings", "remove", "skip-apps" };
    QStringList parts { QString::fromLatin1(commands[request.command]) };
    if (!request.udid.isEmpty())
        parts << request.udid;
    if (request.network)
        parts << QStringLiteral("network");
    if (!request.source.isEmpty())
        parts << QStringLiteral("source=") + request.source;
    for (unsigned bit = 0; bit < std::size(options); ++bit) {
        if (request.options & (1u << bit))
            parts << QString::fromLatin1(options[bit]);
    }
    if (!request.password.isEmpty())
        parts << QStringLiteral("password=") + request.password;
    if (!request.newPassword.isEmpty())
        parts << QStringLiteral("new=") + request.newPassword;
    if (!request.directory.isEmpty())
        parts << request.directory;
    return parts.join(u' ');
}

} // namespace QivoTest
