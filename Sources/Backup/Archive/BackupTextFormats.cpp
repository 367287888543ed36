// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupTextFormats.h"

#include "Platform/Text/Localized.h"

#include <cmath>

namespace Qivo::BackupContents {

namespace {

// Only these characters would break a row apart; a field with plain spaces stays unquoted.
bool needsQuotes(const QString &field)
{
    for (const QChar c : field) {
        if (c == u',' || c == u'"' || isLineBreak(c))
            return true;
    }
    return false;
}

QString csvField(const QString &field)
{
    if (!needsQuotes(field))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString callType(const Call &call)
{
    // The direction is tested first, so an outgoing call nobody answered is still outgoing, not
    // missed.
    QString type = call.outgoing ? localized(u"backupBrowse.call.outgoing")
        : call.answered          ? localized(u"backupBrowse.call.incoming")
                                 : localized(u"backupBrowse.call.missed");
    if (call.faceTime)
        type += QStringLiteral(" (FaceTime)");
    return type;
}

QString htmlEscaped(const QString &text)
{
    QString escaped = text;
    // The ampersand must go first: after the others, the "&lt;" made from "<" would turn into
    // "&amp;lt;".
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    escaped.replace(u'"', QStringLiteral("&quot;"));
    return escaped;
}

} // namespace

const DateFormat &messageLineDateFormatter()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const DateFormat format { QStringLiteral("yyyy-MM-dd HH:mm"), false };
    return format;
}

const DateFormat &callDateFormatter()
{
    static const DateFormat format { QStringLiteral("yyyy-MM-dd HH:mm:ss"), false };
    return format;
}

QString messageTranscript(const QList<Message> &messages)
{
    QStringList lines;
    lines.reserve(messages.size());
    for (const Message &message : messages) {
        // A message without a date keeps its line, with an empty string in the date's place.
        const QString date = message.date ? messageLineDateFormatter().format(*message.date) : QString();
        lines.append(localized(u"backupBrowse.messageLine", date, message.sender, message.text));
    }
    return lines.join(u'\n') + u'\n';
}

QString callDurationText(double seconds)
{
    // Rounding comes before the split into units, so 59.6 shows as "1:00" and not as "0:60".
    const double rounded = std::round(seconds);
    // 2^63 itself is out of range; every double below it converts exactly.
    const bool countable = std::isfinite(rounded) && std::fabs(rounded) < 9.2233720368547758e18;
    // The range is checked before the cast, since converting NaN or a value beyond qint64 is
    // undefined in C++.
    const qint64 total = countable ? qint64(rounded) : 0;
    if (total < 3600)
        return QString::asprintf("%lld:%02lld", total / 60, total % 60);
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05".
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
}

QString callListCSV(const QList<Call> &calls)
{
    // The header is inserted as it is, without csvField, so the localized text must bring its own
    // commas and any quoting, in the column order used below.
    QStringList lines { localized(u"backupBrowse.callsHeader") };
    lines.reserve(calls.size() + 1);
    for (const Call &call : calls) {
        const QString date = call.date ? callDateFormatter().format(*call.date) : QString();
        lines.append(QStringList { csvField(date), csvField(call.number), csvField(callType(call)),
            csvField(callDurationText(call.durationSeconds)) }
                         .join(u','));
    }
    return QChar(0xFEFF) + lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

int bookmarkCount(const BookmarkNode &node)
{
    // A node with a url counts itself and still adds its children. The recursion ends only if the
    // nodes form a tree without circles.
    int count = node.url ? 1 : 0;
    for (const BookmarkNodePtr &child : node.children) {
        if (child)
            count += bookmarkCount(*child);
    }
    return count;
}

void writeBookmarksHTML(const QList<BookmarkNodePtr> &nodes, int depth, QStringList &lines)
{
    // A folder's heading stands four spaces further in than this list, which is where its own list
    // starts at depth + 1.
    const QString indent = QString(4 * depth, u' ');
    lines.append(indent + QStringLiteral("<DL><p>"));
    for (const BookmarkNodePtr &node : nodes) {
        if (!node)
            continue;
        if (node->url) {
            lines.append(indent + QStringLiteral("    <DT><A HREF=\"") + htmlEscaped(*node->url) + QStringLiteral("\">")
                + htmlEscaped(node->title) + QStringLiteral("</A>"));
        } else if (bookmarkCount(*node) >= 1) {
            // The count above walks the whole subtree again at each level, which keeps a heading
            // from being written for a folder whose subfolders are all empty.
            lines.append(indent + QStringLiteral("    <DT><H3>") + htmlEscaped(node->title) + QStringLiteral("</H3>"));
            writeBookmarksHTML(node->children, depth + 1, lines);
        }
    }
    lines.append(indent + QStringLiteral("</DL><p>"));
}

QString bookmarksHTML(const BookmarkNode &root)
{
    QStringList lines {
        QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>"),
        QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">"),
        QStringLiteral("<TITLE>Bookmarks</TITLE>"),
        QStringLiteral("<H1>Bookmarks</H1>"),
    };
    // Only the children are passed on, so the root's own title and url don't appear; a root
    // without children still gives an opening and a closing list line.
    writeBookmarksHTML(root.children, 0, lines);
    return lines.join(u'\n') + u'\n';
}

} // namespace Qivo::BackupContents
