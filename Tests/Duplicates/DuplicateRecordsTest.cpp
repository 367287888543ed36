// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateRecords.h"

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Fixed in UTC so the local time zone has no part in the comparisons; rows that share it tie on
// date.
const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A date of std::nullopt makes an undated candidate.
DuplicateDetector::KeeperCandidate C(const char *id, std::optional<QDateTime> date, qint64 size)
{
    DuplicateDetector::KeeperCandidate c;
    c.id = QString::fromLatin1(id);
    c.date = date;
    c.size = size;
    return c;
}

} // namespace

TEST(DuplicateRecordsTest, keeperOrder)
{
    struct Case
    {
        const char *what;
        DuplicateDetector::KeeperCandidate a, b;
        // Expected results of keeperOrder(a, b) and of the swapped call; both false means neither
        // goes before the other.
        bool aFirst, bFirst;
    };
    // In the first three rows the expected winner has the id "b", so an order that fell through to
    // the smaller id would pick "a" and fail.
    const Case cases[] = {
        { "larger first", C("b", noon, 200), C("a", noon, 100), true, false },
        { "earlier first", C("b", noon, 100), C("a", noon.addSecs(1), 100), true, false },
        { "dated before undated", C("b", noon, 100), C("a", std::nullopt, 100), true, false },
        { "smaller id on equal dates", C("a", noon, 100), C("b", noon, 100), true, false },
        { "smaller id, both undated", C("a", std::nullopt, 1), C("b", std::nullopt, 1), true, false },
        { "equal ids: neither", C("a", noon, 1), C("a", noon, 1), false, false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DuplicateDetector::keeperOrder(c.a, c.b), c.aFirst) << c.what;
        // The swapped call catches an order that says true both ways, which would break a sort's
        // strict weak ordering.
        EXPECT_EQ(DuplicateDetector::keeperOrder(c.b, c.a), c.bFirst) << c.what;
    }
}

TEST(DuplicateRecordsTest, groupIdentityJoinsTheIdsInOrder)
{
    DuplicateGroup group;
    group.itemIDs = { QStringLiteral("a"), QStringLiteral("b") };
    EXPECT_EQ(duplicateGroupID(group), QStringLiteral("a|b"));
    // The ids aren't sorted before joining, so the same members in another order give another
    // identity.
    group.itemIDs = { QStringLiteral("b"), QStringLiteral("a") };
    EXPECT_EQ(duplicateGroupID(group), QStringLiteral("b|a"));
    EXPECT_EQ(duplicateGroupID(DuplicateGroup {}), QString());
}

TEST(DuplicateRecordsTest, keepReasonsByRawValueExactly)
{
    // An unknown raw value gives an empty optional, which equals no reason, so a failed lookup
    // fails here too.
    for (auto reason : { DuplicateKeepReason::Faces, DuplicateKeepReason::Sharpness, DuplicateKeepReason::Aesthetics,
             DuplicateKeepReason::Resolution })
        EXPECT_EQ(duplicateKeepReasonFromRawValue(rawValue(reason)), reason);
    // Matching is case-sensitive.
    EXPECT_FALSE(duplicateKeepReasonFromRawValue(QStringLiteral("Faces")));
    EXPECT_FALSE(duplicateKeepReasonFromRawValue(QString()));
    EXPECT_EQ(textKey(DuplicateKeepReason::Sharpness), QStringLiteral("media.duplicates.reason.sharpness"));
}
