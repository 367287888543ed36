// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/VersionNumber.h"

#include <gtest/gtest.h>

using namespace Qivo;

// Checks parsing and ordering of version strings from two tables of cases, each row under a
// SCOPED_TRACE so that a failure names its input. Parsing drops the empty pieces between dots,
// gives 0 for a piece that is not a number or is too large for qint64, and keeps the text as it
// was given.
TEST(VersionNumber, SplitsIntoNumericParts)
{
    const std::pair<const char *, QList<qint64>> cases[] = {
        { "17.5.1", { 17, 5, 1 } },
        { "17..1", { 17, 1 } },
        { "17.0b", { 17, 0 } },
        { ".18.", { 18 } },
        { "", {} },
        { "beta", { 0 } },
        { "18.99999999999999999999", { 18, 0 } },
        { "+18.-1", { 18, -1 } },
    };
    for (const auto &[text, parts] : cases) {
        SCOPED_TRACE(text);
        const VersionNumber version(QString::fromUtf8(text));
        EXPECT_EQ(version.parts, parts);
        EXPECT_EQ(version.text, QString::fromUtf8(text));
    }
}

TEST(VersionNumber, ComparesPartByPartWithMissingPartsAsZero)
{
    enum Order { Less, Equal, Greater };
    const std::tuple<const char *, const char *, Order> cases[] = {
        { "17.5", "17.5.1", Less },
        { "17.5.1", "17.6", Less },
        { "17.10", "17.9", Greater },
        { "17", "17.0", Equal },
        { "17.0.0", "17", Equal },
        { "18", "17.9.9", Greater },
        { "17.0b", "17", Equal },
        { "", "0.0", Equal },
        { "9", "10", Less },
    };
    for (const auto &[left, right, order] : cases) {
        SCOPED_TRACE(std::string(left) + " vs " + right);
        const VersionNumber a(QString::fromUtf8(left));
        const VersionNumber b(QString::fromUtf8(right));
        // All five operators are held to one expected order, so equality has to agree with
        // ordering: "17" and "17.0" split into different parts, yet neither is less.
        EXPECT_EQ(a < b, order == Less);
        EXPECT_EQ(a > b, order == Greater);
        EXPECT_EQ(a == b, order == Equal);
        EXPECT_EQ(a <= b, order != Greater);
        EXPECT_EQ(a >= b, order != Less);
    }
}
