// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/FileKinds.h"

#include <QStringDecoder>
#include <QStringList>

namespace Qivo::FileKinds {

namespace {

// Takes the names as written and does not lower their case, while lookups use lower-cased
// extensions, so the lists must be in lower case.
QSet<QString> setOf(std::initializer_list<const char *> names)
{
    QSet<QString> set;
    for (const char *name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return; CR LF leaves an empty piece between, dropped later
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

std::optional<QString> decodeStrict(QStringDecoder::Encoding encoding, QByteArrayView bytes)
{
    // Stateless means no further bytes will follow: a character cut off at the end counts as an
    // error instead of being held back for a next call.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// UTF-16 text of Latin letters is valid UTF-8 too, every other byte a NUL;
// no text file holds a NUL, so one means the bytes are not UTF-8 text.
std::optional<QString> decodeUtf8Text(QByteArrayView bytes)
{
    if (bytes.contains('\0'))
        return std::nullopt;
    return decodeStrict(QStringDecoder::Utf8, bytes);
}

} // namespace

const QSet<QString> &imageExtensions()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; the other sets work the same way.
    static const QSet<QString> set
        = setOf({ "jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "bmp", "tiff", "tif", "raw", "dng" });
    return set;
}

const QSet<QString> &videoExtensions()
{
    static const QSet<QString> set = setOf({ "mov", "mp4", "m4v", "avi" });
    return set;
}

const QSet<QString> &audioExtensions()
{
    static const QSet<QString> set = setOf({ "mp3", "m4a", "wav", "flac", "aac" });
    return set;
}

const QSet<QString> &textExtensions()
{
    static const QSet<QString> set = setOf({ "txt", "rtf", "html", "htm", "md", "json", "xml", "csv", "swift", "java",
        "py", "js", "ts", "c", "cpp", "h", "css" });
    return set;
}

const QSet<QString> &documentExtensions()
{
    static const QSet<QString> set = setOf({ "doc", "docx", "xls", "xlsx", "ppt", "pptx", "epub" });
    return set;
}

const QSet<QString> &archiveExtensions()
{
    static const QSet<QString> set = setOf({ "zip" });
    return set;
}

QString extensionOf(QStringView nameOrPath)
{
    QStringView name = nameOrPath;
    // A folder path may end in slashes; "a/photos.zip/" still gives "zip".
    while (name.endsWith(u'/'))
        name.chop(1);
    // The folders are cut off before the dot is sought, so "v1.2/readme" has no extension rather
    // than "2/readme".
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash >= 0)
        name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    // A leading dot counts like any other: ".profile" gives "profile". A name ending in a dot
    // gives an empty text, which kindOf() treats as no extension.
    return name.mid(dot + 1).toString().toLower();
}

std::optional<FileKind> kindOf(QStringView nameOrPath)
{
    const QString extension = extensionOf(nameOrPath);
    if (extension.isEmpty())
        return std::nullopt;
    if (imageExtensions().contains(extension))
        return FileKind::Image;
    if (videoExtensions().contains(extension))
        return FileKind::Video;
    if (audioExtensions().contains(extension))
        return FileKind::Audio;
    if (extension == u"pdf")
        return FileKind::Pdf;
    if (textExtensions().contains(extension))
        return FileKind::Text;
    if (documentExtensions().contains(extension))
        return FileKind::Document;
    if (archiveExtensions().contains(extension))
        return FileKind::Archive;
    return std::nullopt;
}

// Without the lead byte and continuation bytes of a UTF-8 character that
// starts among the last three bytes and does not end before the bytes do.
static QByteArrayView withoutCutCharacter(QByteArrayView bytes)
{
    // Three bytes back are enough, because a UTF-8 character has at most four bytes and a cut one
    // is missing at least one.
    for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        // The lead byte tells the full length. Ending in E2 82, the lead is 2 back but needs 3
        // bytes, so both are dropped; ending in E2 82 AC, it has all 3 and nothing is.
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? bytes.first(bytes.size() - back) : bytes;
    }
    // Reached when the bytes looked at are all continuation bytes, as after a complete four-byte
    // character, or when there are none. Nothing is cut then, and the strict decoder judges the
    // rest.
    return bytes;
}

std::optional<QString> decodeText(const QByteArray &bytes, bool cutAtLimit)
{
    // UTF-8 is tried first, as nearly any even number of bytes would also pass as UTF-16. The
    // trimming applies to this attempt only; what follows uses all the bytes.
    if (auto text = decodeUtf8Text(cutAtLimit ? withoutCutCharacter(bytes) : bytes))
        return text;
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // A missing byte reads as 0 and so matches neither mark, which means that slicing off two
    // bytes below cannot run past the end.
    const auto b0 = static_cast<unsigned char>(bytes.size() > 0 ? bytes[0] : 0);
    const auto b1 = static_cast<unsigned char>(bytes.size() > 1 ? bytes[1] : 0);
    // The mark is sliced off before decoding: FE FF 00 41 gives "A".
    if (b0 == 0xFE && b1 == 0xFF)
        return decodeStrict(QStringDecoder::Utf16BE, QByteArrayView(bytes).sliced(2));
    if (b0 == 0xFF && b1 == 0xFE)
        return decodeStrict(QStringDecoder::Utf16LE, QByteArrayView(bytes).sliced(2));
    // Without a mark the first two bytes are text and stay in: 41 00 gives "A", after its NUL
    // ruled out UTF-8.
    return decodeStrict(QStringDecoder::Utf16LE, bytes);
}

QString firstLines(const QString &text, int count)
{
    QString plain = text;
    plain.replace(u'\t', u' ');
    QStringList lines;
    qsizetype start = 0;
    // Adds the piece from `start` up to `end`, unless it is blank or enough lines are held. For
    // "a", CR, LF, "b" the piece between CR and LF is empty, so the result is two lines, not
    // three.
    const auto take = [&](qsizetype end) {
        const QString line = plain.mid(start, end - start).trimmed();
        if (!line.isEmpty() && lines.size() < count)
            lines.append(line);
    };
    // Stops as soon as enough lines are found, so the rest of a long text is not searched.
    for (qsizetype i = 0; i < plain.size() && lines.size() < count; ++i) {
        if (isLineBreak(plain.at(i))) {
            take(i);
            start = i + 1;
        }
    }
    // The text after the last break has no break to end it and is taken here; text without any
    // break becomes one line this way.
    if (lines.size() < count)
        take(plain.size());
    return lines.join(u'\n');
}

} // namespace Qivo::FileKinds
