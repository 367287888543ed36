// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qivo;
using namespace Qivo::DuplicateDetector;

namespace {

// Candidates share this date by default, so the date decides only where takenLater changes it.
const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The defaults are equal for all candidates, so a case names just the values that are meant to
// differ.
KeeperCandidate member(const char *id, std::optional<DuplicateQuality> quality = std::nullopt, qint64 pixels = 0,
    qint64 size = 100, std::optional<float> library = std::nullopt)
{
    KeeperCandidate c;
    c.id = QString::fromLatin1(id);
    c.date = t0;
    c.size = size;
    c.pixels = pixels;
    c.quality = quality;
    c.libraryAesthetics = library;
    return c;
}

// The member taken `seconds` after the others (none: undated).
KeeperCandidate takenLater(KeeperCandidate c, std::optional<int> seconds)
{
    // The explicit std::optional is needed, since a bare QDateTime and std::nullopt have no common
    // type for the conditional.
    c.date = seconds ? std::optional(t0.addSecs(*seconds)) : std::nullopt;
    return c;
}

// Takes sharpness first because most cases need nothing else, while the struct is filled as
// aesthetics, faces, sharpness. The first two have the same type, so swapping them would still
// compile.
DuplicateQuality quality(
    float sharpness, std::optional<float> faces = std::nullopt, std::optional<float> aesthetics = std::nullopt)
{
    return DuplicateQuality { aesthetics, faces, sharpness };
}

// The order of members becomes the group's order, which is what chooseKeeper falls back on. The
// preset reason makes three outcomes visible: replaced by the deciding criterion, left as it was,
// or cleared because the date decided.
DuplicateGroup groupOf(const QList<KeeperCandidate> &members)
{
    DuplicateGroup g;
    for (const auto &m : members)
        g.itemIDs.append(m.id);
    g.keepReason = DuplicateKeepReason::Resolution; // kept when nothing decides
    return g;
}

} // namespace

TEST(DuplicateKeeperTest, choices)
{
    struct Case
    {
        const char *what;
        QList<KeeperCandidate> members;
        QStringList expected;
        std::optional<DuplicateKeepReason> reason;
    };
    // Each criterion needs a minimum difference before it counts. Sharpness 110 against 100 is too
    // close and the date decides, while 130 against 100 is enough. Library scores of 0.50 and 0.53
    // stay below 0.04, and 0.50 and 0.60 pass it. A library score on one member alone is not used,
    // so there the measured 0.50 and 0.55 are compared and fall short of 0.08. In the last row z
    // has the best face, yet y wins with half of it and the highest sharpness.
    const Case cases[] = {
        { "a face wins", { member("a", quality(10)), member("b", quality(10, 0.9f)) },
            { QStringLiteral("b"), QStringLiteral("a") }, DuplicateKeepReason::Faces },
        { "no faces: faces skipped, sharpness decides", { member("a", quality(100)), member("b", quality(400)) },
            { QStringLiteral("b"), QStringLiteral("a") }, DuplicateKeepReason::Sharpness },
        { "resolution below its spread is skipped",
            { member("a", std::nullopt, 11900000), member("b", std::nullopt, 12000000) },
            { QStringLiteral("a"), QStringLiteral("b") }, DuplicateKeepReason::Resolution },
        { "resolution decides", { member("a", std::nullopt, 3000000), member("b", std::nullopt, 12000000) },
            { QStringLiteral("b"), QStringLiteral("a") }, DuplicateKeepReason::Resolution },
        { "library aesthetics below 0.04",
            { member("a", std::nullopt, 0, 100, 0.50f), member("b", std::nullopt, 0, 100, 0.53f) },
            { QStringLiteral("a"), QStringLiteral("b") }, DuplicateKeepReason::Resolution },
        { "library aesthetics decide",
            { member("a", std::nullopt, 0, 100, 0.50f), member("b", std::nullopt, 0, 100, 0.60f) },
            { QStringLiteral("b"), QStringLiteral("a") }, DuplicateKeepReason::Aesthetics },
        { "measured aesthetics below 0.08 (library score missing on one)",
            { member("a", quality(5, std::nullopt, 0.50f), 0, 100, 0.9f),
                member("b", quality(5, std::nullopt, 0.55f)) },
            { QStringLiteral("a"), QStringLiteral("b") }, DuplicateKeepReason::Resolution },
        { "nothing measured keeps the order", { member("b"), member("a") },
            { QStringLiteral("b"), QStringLiteral("a") }, DuplicateKeepReason::Resolution },
        // A copy saved later, as sharp within what counts and the larger
        // file (a brightened copy): the one taken first is kept.
        { "as sharp: the first taken, not the larger",
            { takenLater(member("copy", quality(110), 0, 200), 40), member("original", quality(100), 0, 100) },
            { QStringLiteral("original"), QStringLiteral("copy") }, std::nullopt },
        { "nothing measured: the first taken", { takenLater(member("b"), 40), member("a") },
            { QStringLiteral("a"), QStringLiteral("b") }, std::nullopt },
        { "nothing measured: undated last", { takenLater(member("a"), std::nullopt), member("b") },
            { QStringLiteral("b"), QStringLiteral("a") }, std::nullopt },
        // A blurred copy makes sharpness count for the group; between the
        // two that differ by less than it takes, the first taken wins.
        { "a third member's spread decides nothing between the other two",
            { takenLater(member("brighter", quality(110), 0, 200), 40), member("original", quality(100), 0, 100),
                takenLater(member("blurred", quality(10), 0, 300), 80) },
            { QStringLiteral("original"), QStringLiteral("brighter"), QStringLiteral("blurred") },
            DuplicateKeepReason::Sharpness },
        { "a copy clearly sharper is kept",
            { takenLater(member("sharper", quality(130), 0, 50), 40), member("original", quality(100), 0, 100) },
            { QStringLiteral("sharper"), QStringLiteral("original") }, DuplicateKeepReason::Sharpness },
        { "the reason is what gave the keeper most",
            { member("x", quality(100, 0.0f)), member("y", quality(1000, 0.5f)), member("z", quality(10, 1.0f)) },
            { QStringLiteral("y"), QStringLiteral("z"), QStringLiteral("x") }, DuplicateKeepReason::Sharpness },
    };
    for (const Case &c : cases) {
        // Names the case in the output of each check below, as all of them share these lines.
        SCOPED_TRACE(c.what);
        const DuplicateGroup chosen = chooseKeeper(groupOf(c.members), c.members);
        EXPECT_EQ(chosen.itemIDs, c.expected);
        // Where the expected reason is Resolution but the pixels are equal, this checks that the
        // preset reason was left alone.
        EXPECT_EQ(chosen.keepReason, c.reason);
        // The candidates' order does not matter, only the group's.
        QList<KeeperCandidate> reversed(c.members.rbegin(), c.members.rend());
        // Compares the whole group, so the reason must agree as well as the order of ids.
        EXPECT_EQ(chooseKeeper(groupOf(c.members), reversed), chosen);
    }
}

