// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of backup content and the file names made from titles.

#include "Backup/Archive/BackupContents.h"

#include "PrintTo.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;

// Pins down the fixed strings of the content kinds and the rules by which safeFileName turns any
// title into a usable file name. The kinds are checked in the order of allKinds, with the raw
// value converted both ways. The file names are checked through a table of titles, many of them at
// the edge of a limit: 80 characters as a reader sees them, and 200 bytes of UTF-8.
TEST(BackupContentsKinds, RawValuesTitlesAndBrowsableKinds)
{
    const QStringList raw { QStringLiteral("photos"), QStringLiteral("voiceMemos"), QStringLiteral("contacts"),
        QStringLiteral("messages"), QStringLiteral("calls"), QStringLiteral("notes"), QStringLiteral("bookmarks") };
    const QStringList titles { QStringLiteral("Photos"), QStringLiteral("Voice Memos"), QStringLiteral("Contacts"),
        QStringLiteral("Messages"), QStringLiteral("Call History"), QStringLiteral("Notes"),
        QStringLiteral("Bookmarks") };
    // The loop indexes both lists by position in allKinds, so a kind added there without its
    // strings here must stop the test before it reads past their end.
    ASSERT_EQ(allKinds.size(), size_t(raw.size()));
    for (size_t i = 0; i < allKinds.size(); ++i) {
        SCOPED_TRACE(raw[qsizetype(i)].toStdString());
        EXPECT_EQ(rawValue(allKinds[i]), raw[qsizetype(i)]);
        EXPECT_EQ(kindFromRawValue(raw[qsizetype(i)]), allKinds[i]);
        EXPECT_EQ(title(allKinds[i]), titles[qsizetype(i)]);
    }
    // "Photos" is the title, not the raw value "photos": the lookup is case-sensitive and gives
    // nullopt for text it does not know.
    EXPECT_EQ(kindFromRawValue(u"Photos"), std::nullopt);
    EXPECT_EQ(browsableKinds(),
        (QSet<BackupContentKind> {
            BackupContentKind::Contacts, BackupContentKind::Notes, BackupContentKind::Messages }));
}

TEST(BackupContentsFileNames, SafeFileName)
{
    // One short of the 80-character limit, so exactly one more character fits and the cases below
    // show what counts as one.
    const QString a79(79, u'a');
    // Man, woman, girl and boy joined: one character of 25 bytes.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // The order of steps matters in these cases. White space is trimmed once, then dots, so ". .
    // ." keeps the spaces inside its outer dots and gives " . ". The cut comes after trimming, so
    // a space or dot that lands at the end through the cut stays.
    const struct
    {
        const char *name;
        QString title;
        // Worked sizes for the long titles: 66 euro signs of 3 bytes make 198, and one more would
        // make 201. 80 letters of 2 bytes are only 160, so there the character limit decides. 8
        // families of 25 bytes make exactly 200. An "e" with 99 accents of 2 bytes makes 199, and
        // it is split only because the single character is larger than the limit.
        QString expected;
    } cases[] = {
        { "separators and dots trimmed", QStringLiteral("  ..Report: 2024/Q1..  "), QStringLiteral("Report- 2024-Q1") },
        { "first non-empty line", QStringLiteral("\n\nSecond line\nthird"), QStringLiteral("Second line") },
        { "CR LF lines", QStringLiteral("\r\n\r\nAfter CRLF\r\nnext"), QStringLiteral("After CRLF") },
        { "vertical tab, form feed, NEL", QStringLiteral("\v\f\u0085Here\vthere"), QStringLiteral("Here") },
        { "line and paragraph separators", QStringLiteral("\u2028Para\u2029x"), QStringLiteral("Para") },
        { "only dots", QStringLiteral("....."), QStringLiteral("Untitled") },
        { "only spaces", QStringLiteral("   "), QStringLiteral("Untitled") },
        { "empty", QString(), QStringLiteral("Untitled") },
        { "only line breaks", QStringLiteral("\n\r\n"), QStringLiteral("Untitled") },
        { "spaces trimmed before dots", QStringLiteral(". . ."), QStringLiteral(" . ") },
        { "a lone slash", QStringLiteral("/"), QStringLiteral("-") },
        { "tabs", QStringLiteral("\t tab\t"), QStringLiteral("tab") },
        { "cut keeps a trailing space", a79 + u' ' + QString(20, u'b'), a79 + u' ' },
        { "cut keeps a trailing dot", a79 + u'.' + QString(20, u'b'), a79 + u'.' },
        { "cut counts a combining accent with its letter", a79 + QStringLiteral("e\u0301zzz"),
            a79 + QStringLiteral("e\u0301") },
        { "cut counts a flag as one character", a79 + QStringLiteral("\U0001F1E9\U0001F1EAx"),
            a79 + QStringLiteral("\U0001F1E9\U0001F1EA") },
        { "80 characters stay whole", QString(80, u'z'), QString(80, u'z') },
        { "bidirectional controls dropped", QStringLiteral("\u202Eevil.txt\u202C \u2066x\u2069\u200F\u061C"),
            QStringLiteral("evil.txt x") },
        { "format characters dropped", QStringLiteral("\uFEFFa\u200Bb\u00ADc\U000E0041"), QStringLiteral("abc") },
        { "control characters dropped", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\u0007c\u001B")),
            QStringLiteral("abc") },
        { "joiners stay", QStringLiteral("\U0001F469\u200D\U0001F4BB"), QStringLiteral("\U0001F469\u200D\U0001F4BB") },
        { "only format characters", QStringLiteral("\u202E\u200B"), QStringLiteral("Untitled") },
        { "multi-byte letters cut at 200 bytes", QString(80, u'\u20AC'), QString(66, u'\u20AC') },
        { "two-byte letters cut at 200 bytes", QString(120, u'\u00E9'), QString(80, u'\u00E9') },
        { "clusters cut whole within 200 bytes", family.repeated(80), family.repeated(8) },
        { "a cluster larger than 200 bytes cut between code points", QStringLiteral("e") + QString(150, u'\u0301'),
            QStringLiteral("e") + QString(99, u'\u0301') },
    };
    for (const auto &c : cases) {
        // Several titles consist of invisible characters, so a failure is told apart by the name
        // of its case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safeFileName(c.title), c.expected);
    }
}
