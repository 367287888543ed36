// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/SafeFileName.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using namespace Qivo;

// The safe name rule over every length around the limit, in characters of
// one to four bytes and in clusters of several code points: never past 255
// bytes, never cut inside a character, its extension kept, room left for a
// clash's counter.
TEST(SafeFileNameTest, ALongNameIsCutOnACharacterBoundaryWithItsExtension)
{
    // In UTF-8 these take 1, 2, 3, 4, 3, 8 and 18 bytes. The last three are clusters of 2, 2 and 5
    // code points that a reader sees as one character, so a cut between their code points would be
    // as wrong as one between bytes.
    const QStringList characters { QStringLiteral("a"), QStringLiteral("\u00E9"), QStringLiteral("\u5199"),
        QString::fromUcs4(U"\U0001F4F7"), QStringLiteral("e\u0301"), QString::fromUcs4(U"\U0001F44D\U0001F3FD"),
        QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467") };
    for (const QString &character : characters) {
        // 300 is enough to pass the limit even with the one-byte letter: 300 bytes and 5 for the
        // extension make 305.
        for (int count = 1; count <= 300; ++count) {
            const QString stem = character.repeated(count);
            const QString name = stem + QStringLiteral(".HEIC");
            SCOPED_TRACE(character.toStdString() + " x " + std::to_string(count));
            const QString safe = FileNames::safeLeafName(name, QStringLiteral("fallback"));
            // The limit is the file name limit less the room for a counter, so a name that clashes
            // can still be numbered without being cut again.
            ASSERT_LE(safe.toUtf8().size(), FileNames::maxNameBytes - FileNames::counterBytes);
            ASSERT_TRUE(safe.endsWith(QLatin1String(".HEIC")));
            // Removes ".HEIC", which is 5 UTF-16 units and also 5 bytes; the same 5 returns in the
            // byte sums below.
            const QString kept = safe.chopped(5);
            // A name that already fits must come back unchanged, and the checks on the cut below
            // do not apply to it.
            if (name.toUtf8().size() <= FileNames::maxNameBytes - FileNames::counterBytes) {
                EXPECT_EQ(safe, name);
                continue;
            }
            ASSERT_TRUE(stem.startsWith(kept));
            // As many whole characters as fit.
            const qsizetype characterBytes = character.toUtf8().size();
            // Checks the cut from both sides: only whole characters are kept, and one more would
            // not have fitted. With the 18-byte family, for example, at most 17 bytes may be left
            // unused. The condition leaves out a character too wide to fit even once beside the
            // extension.
            if (characterBytes <= FileNames::maxNameBytes - FileNames::counterBytes - 5) {
                EXPECT_EQ(kept.size() % character.size(), 0);
                EXPECT_GT(kept.toUtf8().size() + characterBytes + 5, FileNames::maxNameBytes - FileNames::counterBytes);
            }
            // A second opinion from Qt's own grapheme rules, which do not depend on how this test
            // built the stem by repetition.
            QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, stem);
            boundaries.setPosition(kept.size());
            EXPECT_TRUE(boundaries.isAtBoundary());
        }
    }
}

// The zero width joiner U+200D is a format character like the ones removed here, but it is what
// holds an emoji family together, so it has to stay. With its override in place, the first name
// would be displayed as "IMG_exe.jpg"; once that is removed, the true extension shows. A slash is
// replaced by a hyphen instead of being dropped, and a name with nothing usable left becomes the
// fallback.
TEST(SafeFileNameTest, FormatCharactersGoAndJoinersStay)
{
    const struct
    {
        const char *name;
        QString given;
        QString expected;
    } cases[] = {
        { "a right-to-left override", QStringLiteral("IMG_\u202Egpj.exe"), QStringLiteral("IMG_gpj.exe") },
        { "isolates and marks", QStringLiteral("\u2066IMG\u2069_\u200F1\u200E.JPG"), QStringLiteral("IMG_1.JPG") },
        { "zero width space and soft hyphen", QStringLiteral("IMG\u200B_\u00AD2.JPG"), QStringLiteral("IMG_2.JPG") },
        { "controls", QStringLiteral("IMG\u0007_\u001B3.JPG"), QStringLiteral("IMG_3.JPG") },
        { "a slash", QStringLiteral("a/b.JPG"), QStringLiteral("a-b.JPG") },
        { "an emoji sequence", QString::fromUcs4(U"\U0001F468\u200D\U0001F469.JPG"),
            QString::fromUcs4(U"\U0001F468\u200D\U0001F469.JPG") },
        { "nothing left", QStringLiteral("\u202E\u202C"), QStringLiteral("fallback") },
        { "dots only", QStringLiteral("..."), QStringLiteral("fallback") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileNames::safeLeafName(c.given, QStringLiteral("fallback")), c.expected);
    }
}

