// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rules by which the backup browser's views show the model's state,
// kept apart from the views so they are tested as tables.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Browser/BrowserLoading.h"
#include "Backup/Records/BackupRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Qivo::BrowserRules {

// ---- The sheet ----------------------------------------------------------

enum class Back { None, CloseRecord, EndBrowsing };

struct HeaderInput
{
    std::optional<QString> recordTitle; // the opened record's, once loaded
    bool hasOpenedItem = false;
    std::optional<BackupContentKind> browsing;
    std::optional<BackupRecord> record;
    QString deviceName;
};

struct Header
{
    QString title;
    QString subtitle; // empty: none
    Back back = Back::None;
    bool operator==(const Header &) const = default;
};

// The record's title, else the browsed kind's, else the browser's own; the
// phone's name and the backup's date only on the overview (and before it).
Header header(const HeaderInput &input);

// ---- The item list ------------------------------------------------------

enum class ListBody { LoadingRows, ReadFailed, Rows, NoMatches, SearchFailed };

ListBody listBody(BrowserLoading::Phase itemsPhase, bool visibleEmpty, bool isSearching, bool searchFailed);

// The localized title of a list body that shows a status, empty for rows.
QString listStatusText(ListBody body);

// "done/total" once an export counts two items or more, else empty.
QString progressText(int done, int total);

// ---- Rows and avatars ---------------------------------------------------

// The custom symbol of a kind; "qivo.note" when nothing is browsed.
QString kindSymbol(std::optional<BackupContentKind> kind);

// The row's title, or the "untitled" text for an empty one.
QString rowTitle(const QString &title);

// The upper-case first letter of the name, spaces and tabs trimmed; none
// when the first character is no letter (or there is none).
std::optional<QString> avatarInitial(const QString &name);

// The initial's point size: 0.42 of the avatar's, rounded half away from zero.
int avatarInitialSize(double avatarSize);

// ---- Conversations ------------------------------------------------------

// Labels only in group chats: more than one distinct other sender.
bool senderLabelsEnabled(const QList<BackupContents::Message> &messages);

// A time header before a dated message that starts the chat, follows an
// undated one, another day's, or comes more than an hour after the last.
bool showsTimeHeader(const BackupContents::Message &message, const BackupContents::Message *previous);

// The sender above the first of each run of messages from one other person.
bool showsSenderLabel(
    bool labelsEnabled, const BackupContents::Message &message, const BackupContents::Message *previous);

// ---- Overview rows ------------------------------------------------------

enum class Accessory { Progress, Spinner, Chevron, Nothing, ExportButton };

struct KindRowInput
{
    std::optional<qint64> count;
    bool exporting = false; // this kind's export runs
    bool opens = false; // the kind has an item list
};

Accessory accessory(const KindRowInput &row);

// The count, or the "none" text for 0; empty while counting or exporting.
QString countText(const KindRowInput &row, const QLocale &locale = QLocale());

} // namespace Qivo::BrowserRules
