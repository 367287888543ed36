// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaItem.h"

#include "Media/Camera/CameraNames.h"

#include <QCryptographicHash>
#include <QStringBuilder>

#include <algorithm>
#include <charconv>

namespace Qivo {

// A catalogue holds a record per item of the phone's roll.
static_assert(sizeof(MediaItem) <= 104, "a media record grows past 104 bytes");

namespace {

// A missing name and one made only of spaces both come out as "Unknown", so the last part of an id
// is never blank.
QString trimmedOrUnknown(const std::optional<QString> &name)
{
    if (!name)
        return QStringLiteral("Unknown");
    const QString trimmed = name->trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Unknown") : trimmed;
}

// Dividing by 1000.0 keeps the fraction: 1500 ms becomes "1.5". No date gives empty text, which
// stays apart from the epoch's "0.0".
QString dateText(const std::optional<QDateTime> &date)
{
    return date ? shortestSeconds(double(date->toMSecsSinceEpoch()) / 1000.0) : QString();
}

} // namespace

QString MediaItem::cameraItemID(const Camera::CameraItem &item)
{
    QStringList components { trimmedOrUnknown(item.name()) };
    // Climbs from the item to its outermost folder, so each name goes in front of those already
    // gathered. A folder without a usable name is skipped, not called "Unknown".
    for (auto folder = item.parentFolder(); folder; folder = folder->parentFolder()) {
        if (!folder->name())
            continue;
        const QString trimmed = folder->nameText().trimmed();
        if (!trimmed.isEmpty())
            components.prepend(trimmed);
    }
    const QString id = u'/' + components.join(u'/');
    // Most ids read as the file's own phone path: that text is then shared
    // rather than held again by every id, map key and copy.
    if (const Camera::CameraFile *file = item.asFile(); file && file->devicePath() == id)
        return file->devicePath();
    return id;
}

MediaItem MediaItem::fromCameraFile(const Camera::CameraFile &file)
{
    MediaItem item;
    item.id = cameraItemID(file);
    item.name = file.name().value_or(QStringLiteral("Unknown"));
    item.size = file.fileSize();
    item.date = file.creationDate();
    // Judged by the name just set, so a file without a name is typed as "Unknown" would be.
    item.type = mediaTypeForFileName(item.name);
    item.modificationDate = file.modificationDate();
    // Needs the id set above, since the setter compares against it. The group UUID stands in only
    // where the file has no originating asset ID.
    item.setAssetIdentifier(file.originatingAssetID() ? file.originatingAssetID() : file.groupUUID());
    item.pixelWidth = file.width();
    item.pixelHeight = file.height();
    return item;
}

// The thumbnail, pixel size and type don't count here, so a thumbnail added later leaves the
// source the same.
bool MediaItem::hasSameSource(const MediaItem &other) const
{
    return id == other.id && name == other.name && size == other.size && date == other.date
        && modificationDate == other.modificationDate && assetIdentifier() == other.assetIdentifier();
}

bool MediaItem::operator==(const MediaItem &other) const
{
    return hasSameSource(other) && thumbnailData == other.thumbnailData && pixelWidth == other.pixelWidth
        && pixelHeight == other.pixelHeight && type == other.type;
}

std::optional<QString> MediaItem::assetIdentifierOfID() const
{
    const qsizetype slash = id.lastIndexOf(u'/');
    // Also guards the search below: with the only slash at 0 it would start from -1, which Qt
    // takes as the last character.
    if (slash <= 0)
        return std::nullopt;
    // In "/DCIM/100APPLE/IMG_0001.HEIC" slash is 14 and folderAt 6, giving "100APPLE". With no
    // earlier slash, -1 + 1 starts the folder at 0.
    const qsizetype folderAt = id.lastIndexOf(u'/', slash - 1) + 1;
    const std::optional<QString> number = Camera::Names::numberOf(id.sliced(slash + 1));
    if (!number || folderAt == slash)
        return std::nullopt;
    return QStringView(id).sliced(folderAt, slash - folderAt) % u'/' % *number;
}

std::optional<QString> MediaItem::assetIdentifier() const
{
    return assetIdentifierFromID ? assetIdentifierOfID() : std::optional<QString>(assetIdentifierApart);
}

void MediaItem::setAssetIdentifier(const std::optional<QString> &identifier)
{
    // Call this after the id is set: the flag holds only for the present id, and a later change of
    // id would change the identifier with it. With no identifier the flag is false and the box
    // empty, which reads back as none.
    assetIdentifierFromID = identifier && *identifier == assetIdentifierOfID();
    assetIdentifierApart = assetIdentifierFromID ? BoxedOptional<QString>() : BoxedOptional<QString>(identifier);
}

QString MediaItem::sourceFingerprint() const
{
    // Any change to the hashed text changes the fingerprints, so those stored earlier would no
    // longer match.
    return QString::fromLatin1(QCryptographicHash::hash(fingerprintJson(*this), QCryptographicHash::Sha256).toHex());
}

MediaItem::MediaType mediaTypeForFileName(const QString &name)
{
    // The camera layer's one table of picture and movie extensions.
    switch (Camera::Names::kindOf(name)) {
    case Camera::Names::Kind::Photo:
        return MediaItem::MediaType::Photo;
    case Camera::Names::Kind::Video:
        return MediaItem::MediaType::Video;
    case Camera::Names::Kind::Sidecar:
    case Camera::Names::Kind::Other:
        break;
    }
    return MediaItem::MediaType::Other;
}

QList<MediaItem> MediaItemView::toList() const
{
    // Shares the source's storage through QList's implicit sharing; no record is copied.
    if (!m_picked)
        return m_source;
    QList<MediaItem> items;
    items.reserve(m_positions.size());
    for (const int position : m_positions)
        items.append(m_source.at(position));
    return items;
}

bool operator==(const MediaItemView &a, const MediaItemView &b)
{
    if (a.size() != b.size())
        return false;
    // Empty views are equal. Their position lists may be one without
    // storage and one with, which QList compares by handing memcmp a null
    // pointer: undefined, and the sanitized build stops there.
    if (a.size() == 0)
        return true;
    // The same records read the same way: a list held by both can't have
    // changed under either (a write would have detached it).
    if (a.m_source.constData() == b.m_source.constData() && a.m_picked == b.m_picked
        && (!a.m_picked || a.m_positions == b.m_positions))
        return true;
    // The sizes are known to match, so b needs no end. Each view resolves its own positions, so a
    // picked view can equal a whole one.
    return std::equal(a.cbegin(), a.cend(), b.cbegin());
}

// Repeated ids collapse, so the set can be smaller than the list.
QSet<QString> mediaItemIDs(const QList<MediaItem> &items)
{
    QSet<QString> ids;
    for (const MediaItem &item : items)
        ids.insert(item.id);
    return ids;
}

QString rawValue(MediaItem::MediaType type)
{
    switch (type) {
    case MediaItem::MediaType::Photo:
        return QStringLiteral("photo");
    case MediaItem::MediaType::Video:
        return QStringLiteral("video");
    case MediaItem::MediaType::Other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("other");
}

std::optional<MediaItem::MediaType> mediaTypeFromRawValue(const QString &raw)
{
    // Searches through rawValue, so both directions share one spelling. A new type must be added
    // to this list too, or its text reads back as none.
    for (auto type : { MediaItem::MediaType::Photo, MediaItem::MediaType::Video, MediaItem::MediaType::Other })
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString shortestSeconds(double seconds)
{
    char buffer[64];
    // The fixed format keeps exponents out, and to_chars ignores the locale, so the point is never
    // a comma.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
    // to_chars writes no terminating null, so the length comes from the end pointer.
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    // A whole number comes without a point: "12" becomes "12.0".
    if (!text.contains(u'.'))
        text += QLatin1String(".0");
    return text;
}

QByteArray jsonString(const QString &text)
{
    QByteArray out("\"");
    // Goes byte by byte over the UTF-8: the bytes of a non-ASCII character are all 0x80 or above,
    // so none is mistaken for a character to escape.
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20)
                out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out + '"';
}

QByteArray fingerprintJson(const MediaItem &item)
{
    // The order is part of the hashed text. A missing date or identifier keeps its place as an
    // empty string, so later fields don't shift.
    const QString fields[] = { item.id, item.name, QString::number(item.size), dateText(item.date),
        dateText(item.modificationDate), item.assetIdentifier().value_or(QString()) };
    QByteArray out("[");
    for (const QString &field : fields) {
        // Past the first field out is longer than "[", since even an empty field adds two quotes.
        if (out.size() > 1)
            out += ',';
        out += jsonString(field);
    }
    return out + ']';
}

} // namespace Qivo
