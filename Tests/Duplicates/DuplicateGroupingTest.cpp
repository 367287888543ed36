// SPDX-License-Identifier: GPL-3.0-or-later
// The grouping's rules over samples whose prints are names and whose
// distances a table gives.
#include "Duplicates/DuplicateDetector.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::DuplicateDetector;

namespace {

// Sample dates are seconds after this instant, and UTC keeps daylight saving changes out of the
// gaps.
const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
// Samples share this hash unless a test passes another, so by default two of them meet under the
// equal-hash rule. Half its bits are set, which is enough for the video cases to treat it as
// informative.
constexpr quint64 someHash = 0x0f0f0f0f0f0f0f0full;

// Collects samples, then runs the grouping on them with its own distance callback. The ids serve
// as prints so that the callback can turn two byte arrays back into names and look the pair up. A
// test may change the samples and run again.
struct Fixture
{
    QList<DuplicateSample> samples;
    QHash<QString, float> distances; // "a|b", either order
    // Counts distance lookups over all runs of one fixture; run() does not reset it.
    int calls = 0;

    // Returns a reference into samples so that a test can set further fields, such as duration.
    // Use it before the next add, since an append may move the list's storage. Null seconds leave
    // the sample undated.
    DuplicateSample &add(const QString &id, qint64 size = 100, std::optional<qint64> seconds = 0,
        quint64 hash = someHash, std::optional<float> text = 0.1f)
    {
        DuplicateSample s;
        s.id = id;
        s.size = size;
        if (seconds)
            s.date = t0.addSecs(*seconds);
        s.signature.print = id.toUtf8();
        s.signature.hash = hash;
        s.signature.textConfidence = text;
        samples.append(s);
        return samples.last();
    }
    // One direction is enough, because run() also looks up the reversed key.
    void near(const QString &a, const QString &b, float d) { distances.insert(a + QLatin1Char('|') + b, d); }

    DuplicateGrouping run(bool interim = false)
    {
        return groupDuplicates(samples, interim, {}, [this](const QByteArray &a, const QByteArray &b) {
            ++calls;
            const QString x = QString::fromUtf8(a), y = QString::fromUtf8(b);
            const QString key = x + QLatin1Char('|') + y, reverse = y + QLatin1Char('|') + x;
            // A pair found under neither key gets 0.9. That is beyond the photo limit of 0.4, so
            // pairs a test does not name stay apart.
            return std::optional<float>(distances.value(key, distances.value(reverse, 0.9f)));
        });
    }
};

// A result that asks for text scores is reported as a failure and comes back as an empty list, so
// a test that expects no groups cannot pass on it by mistake.
QList<QStringList> idsOf(const DuplicateGrouping &grouping)
{
    QList<QStringList> ids;
    if (const auto *groups = std::get_if<QList<DuplicateGroup>>(&grouping)) {
        for (const DuplicateGroup &g : *groups) {
            EXPECT_EQ(g.kind, DuplicateGroup::Kind::Similar);
            EXPECT_FALSE(g.keepReason);
            ids.append(g.itemIDs);
        }
    } else {
        ADD_FAILURE() << "needsText";
    }
    return ids;
}

QStringList L(std::initializer_list<const char *> ids)
{
    QStringList list;
    for (const char *id : ids)
        list.append(QString::fromLatin1(id));
    return list;
}

} // namespace

TEST(DuplicateGroupingTest, fewerThanTwoSamplesGiveNoGroups)
{
    Fixture none;
    EXPECT_TRUE(idsOf(none.run()).isEmpty());
    Fixture one;
    one.add(QStringLiteral("a"));
    EXPECT_TRUE(idsOf(one.run()).isEmpty());
}

TEST(DuplicateGroupingTest, pairRules)
{
    struct Case
    {
        const char *what;
        qint64 secondsB;
        quint64 hashB;
        float distance;
        bool screenshotA;
        std::optional<float> textB;
        bool joined;
    };
    // The first two rows lie 100000 s apart, so only the equal hashes can join them: 0.05 does,
    // 0.2 does not. Where b has hash 1, time has to do it: 0.35 joins at 600 s but not at 901 s. A
    // distance of exactly 0.4 still joins.
    const Case cases[] = {
        { "equal hashes, strict, screenshot", 100000, someHash, 0.05f, true, 0.1f, true },
        { "equal hashes, not strict, screenshot", 100000, someHash, 0.2f, true, 0.1f, false },
        { "600 s apart, photos", 600, 1, 0.35f, false, 0.2f, true },
        { "901 s apart", 901, 1, 0.35f, false, 0.2f, false },
        { "beyond the photo limit", 10, 1, 0.41f, false, 0.2f, false },
        { "at the photo limit", 10, 1, 0.4f, false, 0.2f, true },
        { "text-like second, not strict", 10, 1, 0.3f, false, 0.7f, false },
        { "text-like second, strict", 10, someHash, 0.1f, false, 0.7f, true },
    };
    for (const Case &c : cases) {
        Fixture f;
        f.add(QStringLiteral("a")).isScreenshot = c.screenshotA;
        f.add(QStringLiteral("b"), 50, c.secondsB, c.hashB, c.textB);
        f.near(QStringLiteral("a"), QStringLiteral("b"), c.distance);
        EXPECT_EQ(idsOf(f.run()).size(), c.joined ? 1 : 0) << c.what;
    }
}

