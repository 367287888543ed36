// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The list rows and opened records of the browsable kinds (contacts, notes,
// messages), built from what the readers give.

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace Qivo::BackupContents {

// The row of one contact: its display name (else its first value) as title,
// its first value or its organization as detail, and its names, values and
// phone numbers reduced to digits as search text. The avatar is the
// picture `thumbnails` holds for the contact's id.
Item contactItem(const Contact &contact, const QHash<qint64, QByteArray> &thumbnails);

// The row of one note: the first non-blank line other than the title as
// detail.
Item noteItem(const Note &note);

// Contact rows in display order: by title, digits by numeric value and case
// ignored; equal titles by ascending id.
void sortContactItems(QList<Item> &items);

// The record pages, and the single file each one exports to.
Record contactRecord(const Contact &contact, std::optional<QByteArray> photo);
Record noteRecord(const Note &note);
Record conversationRecord(const Conversation &conversation);

// The rows of a browsable kind in display order; an empty list for the other
// kinds, without reading anything. Failures: what the kind's reader fails
// with, unchanged.
QFuture<ReadResult<QList<Item>>> itemLoader(BackupContentKind kind, const std::shared_ptr<BackupArchive> &archive);

// The record of the item `itemID` of a browsable kind; none when the reader
// does not find it, and for the other kinds (nothing is read then).
// Failures: what the contacts, notes or messages reader fails with,
// unchanged; an unreadable pictures database only means no photo.
QFuture<ReadResult<std::optional<Record>>> recordLoader(
    BackupContentKind kind, qint64 itemID, const std::shared_ptr<BackupArchive> &archive);

} // namespace Qivo::BackupContents
