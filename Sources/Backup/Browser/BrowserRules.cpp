// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Browser/BrowserRules.h"

#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <QSet>

#include <cmath>

namespace Qivo::BrowserRules {

using BackupContents::Message;

// Holds the browser's display decisions as functions that depend on their arguments, not on stored
// state, and return an enum, a text or a flag. listBody() picks what the list area shows and
// listStatusText() words that choice. senderLabelsEnabled() judges a whole conversation, and its
// answer is an input of showsSenderLabel(), which compares one message with the one before.
// accessory() and countText() read the same row input, and both let a running export take
// precedence over the count.
Header header(const HeaderInput &input)
{
    Header header;
    if (input.recordTitle)
        header.title = *input.recordTitle;
    else if (input.browsing)
        header.title = BackupContents::title(*input.browsing);
    else
        header.title = localized(u"backupBrowse.title");
    // Only the overview has a subtitle; while a kind is browsed, device and date are left out.
    if (!input.browsing && input.record)
        header.subtitle = input.deviceName + QStringLiteral(" \u00B7 ") + mediumDateTimeText(input.record->date);
    // Back leaves the innermost level first: with a record open inside a list, it closes the
    // record and the list stays.
    if (input.hasOpenedItem)
        header.back = Back::CloseRecord;
    else if (input.browsing)
        header.back = Back::EndBrowsing;
    return header;
}

ListBody listBody(BrowserLoading::Phase itemsPhase, bool visibleEmpty, bool isSearching, bool searchFailed)
{
    switch (itemsPhase) {
    case BrowserLoading::Phase::Loading:
        return ListBody::LoadingRows;
    case BrowserLoading::Phase::Failed:
        return ListBody::ReadFailed;
    case BrowserLoading::Phase::Ready:
        break;
    }
    // An unfinished search with no rows yet still counts as Rows, so "no matches" does not flash
    // up before the search has ended.
    if (!visibleEmpty || isSearching)
        return ListBody::Rows;
    return searchFailed ? ListBody::SearchFailed : ListBody::NoMatches;
}

QString listStatusText(ListBody body)
{
    switch (body) {
    case ListBody::LoadingRows:
        return localized(u"media.loading");
    case ListBody::ReadFailed:
    case ListBody::SearchFailed:
        return localized(u"backupBrowse.unreadable");
    case ListBody::NoMatches:
        return localized(u"media.noMatches");
    case ListBody::Rows:
        break;
    }
    return {};
}

QString progressText(int done, int total)
{
    // A single file has no useful progress: 0 of 1 gives no text, 1 of 2 does.
    if (total < 2)
        return {};
    return localized(u"backupBrowse.progress", qint64(done), qint64(total));
}

QString kindSymbol(std::optional<BackupContentKind> kind)
{
    if (!kind)
        return QStringLiteral("qivo.note");
    switch (*kind) {
    case BackupContentKind::Photos:
        return QStringLiteral("qivo.photo");
    case BackupContentKind::VoiceMemos:
        return QStringLiteral("qivo.microphone");
    case BackupContentKind::Contacts:
        return QStringLiteral("qivo.contact");
    case BackupContentKind::Messages:
        return QStringLiteral("qivo.message");
    case BackupContentKind::Calls:
        return QStringLiteral("qivo.phone");
    case BackupContentKind::Notes:
        return QStringLiteral("qivo.note");
    case BackupContentKind::Bookmarks:
        return QStringLiteral("qivo.bookmark");
    }
    return QStringLiteral("qivo.note");
}

QString rowTitle(const QString &title)
{
    return title.isEmpty() ? localized(u"backupBrowse.untitled") : title;
}

std::optional<QString> avatarInitial(const QString &name)
{
    qsizetype start = 0;
    qsizetype end = name.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(name.at(start)))
        ++start;
    while (end > start && blank(name.at(end - 1)))
        --end;
    // Nothing is left of an empty or blank name. For "  anna " start is 2 and end is 6, so the
    // letter comes from "a".
    if (start == end)
        return std::nullopt;
    // One user-perceived character may be a surrogate pair; letters outside
    // the basic plane count too.
    const char32_t first = name.at(start).isHighSurrogate() && start + 1 < end
        ? QChar::surrogateToUcs4(name.at(start), name.at(start + 1))
        : char32_t(name.at(start).unicode());
    // A name that begins with a digit or sign, such as a phone number, has no initial.
    if (!QChar::isLetter(first))
        return std::nullopt;
    // Upper-casing the string rather than the code point allows a result longer than one
    // character: "ß" becomes "SS".
    return QString::fromUcs4(&first, 1).toUpper();
}

int avatarInitialSize(double avatarSize)
{
    // A size of 40 gives 16.8, rounded to 17.
    return int(std::round(avatarSize * 0.42));
}

bool senderLabelsEnabled(const QList<Message> &messages)
{
    QSet<QString> senders;
    for (const Message &message : messages) {
        if (!message.fromMe)
            senders.insert(message.sender);
        // Stops at the second distinct sender. A chat with one other person stays without labels,
        // as own messages are not counted.
        if (senders.size() > 1)
            return true;
    }
    return false;
}

bool showsTimeHeader(const Message &message, const Message *previous)
{
    if (!message.date)
        return false;
    if (!previous || !previous->date)
        return true;
    // Days are compared in local time, so 23:59 and 00:01 get a header between them though only
    // two minutes apart.
    const QDateTime date = message.date->toLocalTime();
    const QDateTime before = previous->date->toLocalTime();
    if (date.date() != before.date())
        return true;
    // Exactly one hour gives no header, 3601 seconds do. An earlier date on the same day gives a
    // negative number and no header.
    return before.secsTo(date) > 3600;
}

bool showsSenderLabel(bool labelsEnabled, const Message &message, const Message *previous)
{
    if (!labelsEnabled || message.fromMe)
        return false;
    // The label returns after an own message, even if the same person goes on writing.
    return !previous || previous->sender != message.sender || previous->fromMe;
}

Accessory accessory(const KindRowInput &row)
{
    if (row.exporting)
        return Accessory::Progress;
    // Has to precede the tests below, which dereference the count. After it, 5 items give a
    // chevron if the row opens and an export button if not; 0 gives nothing.
    if (!row.count)
        return Accessory::Spinner;
    if (row.opens && *row.count >= 1)
        return Accessory::Chevron;
    if (*row.count == 0)
        return Accessory::Nothing;
    return Accessory::ExportButton;
}

QString countText(const KindRowInput &row, const QLocale &locale)
{
    if (!row.count || row.exporting)
        return {};
    if (*row.count == 0)
        return localized(u"backupBrowse.none");
    return locale.toString(*row.count);
}

} // namespace Qivo::BrowserRules