TEST(SafeFileNameTest, AShortFormCarriesTheStartOfALongText)
{
    const QStringList characters { QStringLiteral("a"), QStringLiteral("\u5199"), QString::fromUcs4(U"\U0001F4F7"),
        QStringLiteral("e\u0301") };
    for (const QString &character : characters) {
        // The counts run from a text of one byte to one of 400,000 bytes, which is 100000 of the
        // four-byte character.
        for (const int count : { 1, 50, 85, 86, 128, 129, 1000, 100000 }) {
            const QString text = character.repeated(count);
            SCOPED_TRACE(character.toStdString() + " x " + std::to_string(count));
            const QString shown = FileNames::shortForm(text);
            if (text.toUtf8().size() <= FileNames::shortFormBytes) {
                EXPECT_EQ(shown, text);
                continue;
            }
            // The number is the size of the whole text in bytes, not of the part left out: 100000
            // of the three-byte character end in "… (300000 bytes)".
            const QString tail = QStringLiteral("\u2026 (%1 bytes)").arg(text.toUtf8().size());
            ASSERT_TRUE(shown.endsWith(tail)) << shown.toStdString();
            const QString start = shown.chopped(tail.size());
            // The limit holds for the start alone; the tail is added on top, so the whole short
            // form may be longer than shortFormBytes.
            EXPECT_LE(start.toUtf8().size(), FileNames::shortFormBytes);
            // The start must also use the room it has. The widest character here takes 4 bytes, so
            // cutting between characters wastes at most 3, within the 7 that this allows.
            EXPECT_GT(start.toUtf8().size(), FileNames::shortFormBytes - 8);
            EXPECT_TRUE(text.startsWith(start));
            EXPECT_EQ(start.size() % character.size(), 0) << "cut inside a character";
        }
    }
}

// A phone's name as it is shown, over every length around the listing limit
// in characters of one to four bytes and in clusters of several code points:
// whole up to the limit, past it its start on a character boundary and "…",
// with the full size told for the log line.
TEST(SafeFileNameTest, AShownNameIsWholeUpToTheLimitAndItsStartPastIt)
{
    const QStringList characters { QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("\u5199"),
        QString::fromUcs4(U"\U0001F4F7"), QStringLiteral("e\u0301") };
    for (const QString &character : characters) {
        const qsizetype characterBytes = character.toUtf8().size();
        // Integer division gives the largest count that still fits, so atLimit is the last name
        // shown whole and atLimit + 1 the first one cut, whatever the character's width.
        const qsizetype atLimit = FileNames::maxListedNameBytes / characterBytes;
        // The last count makes a name of about ten million bytes, so a very long name is run
        // through the same checks.
        for (const qsizetype count : { qsizetype(1), atLimit - 1, atLimit, atLimit + 1, atLimit + 2, 4 * atLimit,
                 qsizetype(10'000'000) / characterBytes }) {
            const QString name = character.repeated(count);
            const qsizetype bytes = name.toUtf8().size();
            SCOPED_TRACE(character.toStdString() + " x " + std::to_string(count));
            const FileNames::ShownName shown = FileNames::shownName(name);
            if (bytes <= FileNames::maxListedNameBytes) {
                EXPECT_EQ(shown.text, name);
                // Zero marks a name that was not cut; after a cut the field holds the full size in
                // bytes.
                EXPECT_EQ(shown.cutFromBytes, 0);
                continue;
            }
            EXPECT_EQ(shown.cutFromBytes, bytes);
            ASSERT_TRUE(shown.text.endsWith(QStringLiteral("\u2026")));
            // The ellipsis is a single UTF-16 unit, so dropping one leaves just the start of the
            // name.
            const QString start = shown.text.chopped(1);
            // Two limits are at work: maxListedNameBytes decides whether a name is cut,
            // shortFormBytes how much of it is then kept.
            EXPECT_LE(start.toUtf8().size(), FileNames::shortFormBytes);
            EXPECT_GT(start.toUtf8().size(), FileNames::shortFormBytes - 8);
            EXPECT_TRUE(name.startsWith(start));
            EXPECT_EQ(start.size() % character.size(), 0) << "cut inside a character";
        }
    }
}
