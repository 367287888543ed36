// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CameraRoll.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace VirtualPhone {

class Phone;

// A camera roll made for duplicate detection: clusters of near-duplicates
// (a scene and its resized, recompressed, cropped, brighter and darker
// copies), bursts, distinct shots of one scene, text pages and screenshots
// drawn with QPainter, plain unrelated photos and videos of nearly equal
// length. Every item is labelled with the cluster it belongs to, so a test or
// a bench can tell a right group from a wrong one. Same seed, same bytes.
struct DuplicateRollOptions
{
    quint32 seed = 7;
    int count = 200;
    int width = 640;
    int height = 480;
    QDateTime start = QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC);
};

struct DuplicateRollItem
{
    enum class Kind {
        Original,
        Resized, // half the size
        Recompressed, // JPEG quality 55
        Cropped, // 2 to 5 % off each side, scaled back
        Brighter, // +10 %
        Darker, // -10 %
        Burst, // a shot a moment later: shifted 1 %, a little lighter
        Similar, // the same place, another shot: a new arrangement
        TextPage,
        Screenshot,
        Unrelated,
        Video, // its bytes are the video's first frame as a JPEG
        // Made by `transformed` for tests of one transform, never in the roll:
        Blurred, // a third of the size and back, smoothly
        Contrast, // grey levels spread 20 % further about the middle
    };
    Kind kind = Kind::Original;
    QString name; // IMG_0001.JPG, IMG_0002.PNG, IMG_0003.MOV
    QByteArray bytes;
    QDateTime date;
    int cluster = -1; // items of one cluster are duplicates of each other; -1 none
    std::optional<double> duration; // videos
};

QList<DuplicateRollItem> makeDuplicateRoll(const DuplicateRollOptions &options = {});

// The pictures the roll is made of, for tests of one transform.
QImage duplicateScene(quint32 seed, int width, int height, int arrangement = 0);
QImage textPage(quint32 seed, int width, int height);
QImage screenshotPicture(quint32 seed, int width, int height);
QImage transformed(const QImage &image, DuplicateRollItem::Kind kind, quint32 seed = 1);
QByteArray jpegBytes(const QImage &image, int quality = 90);
QByteArray pngBytes(const QImage &image);

// Appends the roll's pictures to a camera roll as files of 100APPLE from
// number `firstNumber` on (videos as header-only movies, which give no
// thumbnail: a scan over the phone leaves them out, as it does videos whose
// length the photo library does not know).
void addDuplicateRoll(CameraRoll &roll, const QList<DuplicateRollItem> &items, int firstNumber = 1);
// The roll's videos, added to `roll` from its file `firstFile` on, become
// movies of their lengths showing their scenes (TryItProfile.cpp), where
// addDuplicateRoll's stand-ins hold no track to draw a frame from.
void makeDuplicateRollMovies(
    CameraRoll &roll, const QList<DuplicateRollItem> &items, qsizetype firstFile, QSize size, int framesPerSecond);
// The phone path of an item added from number 1 on ("DCIM/100APPLE/IMG_0001.JPG").
QString duplicateRollPath(const DuplicateRollItem &item);

// What a duplicate scan meets on the phone (DuplicateRoll.cpp):
// reads of these files are held, as thumbnails that never come, until
// Phone::clearFaults() or the phone leaves the cable.
void stallDuplicateThumbnails(Phone &phone, const QStringList &paths);
// The roll's files the phone opened for reading, in order, as phone paths
// ("DCIM/100APPLE/IMG_0001.JPG"): one per thumbnail the phone was asked for.
QStringList duplicateRollReads(const Phone &phone);

} // namespace VirtualPhone
