// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clean/CleanList.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

class DuplicateImageSet;

// One cell of an expanded row's picker.
struct CleanCell
{
    Q_GADGET
    QML_VALUE_TYPE(cleanCell)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)
    Q_PROPERTY(QString thumbnail MEMBER thumbnail CONSTANT)
    Q_PROPERTY(bool isVideo MEMBER isVideo CONSTANT)
    Q_PROPERTY(bool picked MEMBER picked CONSTANT)
public:
    QString id;
    QString name;
    QString tooltip; // name · size
    QString thumbnail; // an image URL, empty while there is none
    bool isVideo = false;
    bool picked = false;
    bool operator==(const CleanCell &) const = default;
};

namespace CleanRowKinds {
Q_NAMESPACE
QML_NAMED_ELEMENT(CleanRowKind)
// What a row of the clean list stands for: one of the clean model's kinds
// (Category), or one of the rows that only explain or lead elsewhere. The
// page and its rows tell the rows apart by this, never by their ids.
enum class RowKind { Category, RecentlyDeleted, Apps, WeChat };
Q_ENUM_NS(RowKind)
} // namespace CleanRowKinds
using CleanRowKinds::RowKind;

// One row of the clean list, ready to draw.
struct CleanRowValues
{
    Q_GADGET
    QML_VALUE_TYPE(cleanRowValues)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(Qivo::CleanRowKinds::RowKind kind MEMBER kind CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString detail MEMBER detail CONSTANT)
    Q_PROPERTY(QString value MEMBER value CONSTANT)
    Q_PROPERTY(QString actionTitle MEMBER actionTitle CONSTANT)
    Q_PROPERTY(bool isActionEnabled MEMBER isActionEnabled CONSTANT)
    Q_PROPERTY(bool isWorking MEMBER isWorking CONSTANT)
    Q_PROPERTY(bool hasPick MEMBER hasPick CONSTANT)
    Q_PROPERTY(int ticked MEMBER ticked CONSTANT)
    Q_PROPERTY(int of MEMBER of CONSTANT)
    Q_PROPERTY(int checkState MEMBER checkState CONSTANT)
    Q_PROPERTY(bool isExpandable MEMBER isExpandable CONSTANT)
    Q_PROPERTY(bool isExpanded MEMBER isExpanded CONSTANT)
    Q_PROPERTY(bool showsChevron MEMBER showsChevron CONSTANT)
    Q_PROPERTY(QString picture MEMBER picture CONSTANT)
    Q_PROPERTY(bool pictureIsIcon MEMBER pictureIsIcon CONSTANT)
    Q_PROPERTY(QString pictureItemID MEMBER pictureItemID CONSTANT)
    Q_PROPERTY(QVariantList cells READ cellList CONSTANT)
    Q_PROPERTY(QString selectTitle MEMBER selectTitle CONSTANT)
    Q_PROPERTY(bool allPicked MEMBER allPicked CONSTANT)
    Q_PROPERTY(QString seeAllTitle MEMBER seeAllTitle CONSTANT)
    Q_PROPERTY(bool anchorsHowTo MEMBER anchorsHowTo CONSTANT)
public:
    QString id; // the list's key: the kind's raw value, or CleanRows::rowID(kind)
    RowKind kind = RowKind::Category;
    QString title;
    QString detail;
    QString value; // empty: no trailing figure
    QString actionTitle; // empty: no action
    bool isActionEnabled = false;
    bool isWorking = false;
    bool isEmpty = false;
    bool hasPick = false;
    int ticked = 0;
    int of = 0;
    int checkState = 0; // SelectionCheckbox: none, partial, all
    bool isExpandable = false;
    bool isExpanded = false;
    bool showsChevron = false;
    QString picture; // an image URL, empty: a blank square
    // The phone item the picture shows (empty: none): the row asks the
    // scanner for its thumbnail while it is on screen.
    QString pictureItemID;
    bool pictureIsIcon = false;
    QList<CleanCell> cells; // only while expanded
    QString selectTitle;
    bool allPicked = false;
    QString seeAllTitle;
    // Its action explains itself in a card that points at the row: the
    // page records where the row stands (CleanPageModel::recordFrame).
    bool anchorsHowTo = false;

    QVariantList cellList() const;
    bool operator==(const CleanRowValues &) const = default;
};

struct CleanSectionValues
{
    Q_GADGET
    QML_VALUE_TYPE(cleanSectionValues)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QVariantList rows READ rowList CONSTANT)
public:
    QString id; // "reclaimable", "move" or "largest"
    QString title;
    QList<CleanRowValues> rows;
    QVariantList rowList() const;
    bool operator==(const CleanSectionValues &) const = default;
};

// An installed app as the largest-apps rows read it.
struct CleanApp
{
    QString id;
    QString name;
    std::optional<qint64> appBytes;
    std::optional<qint64> dataBytes;
    QByteArray iconData;
    bool operator==(const CleanApp &) const = default;
};

// What the rows read besides the clean and media models.
struct CleanRowInputs
{
    CleanInputs in;
    // Sized apps of the current phone; none while not sized.
    std::optional<QList<CleanApp>> sizedApps;
    QList<CleanApp> apps;
    bool appsLoading = false;
    QByteArray photosIcon, settingsIcon; // PNG data, empty when the phone gave none
    // Where the rows' thumbnails are served from; none: as data URLs.
    DuplicateImageSet *thumbnails = nullptr;
};

namespace CleanRows {

// The list key of a row that is no category (its kind other than
// Category), and the kind of the row a key names (Category for any other).
QString rowID(RowKind kind);
RowKind rowKind(const QString &rowID);

inline const QString weChatID = QStringLiteral("com.tencent.xin");
inline constexpr qint64 weChatBytes = 1'000'000'000;

// Tick state of a pick: none at 0, all at its total, partial otherwise.
int checkState(int ticked, int of);
// The chevron stands for an enabled action that expands, or of a row
// without a tick box.
bool showsChevron(const CleanRowValues &row);
QString cellTooltip(const MediaItem &item);
// The picture URL of encoded image data; empty for none.
QString imageURL(const QByteArray &data);

// Which duplicates of the row are ticked: those a run would delete.
QSet<QString> tickedDuplicates(const CleanInputs &in);
std::optional<CleanApp> weChat(const QList<CleanApp> &apps);
QList<CleanApp> largestApps(const QList<CleanApp> &apps);

QList<CleanSectionValues> sections(const CleanRowInputs &inputs);

} // namespace CleanRows

} // namespace Qivo
