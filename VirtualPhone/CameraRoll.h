// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PhotoLibrary.h"
#include "Profile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace VirtualPhone {

class Phone;

// A camera roll as a phone keeps it under DCIM: numbered files in
// 100APPLE, 101APPLE, … (perFolder numbers each), made from a seed so that
// two rolls of one seed are byte for byte the same.
struct CameraRollOptions
{
    quint32 seed = 1;
    int moments = 12; // shots; a Live Photo, an edit or a burst is one moment
    int perFolder = 1000;
    QDateTime start = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    int offsetMinutes = 120; // the EXIF offset of the camera's time zone
    // Files at the sizes a phone's camera writes (photos of 2 to 5 MB,
    // movies of tens of megabytes), their headers laid out as the camera
    // lays them out: a JPEG's Exif segment with a thumbnail of 10 to 40 KB
    // and a colour profile before its frame, an HEIC's items in a meta box
    // with the Exif item after the image in mdat, a movie's moov before or
    // after its mdat. Only the header and the tail are bytes; the rest is a
    // hole of the file once applyCameraRollSizes made it so. Such pictures
    // and movies do not decode: they are for the listing's header reads.
    bool fullSize = false;
};

struct CameraRollFile
{
    enum class Kind { Photo, Screenshot, LivePhotoStill, LivePhotoMovie, Edit, Adjustments, Burst, Video };
    Kind kind;
    QString path; // "DCIM/100APPLE/IMG_0001.JPG"
    QByteArray bytes; // with `size` past them, the file's start
    std::optional<QDateTime> captureDate; // what the file's own header says
    QDateTime modified; // st_mtime
    QDateTime born; // st_birthtime; off the capture date for files restored to the phone
    int orientation = 1;
    double durationSeconds = 3.0; // videos: what the photo library says
    QByteArray tail {}; // the bytes that end a full-size file (a moov written last, an Exif item)
    qint64 size = 0; // a full-size file's size; 0: bytes.size()

    qint64 fullSize() const { return std::max<qint64>(size, bytes.size()); }
};

struct CameraRoll
{
    QList<CameraRollFile> files;
    const CameraRollFile *find(const QString &path) const;
};

// Kinds in turn, picked by the seed: JPEG photos with EXIF (date, offset,
// orientation 1 or 6, a thumbnail), PNG screenshots, Live Photos
// (IMG_0001.HEIC, HEVC-encoded with a thumbnail item and an Exif item, with
// IMG_0001.MOV, an HEVC movie), edits (IMG_0002.JPG, IMG_E0002.JPG and
// IMG_0002.AAE), bursts of three and H.264 QuickTime videos. Every picture
// and movie decodes; HEIC and MOV files share their pixels among files of
// one palette colour (eight), each with its own dates.
CameraRoll makeCameraRoll(const CameraRollOptions &options = {});
// Replaces the profile's DCIM with the roll.
void installCameraRoll(Profile &profile, const CameraRoll &roll);
// Makes a full-size roll's files as large as they are, holes between their
// header and tail, on a phone made from a profile with the roll installed.
// False when a file could not be written.
bool applyCameraRollSizes(Phone &phone, const CameraRoll &roll);
// The roll's st_mtime and st_birthtime on a phone made from such a profile.
void applyCameraRollTimes(Phone &phone, const CameraRoll &roll);
// The photo library the phone keeps of its roll: one asset for every shot
// the camera took (not for the movie half of a Live Photo, an edit or its
// adjustments), by name, size and date, screenshots marked as such.
PhotoLibraryContent cameraRollLibrary(const CameraRoll &roll);
// The default phone with the roll in its DCIM and its photo library.
Profile cameraRollAndLibraryProfile(const CameraRoll &roll);

// The encoders, for tests that need one file.
// A JPEG of one colour with an EXIF block: DateTimeOriginal (local time),
// OffsetTimeOriginal, Orientation and a JPEG thumbnail in IFD1.
QByteArray exifJpeg(int width, int height, quint32 argb, const std::optional<QDateTime> &captureDate, int offsetMinutes,
    int orientation, bool withThumbnail = true);
// The same for any picture (its thumbnail at most 160 pixels on its longest side).
QByteArray exifJpegOf(const QImage &image, const std::optional<QDateTime> &captureDate, int offsetMinutes,
    int orientation, bool withThumbnail = true);
// The TIFF block alone, without a thumbnail (for an HEIC's Exif item).
QByteArray exifBlock(const std::optional<QDateTime> &captureDate, int offsetMinutes, int orientation);
// An HEIF container (ftyp heic, meta with its image extent and an Exif
// item, mdat): enough for a header reader. The image item's bytes are no
// HEVC stream, so a decoder cannot draw it.
QByteArray heicContainer(
    int width, int height, const QDateTime &captureDate, int offsetMinutes, int payloadBytes, quint32 seed);
// A QuickTime movie (ftyp qt, moov with mvhd at the creation time, mdat of
// seeded bytes). Its mdat is no video stream.
QByteArray quickTimeMovie(const QDateTime &creation, int payloadBytes, quint32 seed);
QByteArray adjustmentsPlist(const QString &editor);

} // namespace VirtualPhone
