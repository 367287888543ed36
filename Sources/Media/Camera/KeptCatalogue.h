// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/MediaFacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace Qivo::Camera::Detail {

// One entry of a camera folder as a listing answers it.
struct Listed
{
    QString name;
    qint64 size = 0;
    QByteArray mtime;
    QByteArray birthtime;
    // A media file's facts, when the connection that listed it had them at
    // hand (read from it, or known under its identity).
    std::optional<MediaFacts> facts;
};

// A folder as the last whole listing of a phone left it: its st_mtime as the
// phone wrote it and its entries (media files and sidecars) in name order,
// each with what the listing made of it. An entry's `facts` hold the file's
// creation date as listed (its capture date, else its birth time) and its
// pixel size; its `mtime` is the listed modification time in nanoseconds,
// to the millisecond the catalogue keeps; `birthtime` stays empty.
struct KeptFolder
{
    QString name;
    QByteArray mtime;
    std::vector<Listed> entries;
};

// The catalogue kept of one phone's camera roll between connections, so that
// a folder whose st_mtime did not move is not asked again, and a file whose
// size and st_mtime did not change keeps its facts without its header being
// read. One file a phone, named by a digest of its UDID, written atomically
// and readable by this user alone; a file too large, damaged, or of another
// phone counts as none. At most `keptPhones` phones keep one: saving drops
// the oldest beyond.
namespace KeptCatalogue {

inline constexpr qint64 byteLimit = 64 * 1024 * 1024;
inline constexpr int keptPhones = 8;

// The listing's own text (nanoseconds) for a modification time kept to the
// millisecond: read back as the listing reads one, it gives that very date.
// Empty (no date) for a time the nanoseconds cannot hold: before 1970 or
// past the year 2262.
QByteArray nanosecondsText(const std::optional<QDateTime> &when);

QByteArray encode(const QString &udid, const std::vector<KeptFolder> &folders);
// None for anything but what encode() wrote for this UDID, checked before a
// field is taken: a count is never trusted beyond the bytes that follow it.
std::optional<std::vector<KeptFolder>> decode(const QString &udid, const QByteArray &bytes);

QString pathFor(const QString &folder, const QString &udid);
// None when there is none, or it is larger than `limit` (not read then) or
// unreadable.
std::optional<std::vector<KeptFolder>> load(const QString &folder, const QString &udid, qint64 limit = byteLimit);
bool save(const QString &folder, const QString &udid, const std::vector<KeptFolder> &folders);
// The phone's catalogue, unchanged, counts as met now (for the phones kept).
void markMet(const QString &folder, const QString &udid);

} // namespace KeptCatalogue

} // namespace Qivo::Camera::Detail
