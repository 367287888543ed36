// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferPreviewKeys.h"

#include "Media/Library/MediaItem.h"
#include "Transfer/TransferTypes.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace Qivo {

namespace {

// Decides which phone files get a thumbnail or a preview, and works out the hashed names their
// local copies are filed under. The checks by name are lookups of the lower-cased extension in
// fixed sets. The keys are built in two layers: path, size and date are hashed into a fingerprint,
// which is hashed again together with phone, source and session.
const QSet<QString> &imageExtensions()
{
    static const QSet<QString> set { u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"heic"_s, u"heif"_s, u"webp"_s, u"bmp"_s,
        u"tiff"_s, u"tif"_s, u"raw"_s, u"dng"_s };
    return set;
}

const QSet<QString> &videoExtensions()
{
    static const QSet<QString> set { u"mov"_s, u"mp4"_s, u"m4v"_s, u"avi"_s };
    return set;
}

QString hexSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Quoting each field keeps the borders between them in the hashed text: the fields a and b give
// ["a","b"], which differs from the single field ab.
QByteArray jsonArray(const QStringList &fields)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += jsonString(fields.at(i));
    }
    out += ']';
    return out;
}

} // namespace

bool isRowThumbnailName(const QString &fileName)
{
    const QString extension = transferPathExtension(fileName).toLower();
    return imageExtensions().contains(extension) || videoExtensions().contains(extension);
}

bool isPreviewableContentType(const QString &extension)
{
    static const QSet<QString> declared {
        // pictures
        u"jpg"_s,
        u"jpeg"_s,
        u"png"_s,
        u"gif"_s,
        u"heic"_s,
        u"heif"_s,
        u"webp"_s,
        u"bmp"_s,
        u"tif"_s,
        u"tiff"_s,
        u"dng"_s,
        u"psd"_s,
        u"svg"_s,
        u"ico"_s,
        u"icns"_s,
        // PDF
        u"pdf"_s,
        // texts
        u"txt"_s,
        u"text"_s,
        u"md"_s,
        u"markdown"_s,
        u"rtf"_s,
        u"html"_s,
        u"htm"_s,
        u"xml"_s,
        u"json"_s,
        u"csv"_s,
        u"tsv"_s,
        u"log"_s,
        u"yaml"_s,
        u"yml"_s,
        u"c"_s,
        u"h"_s,
        u"cpp"_s,
        u"hpp"_s,
        u"m"_s,
        u"swift"_s,
        u"py"_s,
        u"js"_s,
        u"css"_s,
        u"sh"_s,
        u"vcf"_s,
        u"ics"_s,
        // property lists
        u"plist"_s,
        u"strings"_s,
        // presentations
        u"key"_s,
        u"ppt"_s,
        u"pptx"_s,
        u"odp"_s,
        // spreadsheets
        u"numbers"_s,
        u"xls"_s,
        u"xlsx"_s,
        u"ods"_s,
    };
    return declared.contains(extension.toLower());
}

bool canPreviewWithKinds(const TransferItem &item, bool knownKind)
{
    // The limit is inclusive: 262144000 bytes still pass, one byte more does not, whatever the
    // kind.
    if (item.isDirectory || item.size > previewableFileLimit)
        return false;
    // A known kind skips the extension table, so a name without an extension can pass only this
    // way.
    if (knownKind)
        return true;
    const QString extension = transferPathExtension(item.name);
    return !extension.isEmpty() && isPreviewableContentType(extension);
}

QByteArray transferItemFingerprintJson(const TransferItem &item)
{
    // Dividing by 1000.0 keeps the milliseconds: 1500 ms become 1.5 s. Without a date, two
    // versions of equal path and size share one fingerprint.
    const QString date = item.modificationDate
        ? shortestSeconds(double(item.modificationDate->toMSecsSinceEpoch()) / 1000.0)
        : u"unknown"_s;
    return jsonArray({ item.path, QString::number(item.size), date });
}

QString transferItemFingerprint(const TransferItem &item)
{
    return hexSha256(transferItemFingerprintJson(item));
}

QString transferPreviewCacheKey(
    const QString &udid, const TransferSource &source, const QUuid &session, const TransferItem &item)
{
    // Case and missing braces are part of the hashed text; changing either would give each entry a
    // new cache folder.
    const QString sessionText = session.toString(QUuid::WithoutBraces).toUpper();
    return hexSha256(jsonArray({ udid, transferSourceKey(source), sessionText, transferItemFingerprint(item) }));
}

qint64 fileSizeAtPath(const QString &path)
{
    const QFileInfo info(path);
    // A folder or a missing file gives 0, the same answer as an empty file.
    return info.isFile() ? info.size() : 0;
}

} // namespace Qivo
