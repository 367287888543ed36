// SPDX-License-Identifier: GPL-3.0-or-later
// The transcript, call list and bookmark files.

#include "Backup/Archive/BackupTextFormats.h"

#include "ContentsTestValues.h"
#include "Fixtures.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qivo::BackupContents;
using QivoTest::utc;

namespace {

// Pins down the exact text the transcript, call list and bookmark writers give. Larger samples are
// compared byte for byte, as UTF-8, with fixture files; edge cases are tables of small inputs with
// the expected text beside them. The call tests go through a helper that checks the frame of the
// CSV file and hands back the one line inside it, so their tables need to state only what varies.
// Bookmark trees are built by hand from two small factories.
const QString bom = QStringLiteral("\uFEFF");
const QString header = QStringLiteral("Date,Number,Type,Duration\r\n");

// The line of one call, without the file's header and line end.
QString callLine(const Call &call)
{
    // The byte order mark and the header come off the front (1 + 27 characters) and the final CR
    // LF off the end, so a default call gives ",,Missed,0:00".
    const QString csv = callListCSV({ call });
    EXPECT_TRUE(csv.startsWith(bom + header));
    EXPECT_TRUE(csv.endsWith(QStringLiteral("\r\n")));
    return csv.mid(bom.size() + header.size()).chopped(2);
}

Call numberCall(const QString &number)
{
    // The other fields keep their defaults, which the writer shows as no date, "Missed" and
    // "0:00".
    Call call;
    call.number = number;
    return call;
}

// A node with a URL is a bookmark. It can still be given children, which the golden file test uses
// to nest one bookmark in another.
BookmarkNodePtr bookmark(const QString &title, const QString &url, QList<BookmarkNodePtr> children = {})
{
    return std::make_shared<BookmarkNode>(BookmarkNode { title, url, std::move(children) });
}

BookmarkNodePtr folder(const QString &title, QList<BookmarkNodePtr> children = {})
{
    // The absent URL, not the presence of children, is what makes a node a folder, so an empty
    // folder remains a folder.
    return std::make_shared<BookmarkNode>(BookmarkNode { title, std::nullopt, std::move(children) });
}

} // namespace

TEST(BackupContentsTextFormats, TranscriptMatchesTheGoldenFile)
{
    const QList<Message> messages {
        { utc(2024, 3, 1, 17, 5, 30), QStringLiteral("Alice"), QStringLiteral("Hi there"), false },
        { std::nullopt, QStringLiteral("Me"), QStringLiteral("multi\nline"), true },
    };
    EXPECT_EQ(
        messageTranscript(messages).toUtf8(), QivoTest::fixtureBytes(QStringLiteral("BackupContents/transcript.txt")));
    // No messages still give one line end, not an empty string.
    EXPECT_EQ(messageTranscript({}), QStringLiteral("\n"));
    // A message without a date keeps its brackets, with nothing between them.
    EXPECT_EQ(messageTranscript({ { std::nullopt, QStringLiteral("A"), QStringLiteral("x"), false },
                  { std::nullopt, QStringLiteral("B"), QStringLiteral("y"), false } }),
        QStringLiteral("[] A: x\n[] B: y\n"));
}

TEST(BackupContentsTextFormats, CallListMatchesTheGoldenFile)
{
    // The rows combine the special cases: 59.5 seconds round up to 1:00, 3725 seconds are 1:02:05,
    // and the comma and the double quotes in the numbers force quoting.
    const QList<Call> calls {
        { utc(2024, 3, 1, 17, 34, 56), QStringLiteral("+1 (555) 010-0000"), true, true, false, 59.5 },
        { std::nullopt, QStringLiteral("Smith, J"), false, true, false, 3725 },
        { utc(2025, 1, 1, 4, 59, 59, 900), QStringLiteral("say \"hi\""), false, false, true, 0 },
    };
    EXPECT_EQ(callListCSV(calls).toUtf8(), QivoTest::fixtureBytes(QStringLiteral("BackupContents/calls.csv")));
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the "Da" of "Date" would become part of it.
    EXPECT_EQ(callListCSV({}).toUtf8(),
        QByteArray("\xEF\xBB\xBF"
                   "Date,Number,Type,Duration\r\n"));
}

