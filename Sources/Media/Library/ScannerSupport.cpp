// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerSupport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace Qivo::ScannerSupport {

namespace {

// First file of an id wins.
template <typename Pointer> CameraFileMap filesByItemID(const QList<Pointer> &files)
{
    CameraFileMap map;
    for (const auto &entry : files) {
        const Camera::CameraFilePtr file = Camera::asCameraFile(entry);
        if (!file)
            continue;
        const QString id = MediaItem::cameraItemID(*file);
        if (!map.contains(id))
            map.insert(id, file);
    }
    return map;
}

} // namespace

std::optional<QString> normalizedUDID(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString value = text->toLower();
    static const QRegularExpression twoGroups(QStringLiteral("^([0-9a-f]{8})-([0-9a-f]{1,16})$"));
    const auto match = twoGroups.match(value);
    if (match.hasMatch())
        value = match.captured(1) + match.captured(2).rightJustified(16, u'0');
    else
        value.remove(u'-');
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<int> indexOfMatchingSerial(
    const QList<std::optional<QString>> &serials, const std::optional<QString> &expectedUDID)
{
    const auto expected = normalizedUDID(expectedUDID);
    if (!expected)
        return std::nullopt;
    for (int i = 0; i < serials.size(); ++i) {
        const auto serial = normalizedUDID(serials[i]);
        if (serial && *serial == *expected)
            return i;
    }
    return std::nullopt;
}

QList<MediaItem> dropLivePhotoVideoHalves(const QList<std::pair<MediaItem, std::optional<QString>>> &records)
{
    QSet<QString> photoGroups;
    for (const auto &[item, group] : records)
        if (item.type == MediaItem::MediaType::Photo && group && !group->isEmpty())
            photoGroups.insert(*group);
    const auto isVideoHalf = [&photoGroups](const MediaItem &item, const std::optional<QString> &group) {
        return item.type == MediaItem::MediaType::Video && group && photoGroups.contains(*group);
    };
    // Counted first: this list is the catalogue for as long as it lasts, and
    // a list grown by appends keeps up to as much again in spare room.
    qsizetype count = 0;
    for (const auto &[item, group] : records)
        count += isVideoHalf(item, group) ? 0 : 1;
    QList<MediaItem> kept;
    kept.reserve(count);
    for (const auto &[item, group] : records)
        if (!isVideoHalf(item, group))
            kept.append(item);
    return kept;
}

CameraFileMap cameraFilesByItemID(const QList<Camera::CameraItemPtr> &items)
{
    return filesByItemID(items);
}

CameraFileMap cameraFilesByItemID(const QList<Camera::CameraFilePtr> &files)
{
    return filesByItemID(files);
}

Camera::CameraFilePtr matchingCameraFile(const MediaItem &item, const CameraFileMap &files)
{
    const auto it = files.constFind(item.id);
    if (it == files.constEnd() || !*it)
        return {};
    if (!MediaItem::fromCameraFile(**it).hasSameSource(item))
        return {};
    return *it;
}

qint64 fileSizeOnDisk(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

QString trimmedSlashes(const QString &path)
{
    qsizetype from = 0;
    qsizetype to = path.size();
    while (from < to && path[from] == u'/')
        ++from;
    while (to > from && path[to - 1] == u'/')
        --to;
    return path.mid(from, to - from);
}

QList<Camera::CameraItemPtr> cameraItemsOf(const Camera::CameraDevicePtr &camera)
{
    if (!camera)
        return {};
    return camera->mediaFiles().value_or(QList<Camera::CameraItemPtr>());
}

} // namespace Qivo::ScannerSupport
