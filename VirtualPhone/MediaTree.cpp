// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaTree.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace VirtualPhone {

// Builds a phone profile with a fixed set of media files, and adds awkward files to a running
// phone's media folder. The profile is plain data that takes effect when a Phone is constructed
// from it; the helpers write straight to disk below mediaFolder(), so they need a phone that
// already exists. They return false when the final file, folder or link cannot be made.
Profile transferMediaProfile(const QString &udid)
{
    Profile profile = defaultProfile(udid);
    QByteArray film(300000, '\0');
    // Gives the film recognisable content: bytes run 0, 31, 62 and so on, and the pattern repeats
    // every 256 bytes, so a misplaced chunk shows up.
    for (int i = 0; i < film.size(); ++i)
        film[i] = char((i * 31) & 0xff);
    profile.media.insert({ QStringLiteral("Downloads/Manual.pdf"), QByteArrayLiteral("%PDF-1.4\n1 0 obj\n%%EOF\n") });
    profile.media.insert({ QStringLiteral("Downloads/notes.txt"), QByteArrayLiteral("Packing list\nRain jacket\n") });
    // A valid empty archive: the 4-byte end-of-directory signature and 18 zero bytes make the
    // 22-byte record.
    profile.media.insert(
        { QStringLiteral("Downloads/Archive.zip"), QByteArrayLiteral("PK\x05\x06") + QByteArray(18, '\0') });
    profile.media.insert({ QStringLiteral("Downloads/Film.mkv"), film });
    profile.media.insert({ QStringLiteral("Recordings/Walk.m4a"), QByteArray(4096, 'm') });
    profile.media.insert({ QStringLiteral("Recordings/Note.caf"), QByteArray(2048, 'c') });
    profile.media.insert({ QStringLiteral("com.apple.foo/"), {} });
    return profile;
}

bool addSparseFile(Phone &phone, const QString &path, qint64 size)
{
    const QString local = phone.mediaFolder() + u'/' + path;
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile file(local);
    // Resizing sets the length without writing data, so a file system that supports holes stores
    // almost nothing.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool addDeepTree(Phone &phone, const QString &path, int levels)
{
    QString folder = phone.mediaFolder() + u'/' + path;
    // Three levels give path/d1/d2/d3; with 0 the leaf lands in `path` itself.
    for (int level = 1; level <= levels; ++level)
        folder += QStringLiteral("/d%1").arg(level);
    if (!QDir().mkpath(folder))
        return false;
    QFile leaf(folder + QStringLiteral("/leaf.txt"));
    return leaf.open(QIODevice::WriteOnly) && leaf.write("deep") == 4;
}

bool addWideFolder(Phone &phone, const QString &path, int count, qint64 bytesEach)
{
    const QString folder = phone.mediaFolder() + u'/' + path;
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray bytes(bytesEach, 'w');
    for (int i = 0; i < count; ++i) {
        // Padding to five digits makes name order match number order: 42 becomes f00042.txt.
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytesEach)
            return false;
    }
    return true;
}

bool addUndatedFile(Phone &phone, const QString &path, const QByteArray &bytes)
{
    const QString local = phone.mediaFolder() + u'/' + path;
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    phone.omitModificationTime(path);
    return true;
}

bool addLink(Phone &phone, const QString &path, const QString &target)
{
    const QString local = phone.mediaFolder() + u'/' + path;
    QDir().mkpath(QFileInfo(local).absolutePath());
    // The target is stored as given and need not exist. An entry already at `path` makes the call
    // fail.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(local).constData()) == 0;
}

} // namespace VirtualPhone
