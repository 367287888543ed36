// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transfer/TransferTypes.h"

#include "Platform/Text/Localized.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace Qivo {

// Returns the key, not translated text. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a status is added; the empty string at the end is for a
// value outside the enum.
QString transferStatusKey(TransferJobStatus status)
{
    switch (status) {
    case TransferJobStatus::Queued:
        return textKey(u"transfer.status.queued").toString();
    case TransferJobStatus::Running:
        return textKey(u"transfer.status.running").toString();
    case TransferJobStatus::Succeeded:
        return textKey(u"transfer.status.done").toString();
    case TransferJobStatus::Failed:
        return textKey(u"transfer.status.failed").toString();
    case TransferJobStatus::Cancelled:
        return textKey(u"transfer.status.cancelled").toString();
    }
    return {};
}

QString transferFailureText(const DeviceError &error, TransferDirection direction)
{
    using Kind = DeviceError::Kind;
    switch (error.kind) {
    case Kind::Locked:
        return localized(u"transfer.failure.phoneLocked");
    // The side that ran out of room is the one being written to: the phone for an upload, the
    // computer's disk for a download.
    case Kind::NoSpace:
        return direction == TransferDirection::MacToIPhone ? localized(u"transfer.failure.phoneFull")
                                                           : localized(u"transfer.failure.diskFull");
    case Kind::NotFound:
        return localized(u"transfer.failure.fileGone");
    case Kind::NoDevice:
    case Kind::ConnectionLost:
        return localized(u"transfer.failure.disconnected");
    case Kind::Timeout:
        return localized(u"transfer.failure.timeout");
    case Kind::TrustDenied:
    case Kind::NotTrusted:
        return localized(u"transfer.failure.notTrusted");
    case Kind::PermissionDenied:
        return localized(u"transfer.failure.denied");
    case Kind::AlreadyExists:
        return localized(u"transfer.failure.nameTaken");
    // These kinds are listed one by one instead of under a default, so a new kind stands out as
    // unhandled. They share the general text after the switch.
    case Kind::ServiceUnavailable:
    case Kind::InvalidReply:
    case Kind::InvalidArgument:
    case Kind::Cancelled:
    case Kind::Failed:
        break;
    }
    return localized(u"transfer.failure.other");
}

QString transferRootPath(const TransferSource &source)
{
    return source.isMedia() ? QStringLiteral("/") : QStringLiteral("/Documents");
}

// The dereference relies on a source that is not the media area having a bundle identifier.
QString transferSourceKey(const TransferSource &source)
{
    return source.isMedia() ? QStringLiteral("media") : QStringLiteral("app:") + *source.bundleIdentifier;
}

// "/DCIM/100APPLE" gives "/DCIM". "/DCIM" has its last slash at 0 and gives "/", and so does a
// path with no slash, where lastIndexOf returns -1.
QString transferParentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// "archive.tar.gz" gives "gz" and ".profile" gives "profile". A dot in a folder name does not
// count: "/a.b/readme" gives an empty string, and so does "name." with nothing after its dot.
QString transferPathExtension(const QString &name)
{
    const QString last = name.mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    return last.mid(dot + 1);
}

QString transferDisplayName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown) {
        // The test is per UTF-16 unit and swaps one unit for one, so the length stays the same: a
        // tab, 0x09, becomes 0x2409. Surrogate halves lie outside the tested ranges, so emoji pass
        // through whole.
        const char16_t code = c.unicode();
        if (code < 0x20)
            c = QChar(char16_t(0x2400 + code)); // the Control Pictures block
        else if (code == 0x7f)
            c = QChar(char16_t(0x2421));
        else if ((code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029)
            c = QChar(char16_t(0x2424)); // the symbol for a new line
    }
    return shown;
}

QString transferIconName(const TransferItem &item)
{
    if (item.isDirectory)
        return QStringLiteral("qivo.folder");
    // Built once, on the first call. The first group that contains the extension wins, so an
    // extension should stand in one group.
    static const QList<std::pair<QSet<QString>, QString>> groups {
        { { u"jpg"_s, u"jpeg"_s, u"heic"_s, u"heif"_s, u"png"_s, u"gif"_s, u"webp"_s, u"tif"_s, u"tiff"_s, u"dng"_s,
              u"psd"_s },
            u"qivo.photo"_s },
        { { u"mov"_s, u"mp4"_s, u"m4v"_s, u"avi"_s, u"mkv"_s, u"webm"_s }, u"qivo.video"_s },
        { { u"mp3"_s, u"m4a"_s, u"aac"_s, u"wav"_s, u"aif"_s, u"aiff"_s, u"flac"_s, u"caf"_s, u"m4r"_s, u"amr"_s },
            u"qivo.audio"_s },
        { { u"zip"_s, u"rar"_s, u"7z"_s, u"tar"_s, u"gz"_s, u"tgz"_s, u"bz2"_s, u"xz"_s, u"zst"_s },
            u"qivo.archive"_s },
        { { u"pdf"_s, u"txt"_s, u"md"_s, u"rtf"_s, u"doc"_s, u"docx"_s, u"pages"_s, u"numbers"_s, u"key"_s, u"xls"_s,
              u"xlsx"_s, u"ppt"_s, u"pptx"_s, u"csv"_s, u"epub"_s },
            u"qivo.document"_s },
    };
    // The sets hold lower-case extensions, so "IMG.HEIC" must be lowered to match "heic".
    const QString extension = transferPathExtension(item.name).toLower();
    for (const auto &[extensions, symbol] : groups) {
        if (extensions.contains(extension))
            return symbol;
    }
    return QStringLiteral("qivo.file");
}

namespace {

// The fields are bare pointers and a view that own nothing, so the text they refer to must live as
// long as the static table below.
struct MediaRootFolder
{
    const char16_t *name;
    const char *symbol;
    QStringView title;
    const char *bundleID;
};

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// folder. Table names must be lower case, because the given name is lowered before the comparison:
// "DCIM" matches u"dcim".
const MediaRootFolder *mediaRootFolder(const QString &name)
{
    static const MediaRootFolder folders[] = {
        { u"dcim", "qivo.camera", textKey(u"transfer.root.dcim"), "com.apple.mobileslideshow" },
        { u"downloads", "qivo.export", textKey(u"transfer.root.downloads"), "com.apple.DocumentsApp" },
        { u"books", "qivo.book", textKey(u"transfer.root.books"), "com.apple.iBooks" },
        { u"recordings", "qivo.microphone", textKey(u"transfer.root.recordings"), "com.apple.VoiceMemos" },
    };
    const QString lower = name.toLower();
    for (const MediaRootFolder &folder : folders) {
        if (lower == QStringView(folder.name))
            return &folder;
    }
    return nullptr;
}

} // namespace

QString mediaRootSymbol(const QString &name)
{
    const auto *folder = mediaRootFolder(name);
    return QString::fromLatin1(folder ? folder->symbol : "qivo.folder");
}

QString mediaRootTitle(const QString &name)
{
    const auto *folder = mediaRootFolder(name);
    return folder ? folder->title.toString() : textKey(u"transfer.folder").toString();
}

// Symbol and title fall back to those of a plain folder, but an unknown folder has no app to stand
// for it, so this one returns nullopt.
std::optional<QString> mediaRootBundleID(const QString &name)
{
    const auto *folder = mediaRootFolder(name);
    if (!folder)
        return std::nullopt;
    return QString::fromLatin1(folder->bundleID);
}

} // namespace Qivo
