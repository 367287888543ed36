#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Qivo {

// Replaces the file with the bytes in one step: a reader finds the old file
// or the new one, never a torn one. False when anything failed; the old file
// then stays as it was, and `error` (when given) says why.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The whole file, or none when it cannot be opened (missing, a folder, no right).
std::optional<QByteArray> readWholeFile(const QString &path);

} // namespace Qivo
