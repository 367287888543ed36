// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Files/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Qivo {

namespace {

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error, bool isPrivate)
{
    QSaveFile file(path);
    const auto fail = [&file, error] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // The temporary takes the mode before any byte is in it; the rename keeps it.
    if (isPrivate && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail();
    if (file.write(bytes) != bytes.size())
        return fail();
    // The write above only fills Qt's buffer. A short write while it is
    // flushed (a full disk, a file size limit) leaves an error that commit()
    // does not check: it would put the truncated file in the old one's place.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeAtomically(path, bytes, error, false);
}

bool writePrivateFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeAtomically(path, bytes, error, true);
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> copyAside(const QString &path, const QDateTime &now)
{
    const QString stamp = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString target = path + QStringLiteral(".unreadable-") + stamp;
        if (attempt > 0)
            target += QLatin1Char('-') + QString::number(attempt);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::copy(path, target))
            return target;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Qivo
