/*
 * Replaces a file in one step through QSaveFile, and reads one back whole.
 */
#include "Device/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

namespace Qivo {

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The target keeps its old content until this rename succeeds.
    return file.commit();
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives an empty array, not none.
    return file.readAll();
}

} // namespace Qivo