TEST(BackupContentsTextFormats, CallTypes)
{
    // Outgoing is decided first, so an outgoing call is never "Missed", answered or not. Only then
    // does answered choose between "Incoming" and "Missed", and FaceTime just adds a suffix.
    const struct
    {
        bool outgoing, answered, faceTime;
        const char *type;
    } cases[] = {
        { true, false, false, "Outgoing" },
        { true, true, false, "Outgoing" },
        { false, true, false, "Incoming" },
        { false, false, false, "Missed" },
        { false, false, true, "Missed (FaceTime)" },
        { true, true, true, "Outgoing (FaceTime)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Call call;
        call.outgoing = c.outgoing;
        call.answered = c.answered;
        call.faceTime = c.faceTime;
        EXPECT_EQ(callLine(call), QStringLiteral(",,%1,0:00").arg(QString::fromUtf8(c.type)));
    }
}

TEST(BackupContentsTextFormats, CallFieldsAreQuotedWhenNeeded)
{
    // A field is quoted for a comma, a double quote or a line break, with U+2028 and U+0085
    // counted as line breaks; inner quotes are doubled, so a"b becomes "a""b". A semicolon or an
    // apostrophe alone changes nothing.
    const struct
    {
        const char *name;
        QString number;
        QString field;
    } cases[] = {
        { "plain", QStringLiteral("+15550100"), QStringLiteral("+15550100") },
        { "comma", QStringLiteral("1,2"), QStringLiteral("\"1,2\"") },
        { "double quote", QStringLiteral("a\"b"), QStringLiteral("\"a\"\"b\"") },
        { "line feed", QStringLiteral("a\nb"), QStringLiteral("\"a\nb\"") },
        { "carriage return", QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"") },
        { "line separator", QStringLiteral("a\u2028b"), QStringLiteral("\"a\u2028b\"") },
        { "next line", QStringLiteral("a\u0085b"), QStringLiteral("\"a\u0085b\"") },
        { "apostrophe and semicolon", QStringLiteral("o'k;x"), QStringLiteral("o'k;x") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callLine(numberCall(c.number)), u',' + c.field + QStringLiteral(",Missed,0:00"));
    }
}

TEST(BackupContentsTextFormats, CallDurations)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the split into units: 59.5 becomes 60 and so 1:00, and 3599.5 gains an
    // hour field. Hours run on past a day, 360000 seconds being 100:00:00. Values that are not
    // finite, or far too large, read as 0:00.
    const struct
    {
        double seconds;
        const char *text;
    } cases[] = {
        { 0, "0:00" },
        { 59, "0:59" },
        { 59.49, "0:59" },
        { 59.5, "1:00" },
        { 60, "1:00" },
        { 599, "9:59" },
        { 3599.4, "59:59" },
        { 3599.5, "1:00:00" },
        { 3600, "1:00:00" },
        { 3725, "1:02:05" },
        { 360000, "100:00:00" },
        { -0.4, "0:00" },
        { inf, "0:00" },
        { -inf, "0:00" },
        { std::numeric_limits<double>::quiet_NaN(), "0:00" },
        { 1e300, "0:00" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(callDurationText(c.seconds), QString::fromUtf8(c.text));
    }
}

TEST(BackupContentsTextFormats, BookmarksMatchTheGoldenFile)
{
    BookmarkNode root;
    root.children = {
        folder(QStringLiteral("Work & Play"),
            { bookmark(QStringLiteral("Q's <site>"), QStringLiteral("https://example.com/?a=1&b=\"2\"")) }),
        folder(QStringLiteral("Empty"), { folder(QStringLiteral("Deeper")) }),
        bookmark(QStringLiteral("Top"), QStringLiteral("https://top.example/")),
        bookmark(QStringLiteral("Parent"), QStringLiteral("https://p.example/"),
            { bookmark(QStringLiteral("Hidden"), QStringLiteral("https://hidden.example/")) }),
    };
    EXPECT_EQ(bookmarksHTML(root).toUtf8(), QivoTest::fixtureBytes(QStringLiteral("BackupContents/bookmarks.html")));
    // The count takes in the bookmark nested under "Parent" but no folders: Q's site, Top, Parent
    // and Hidden make 4.
    EXPECT_EQ(bookmarkCount(root), 4);
    // The "Empty" folder holds just another folder, so it counts as 0.
    EXPECT_EQ(bookmarkCount(*root.children[1]), 0);
}

TEST(BackupContentsTextFormats, BookmarkListsIndentByDepth)
{
    QStringList lines { QStringLiteral("before") };
    // Lines are appended after those already in the list, and depth 2 indents by eight spaces. A
    // folder with no bookmarks leaves no entry, yet the list's own tags are still written.
    writeBookmarksHTML({ folder(QStringLiteral("Empty")) }, 2, lines);
    EXPECT_EQ(lines,
        (QStringList {
            QStringLiteral("before"), QStringLiteral("        <DL><p>"), QStringLiteral("        </DL><p>") }));
}
