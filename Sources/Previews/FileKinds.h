// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace Qivo {

// What a local file holds, told from its name's extension alone.
enum class FileKind { Image, Video, Audio, Pdf, Text, Document, Archive };

namespace FileKinds {

// The constant, disjoint sets of lower-case extensions; "pdf" is in none.
const QSet<QString> &imageExtensions();
const QSet<QString> &videoExtensions();
const QSet<QString> &audioExtensions();
const QSet<QString> &textExtensions();
const QSet<QString> &documentExtensions();
const QSet<QString> &archiveExtensions();

// The lower-cased text after the last dot of the last path component;
// empty without a dot ("archive.tar.gz" gives "gz").
QString extensionOf(QStringView nameOrPath);

// The first set the extension is in, in the order image, video, audio, PDF,
// text, document, archive; none for any other extension or none at all.
std::optional<FileKind> kindOf(QStringView nameOrPath);

// How many bytes of a text file are read for its summary and its preview.
inline constexpr qint64 textPrefixBytes = 8192;

// The bytes as one block of strict UTF-8, else of UTF-16 in the byte order
// its byte-order mark gives (little-endian without one). None when neither
// decodes; bytes holding a NUL are no UTF-8 text (they are UTF-16 without
// its mark). Empty bytes decode to an empty text. `cutAtLimit` says the bytes
// are the start of a longer file: a UTF-8 character cut short at their end
// is then dropped, so a long UTF-8 text is not misread as UTF-16.
std::optional<QString> decodeText(const QByteArray &bytes, bool cutAtLimit = false);

// Up to `count` lines from the start of the text: tabs become one space,
// lines split at every Unicode line break, each trimmed, blank ones dropped,
// joined with line feeds.
QString firstLines(const QString &text, int count = 4);

} // namespace FileKinds

} // namespace Qivo
