// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace Qivo {

// Replaces the file with the bytes in one step: a reader finds the old file
// or the new one, never a torn one. False when anything failed; the old file
// then stays as it was, and `error` (when given) says why.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// The same for a file only this user may read or write (0600, whatever the
// umask), from the moment it has a name.
bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The whole file, or none when it cannot be opened (missing, a folder, no right).
std::optional<QByteArray> readWholeFile(const QString &path);

// Copies a file that could not be read as what it should hold beside itself,
// as "<path>.unreadable-<UTC time of now>" (a number added when that name is
// taken), so the next save over it loses nothing. The copy's path, or none
// when no copy could be made.
std::optional<QString> copyAside(const QString &path, const QDateTime &now);

} // namespace Qivo
