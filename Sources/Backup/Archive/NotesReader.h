// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's notes in a stored backup, and the decoding of a note's body.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

#include <utility>

namespace Qivo::BackupContents {

extern const PhoneDatabase notesDatabase;

// The notes neither marked for deletion nor password-protected, newest first
// (equal dates by ascending id), at most the note `id` when given. A note
// whose body does not decode or is empty is left out. No notes database or
// no ZICNOTEDATA or ZICCLOUDSYNCINGOBJECT table: an empty list. Failures:
// the archive's error; SQLite's when the copy does not open or a check or
// query fails.
QFuture<ReadResult<QList<Note>>> readNotes(BackupArchive &archive, std::optional<qint64> id = std::nullopt);
ReadResult<QList<Note>> readNotesAt(const QString &path, std::optional<qint64> id = std::nullopt);

// A note body is a gzip member around a protocol-buffer document whose field
// 2, then 3, then 2 holds the text. The text without attachment marks
// (U+FFFC), trimmed; none when the bytes are not such a body.
std::optional<QString> noteBodyText(const QByteArray &body);

// Inflated output past this size makes a body undecodable.
inline constexpr qsizetype maxNoteBodySize = 64 * 1024 * 1024;

// The DEFLATE stream of a gzip member inflated (its trailer is not checked);
// none when the header does not fit, the stream is corrupt or truncated, or
// the output would pass maxNoteBodySize.
std::optional<QByteArray> gunzipBytes(const QByteArray &bytes);

// The content [start, end) of the first length-delimited field `number`
// directly inside bytes[start, end), or none when there is none or the
// fields do not parse (group wire types included).
std::optional<std::pair<qsizetype, qsizetype>> protobufField(
    quint64 number, const QByteArray &bytes, qsizetype start, qsizetype end);

} // namespace Qivo::BackupContents