// The choice needs a candidate for each id in the group. With only a known, the pair keeps its
// order b, a, although a is the one with a measured quality. A single member and an empty group
// also come back unchanged, as there is nothing to choose between.
TEST(DuplicateKeeperTest, aMissingCandidateOrASingleMemberLeavesTheGroup)
{
    const QList<KeeperCandidate> one { member("a", quality(10, 0.9f)) };
    DuplicateGroup two;
    two.itemIDs = { QStringLiteral("b"), QStringLiteral("a") };
    EXPECT_EQ(chooseKeeper(two, one), two);
    DuplicateGroup single;
    single.itemIDs = { QStringLiteral("a") };
    EXPECT_EQ(chooseKeeper(single, one), single);
    EXPECT_EQ(chooseKeeper(DuplicateGroup {}, one), DuplicateGroup {});
}

TEST(DuplicateKeeperTest, scoresWithinTheToleranceFallBackToKeeperOrder)
{
    // Faces 1.0, 0.99875 and 0 score 0.4, 0.3995 and 0: the first two tie,
    // and the larger file wins the tie.
    const auto a = member("a", quality(10, 1.0f), 0, 100);
    // The score is 0.99875 × 0.4 = 0.3995, only 0.0005 below that of a, which counts as a tie. The
    // double size then puts b first.
    const auto b = member("b", quality(10, 0.99875f), 0, 200);
    // Spreads the faces over the full range from 0 to 1, so that they count for the group while a
    // and b stay nearly equal.
    const auto c = member("c", quality(10, 0.0f), 0, 50);
    DuplicateGroup g;
    g.itemIDs = { a.id, b.id, c.id };
    const DuplicateGroup chosen = chooseKeeper(g, { a, b, c });
    EXPECT_EQ(chosen.itemIDs, (QStringList { QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c") }));
    // Size only broke the tie; the reason still names the criterion that gave the keeper its
    // score.
    EXPECT_EQ(chosen.keepReason, DuplicateKeepReason::Faces);
}

TEST(DuplicateKeeperTest, aChainOfNearTiesKeepsTheGroupsOrderWhereNothingIsStrictlyBetter)
{
    // Scores 0.4, 0.3995, 0.399 and 0 of equal files: each of the first three
    // ties with its neighbour, so the ids decide among them, and the clearly
    // lower one stays last. (A sort that needs a strict weak order may do
    // anything with such a chain.)
    auto a = member("c", quality(10, 1.0f));
    // The variable names run against the ids: the variable a has the id c, and the variable c has
    // the id a. The best score therefore belongs to the id that sorts last of the three.
    auto b = member("b", quality(10, 0.99875f));
    auto c = member("a", quality(10, 0.9975f));
    auto d = member("d", quality(10, 0.0f));
    DuplicateGroup g;
    // The group starts as c, b, a, d, so the expected a, b, c, d cannot come from leaving it
    // untouched. Dates and sizes are equal, which leaves the ids to break the ties.
    g.itemIDs = { a.id, b.id, c.id, d.id };
    const DuplicateGroup chosen = chooseKeeper(g, { a, b, c, d });
    EXPECT_EQ(chosen.itemIDs,
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
}
