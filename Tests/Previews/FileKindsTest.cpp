// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/FileKinds.h"
#include "Previews/FileThumbnails.h"

#include <gtest/gtest.h>

using namespace Qivo;

TEST(FileKinds, TellsTheKindFromTheLastExtensionInAnyCase)
{
    // Only the part after the last dot of the file name counts. "archive.tar.gz" therefore gives
    // "gz", which has no kind, and the dot in "folder.jpg/inside" belongs to the folder, so that
    // name has no extension.
    const struct
    {
        const char *name;
        std::optional<FileKind> kind;
    } cases[] = {
        { "IMG_0001.JPG", FileKind::Image },
        { "/DCIM/100APPLE/IMG_0002.heic", FileKind::Image },
        { "raw.DNG", FileKind::Image },
        { "clip.MOV", FileKind::Video },
        { "song.mp3", FileKind::Audio },
        { "report.pdf", FileKind::Pdf },
        { "notes.txt", FileKind::Text },
        { "main.cpp", FileKind::Text },
        { "letter.docx", FileKind::Document },
        { "book.epub", FileKind::Document },
        { "photos.zip", FileKind::Archive },
        { "archive.tar.gz", std::nullopt },
        { "README", std::nullopt },
        { "folder.jpg/inside", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(FileKinds::kindOf(name), c.kind);
        // A thumbnail can be asked for exactly when the name has a kind. None of these files is
        // opened, so the name alone decides.
        EXPECT_EQ(canMakeFileThumbnail(name), c.kind.has_value());
    }
    EXPECT_EQ(FileKinds::extensionOf(u"archive.tar.gz"), QStringLiteral("gz"));
}

TEST(FileKinds, TheSetsAreDisjointAndPdfIsInNone)
{
    const QList<const QSet<QString> *> sets { &FileKinds::imageExtensions(), &FileKinds::videoExtensions(),
        &FileKinds::audioExtensions(), &FileKinds::textExtensions(), &FileKinds::documentExtensions(),
        &FileKinds::archiveExtensions() };
    // In the same order as `sets`; a new extension needs its count changed here and in the sum
    // below.
    const QList<qsizetype> sizes { 12, 4, 5, 17, 7, 1 };
    QSet<QString> all;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i]->size(), sizes[i]);
        all.unite(*sets[i]);
    }
    // The union reaches the sum of the sizes, 46, only if no extension is in two sets; a shared
    // one would be counted once and leave it short.
    EXPECT_EQ(all.size(), 12 + 4 + 5 + 17 + 7 + 1);
    EXPECT_FALSE(all.contains(QStringLiteral("pdf")));
}

TEST(FileKinds, DecodesTextAsStrictUtf8ElseUtf16ByItsMark)
{
    const QString sample = QStringLiteral("Grüße, 世界");
    // The euro sign takes three bytes in UTF-8, so the text has five. Without the last one, two
    // bytes of an unfinished character remain after "ab".
    QByteArray cutUtf8 = QStringLiteral("ab€").toUtf8();
    cutUtf8.chop(1); // a three-byte character cut short
    const auto utf16 = [&](bool bigEndian, bool mark) {
        QByteArray bytes;
        if (mark)
            bytes += bigEndian ? QByteArray("\xfe\xff", 2) : QByteArray("\xff\xfe", 2);
        for (QChar c : sample) {
            // Splitting the unit by shifts gives the same bytes on a machine of either byte order.
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xff);
            bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
        }
        return bytes;
    };
    const struct
    {
        const char *name;
        QByteArray bytes;
        std::optional<QString> text;
        // Set when the bytes stop at a read limit: an unfinished character at the end is then
        // dropped instead of making the whole text invalid.
        bool cutAtLimit = false;
    } cases[] = {
        { "UTF-8", sample.toUtf8(), sample },
        { "nothing", QByteArray(), QString() },
        { "UTF-16 little-endian with its mark", utf16(false, true), sample },
        { "UTF-16 big-endian with its mark", utf16(true, true), sample },
        { "UTF-16 without a mark is little-endian", utf16(false, false), sample },
        { "UTF-8 cut inside a character at the read limit", cutUtf8, QStringLiteral("ab"), true },
        { "odd bytes that are no UTF-8", QByteArray("\xff\x41\x42", 3), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The three odd bytes fail both ways: 0xff never occurs in UTF-8, and UTF-16 needs an even
        // count.
        EXPECT_EQ(FileKinds::decodeText(c.bytes, c.cutAtLimit), c.text);
    }
}

TEST(FileKinds, FirstLinesSkipBlankOnesAndTurnTabsIntoSpaces)
{
    // A line is trimmed before it counts, so one made of blanks uses up none of the four. In the
    // row of Unicode breaks the result stops at "d" because that is the fourth line.
    const struct
    {
        const char *name;
        QString text;
        QString lines;
    } cases[] = {
        { "ten lines give four", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"), QStringLiteral("1\n2\n3\n4") },
        { "blank lines and spaces skipped", QStringLiteral("\n\n   \nfirst\r\n\r\n  second  \n\t\n"),
            QStringLiteral("first\nsecond") },
        { "a tab between words", QStringLiteral("one\ttwo"), QStringLiteral("one two") },
        { "every Unicode break",
            QStringLiteral("a\x0b"
                           "b\x0c"
                           "c\u0085d\u2028e\u2029f"),
            QStringLiteral("a\nb\nc\nd") },
        { "only blanks", QStringLiteral(" \n\t\n \r\n"), QString() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileKinds::firstLines(c.text), c.lines);
    }
}