// Apart from b's missing text score, this is the 600 s row of pairRules that joins, so the score
// alone decides. Only b is asked for, as a already has 0.1.
TEST(DuplicateGroupingTest, anUnmeasuredTextLikenessIsAskedForOrKeepsThePairApart)
{
    Fixture f;
    f.add(QStringLiteral("a"));
    f.add(QStringLiteral("b"), 50, 600, 1, std::nullopt);
    f.near(QStringLiteral("a"), QStringLiteral("b"), 0.35f);
    const DuplicateGrouping asked = f.run(false);
    // Fatal on failure, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<QSet<QString>>(asked));
    EXPECT_EQ(std::get<QSet<QString>>(asked), QSet<QString> { QStringLiteral("b") });
    EXPECT_TRUE(idsOf(f.run(true)).isEmpty());
}

TEST(DuplicateGroupingTest, windowsEndAfterFortySamples)
{
    // a and z share a hash and lie in one time window, 41 samples apart in
    // both stages; nothing in between joins either.
    Fixture f;
    f.add(QStringLiteral("a"), 100, 0, someHash);
    // The fillers keep the default distance of 0.9 to every other sample, and their date lies
    // between those of a and z.
    for (int i = 0; i < 40; ++i)
        f.add(QStringLiteral("m%1").arg(i), 100, 1, someHash);
    f.add(QStringLiteral("z"), 100, 2, someHash);
    f.near(QStringLiteral("a"), QStringLiteral("z"), 0.01f);
    EXPECT_TRUE(idsOf(f.run()).isEmpty());
    // Index 20 holds m19. Without it z moves from index 41 to 40, and 40 places apart is still
    // compared.
    f.samples.removeAt(20);
    EXPECT_EQ(idsOf(f.run()), QList<QStringList> { L({ "a", "z" }) });
}

TEST(DuplicateGroupingTest, videosJoinOnlyVideosOfNearlyOneLengthWithInformativeHashes)
{
    struct Case
    {
        double a, b;
        quint64 hash;
        bool joined;
    };
    // The length tolerance is no plain percentage: 0.4 s on 10 s (4 percent) passes, while 2.1 s
    // on 100 s fails. The last three rows have equal lengths, so the hash decides: all bits set or
    // only two set is too uniform, three set is enough.
    const Case cases[] = {
        { 10, 10.4, someHash, true },
        { 100, 101.9, someHash, true },
        { 100, 102.1, someHash, false },
        { 10, 10, ~quint64(0), false },
        { 10, 10, 0x3, false },
        { 10, 10, 0x7, true },
    };
    for (const Case &c : cases) {
        Fixture f;
        f.add(QStringLiteral("a"), 100, 0, c.hash).duration = c.a;
        f.add(QStringLiteral("b"), 90, 10, c.hash).duration = c.b;
        f.near(QStringLiteral("a"), QStringLiteral("b"), 0.05f);
        EXPECT_EQ(idsOf(f.run()).size(), c.joined ? 1 : 0) << c.a << " " << c.b << " " << c.hash;
    }
    Fixture photos; // uniform photos can still be duplicates
    photos.add(QStringLiteral("a"), 100, 0, ~quint64(0));
    photos.add(QStringLiteral("b"), 90, 10, ~quint64(0));
    photos.near(QStringLiteral("a"), QStringLiteral("b"), 0.05f);
    EXPECT_EQ(idsOf(photos.run()).size(), 1);
    // Only b gets a duration, which makes it the one video. At distance 0 nothing but the
    // difference in kind can keep the pair apart.
    Fixture mixed;
    mixed.add(QStringLiteral("a"), 100, 0);
    mixed.add(QStringLiteral("b"), 90, 10).duration = 5;
    mixed.near(QStringLiteral("a"), QStringLiteral("b"), 0.0f);
    EXPECT_TRUE(idsOf(mixed.run()).isEmpty());
    Fixture far; // the video limit is 0.2
    far.add(QStringLiteral("a"), 100, 0).duration = 5;
    far.add(QStringLiteral("b"), 90, 10).duration = 5;
    far.near(QStringLiteral("a"), QStringLiteral("b"), 0.25f);
    EXPECT_TRUE(idsOf(far.run()).isEmpty());
}

