// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// What one thumbnail cell of the grid draws, ready to show: its frame in the
// row, its texts and its state. Rebuilt whenever the row's items, the
// selection or the item being prepared change; equal cells repaint nothing.
struct MediaGridCell
{
    Q_GADGET
    QML_VALUE_TYPE(mediaGridCell)
    Q_PROPERTY(QString itemID MEMBER itemID)
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(double width MEMBER width)
    Q_PROPERTY(double height MEMBER height)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(Kind kind MEMBER kind)
    Q_PROPERTY(bool isVideo READ isVideo)
    Q_PROPERTY(bool isOther READ isOther)
    Q_PROPERTY(QString extensionText MEMBER extensionText)
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(QString durationText MEMBER durationText)
    Q_PROPERTY(QString tooltip MEMBER tooltip)
    Q_PROPERTY(QString sizeText MEMBER sizeText)
    Q_PROPERTY(QString thumbnailSource MEMBER thumbnailSource)
    Q_PROPERTY(bool isSelected MEMBER isSelected)
    Q_PROPERTY(bool isPreparingPreview MEMBER isPreparingPreview)

public:
    enum class Kind { Photo, Video, Other };
    Q_ENUM(Kind)

    QString itemID;
    int index = 0; // in the filtered list
    double width = 0;
    double height = 0;
    QString name;
    Kind kind = Kind::Other;
    QString extensionText; // upper case, no dot
    QString symbol; // the placeholder's symbol
    QString durationText; // a video's length, where the photo library knows it
    QString tooltip; // name · size
    QString sizeText;
    QString thumbnailSource; // empty while the item has no thumbnail bytes
    bool isSelected = false;
    bool isPreparingPreview = false;

    bool isVideo() const { return kind == Kind::Video; }
    bool isOther() const { return kind == Kind::Other; }
    bool operator==(const MediaGridCell &) const = default;
};

} // namespace Qivo