// With its first file kept, the group of b frees 2000000 + 1000000 bytes and that of x frees
// 3000000. This tie shows that totals do not count, as x and y are larger together (7000000
// against 6000000). The last two groups tie at 1 byte, and the earlier one comes first.
TEST(DuplicateGroupingTest, chainsJoinAndGroupsComeByReclaimableBytes)
{
    Fixture f;
    // All nine hashes differ, so samples can only meet through their dates.
    f.add(QStringLiteral("a"), 1000000, 0, 1);
    f.add(QStringLiteral("b"), 3000000, 100, 2);
    f.add(QStringLiteral("c"), 2000000, 200, 3);
    f.add(QStringLiteral("x"), 4000000, 5000, 4);
    f.add(QStringLiteral("y"), 3000000, 5100, 5);
    f.add(QStringLiteral("p"), 1, 9000, 6);
    f.add(QStringLiteral("q"), 1, 9100, 7);
    f.add(QStringLiteral("r"), 1, 20000, 8);
    f.add(QStringLiteral("s"), 1, 20100, 9);
    f.near(QStringLiteral("a"), QStringLiteral("b"), 0.3f);
    f.near(QStringLiteral("b"), QStringLiteral("c"), 0.3f);
    f.near(QStringLiteral("x"), QStringLiteral("y"), 0.3f);
    f.near(QStringLiteral("r"), QStringLiteral("s"), 0.3f);
    f.near(QStringLiteral("p"), QStringLiteral("q"), 0.3f);
    // a–c are far apart, yet one group through b; the largest file first.
    EXPECT_EQ(idsOf(f.run()),
        (QList<QStringList> { L({ "b", "c", "a" }), L({ "x", "y" }), L({ "p", "q" }), L({ "r", "s" }) }));
}

TEST(DuplicateGroupingTest, aCancelledPassGivesNoGroups)
{
    Fixture f;
    f.add(QStringLiteral("a"));
    f.add(QStringLiteral("b"), 50, 10);
    f.near(QStringLiteral("a"), QStringLiteral("b"), 0.1f);
    // Called directly because run() passes no cancel check. The callback gives 0 for any pair, so
    // only the cancellation can keep a and b apart.
    const auto grouping = groupDuplicates(
        f.samples, false, [] { return true; },
        [](const QByteArray &, const QByteArray &) { return std::optional<float>(0.0f); });
    EXPECT_TRUE(idsOf(grouping).isEmpty());
}

TEST(DuplicateGroupingTest, withoutPrintsNothingIsCompared)
{
    Fixture f;
    f.add(QStringLiteral("a")).signature.print.reset();
    f.add(QStringLiteral("b"), 50, 10);
    EXPECT_TRUE(idsOf(f.run()).isEmpty());
    // The pair has no table entry and would stay apart at 0.9 even if compared, so the count is
    // the real proof.
    EXPECT_EQ(f.calls, 0);
}

TEST(DuplicateGroupingTest, merge)
{
    const auto byName = [](const QString &a, const QString &b) { return a < b; };
    const auto group = [](QStringList ids, std::optional<DuplicateKeepReason> reason = {}) {
        DuplicateGroup g;
        g.kind = DuplicateGroup::Kind::Identical;
        g.itemIDs = std::move(ids);
        g.keepReason = reason;
        return g;
    };
    struct Case
    {
        const char *what;
        QList<DuplicateGroup> groups;
        QList<QStringList> lists;
        QList<DuplicateGroup> expected;
    };
    // The expected results of a merge leave kind and keepReason at their defaults, unlike the
    // groups built by the lambda above.
    DuplicateGroup abc;
    abc.itemIDs = L({ "a", "b", "c" });
    DuplicateGroup bridged;
    bridged.itemIDs = L({ "a", "b", "x", "y" });
    DuplicateGroup fresh;
    fresh.itemIDs = L({ "m", "n" });
    // A list that shares an id with a group joins it, and the union is sorted by byName: {b, a}
    // and {c, b} give {a, b, c}. The single id z forms no group, and the group beside it keeps
    // even its unsorted order. {a, x} touches two groups and makes them one.
    const Case cases[] = {
        { "a list grows a group", { group(L({ "b", "a" }), DuplicateKeepReason::Faces) }, { L({ "c", "b" }) },
            { abc } },
        { "untouched groups stay as they are", { group(L({ "b", "a" }), DuplicateKeepReason::Faces) }, { L({ "z" }) },
            { group(L({ "b", "a" }), DuplicateKeepReason::Faces) } },
        { "a new list comes after", { group(L({ "b", "a" })) }, { L({ "n", "m" }) },
            { group(L({ "b", "a" })), fresh } },
        { "a bridge merges at the first group's place", { group(L({ "b", "a" })), group(L({ "y", "x" })) },
            { L({ "a", "x" }) }, { bridged } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(mergeGroups(c.groups, c.lists, byName), c.expected) << c.what;
}

// The chain runs 3, 2, 1, 0. The call rewrites the vector in place, so that afterwards each entry
// on the path points straight at 0.
TEST(DuplicateGroupingTest, findRootCompressesThePath)
{
    std::vector<int> parent { 0, 0, 1, 2 };
    EXPECT_EQ(findRoot(3, parent), 0);
    EXPECT_EQ(parent, (std::vector<int> { 0, 0, 0, 0 }));
}
