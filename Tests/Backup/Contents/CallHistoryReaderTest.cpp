// SPDX-License-Identifier: GPL-3.0-or-later
// The call history read from database copies.

#include "Backup/Archive/CallHistoryReader.h"

#include "ContentsTestValues.h"
#include "PrintTo.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;
using QivoTest::utc;

namespace {

const QString callTable = QStringLiteral(
    "CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZANSWERED INTEGER, ZORIGINATED INTEGER, ZDATE TIMESTAMP, "
    "ZDURATION FLOAT, ZADDRESS VARCHAR, ZSERVICE_PROVIDER VARCHAR)");

} // namespace

TEST(BackupContentsCallHistoryReader, ReadsEveryCallNewestFirst)
{
    QivoTest::TestDatabases databases;
    const QString path = databases.make(QStringLiteral("CallHistory.storedata"),
        { callTable,
            QStringLiteral("INSERT INTO ZCALLRECORD (ZDATE, ZADDRESS, ZORIGINATED, ZANSWERED, ZDURATION, "
                           "ZSERVICE_PROVIDER) VALUES "
                           "(100, '+1555', 1, 1, 59.5, 'com.apple.Telephony'), "
                           "(NULL, NULL, NULL, NULL, NULL, NULL), "
                           "(300, X'61620063', 0, 1, 9e999, 'com.apple.FaceTime'), "
                           "(200, X'61FF', 2, 0, 12, 'facetime'), "
                           "(9e999, 'far', 0, 0, -1, NULL)") });
    const auto result = readCallsAt(path);
    ASSERT_TRUE(result.ok());
    const QList<Call> expected {
        // A date no clock can show is no date; it sorts where SQLite put it.
        { std::nullopt, QStringLiteral("far"), false, false, false, -1 },
        // A blob address is read up to its first NUL; an infinite duration is 0.
        { utc(2001, 1, 1, 0, 5), QStringLiteral("ab"), false, true, true, 0 },
        // Invalid UTF-8 replaced; a flag of 2 is no flag; the provider is
        // matched case-sensitively.
        { utc(2001, 1, 1, 0, 3, 20), QStringLiteral("a\uFFFD"), false, false, false, 12 },
        { utc(2001, 1, 1, 0, 1, 40), QStringLiteral("+1555"), true, true, false, 59.5 },
        // A row of NULLs is still a call, after every dated one.
        { std::nullopt, QString(), false, false, false, 0 },
    };
    EXPECT_EQ(result.value(), expected);
}

TEST(BackupContentsCallHistoryReader, OlderSchemaHasNoFaceTime)
{
    QivoTest::TestDatabases databases;
    const auto result = readCallsAt(databases.make(QStringLiteral("CallHistory.storedata"),
        { QStringLiteral("CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZANSWERED INTEGER, ZORIGINATED INTEGER, "
                         "ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR)"),
            QStringLiteral("INSERT INTO ZCALLRECORD (ZDATE, ZADDRESS, ZORIGINATED, ZANSWERED, ZDURATION) VALUES "
                           "(1, 'FaceTime', 0, 0, 0)") }));
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.value().size(), 1);
    EXPECT_FALSE(result.value()[0].faceTime);
}

TEST(BackupContentsCallHistoryReader, EmptyResultsAndFailures)
{
    QivoTest::TestDatabases databases;
    const auto noTable = readCallsAt(
        databases.make(QStringLiteral("other.storedata"), { QStringLiteral("CREATE TABLE ZOTHER (Z_PK INTEGER)") }));
    ASSERT_TRUE(noTable.ok());
    EXPECT_TRUE(noTable.value().isEmpty());

    const auto garbage = readCallsAt(databases.garbage(QStringLiteral("garbage.storedata")));
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(garbage.failure()));

    // A table without a column the statement needs fails the read.
    const auto broken = readCallsAt(databases.make(QStringLiteral("broken.storedata"),
        { QStringLiteral("CREATE TABLE ZCALLRECORD (ZDATE TIMESTAMP, ZADDRESS VARCHAR)"),
            QStringLiteral("INSERT INTO ZCALLRECORD VALUES (1, 'x')") }));
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(std::holds_alternative<DeviceError>(broken.failure()));

    BackupArchive archive { BackupRecord {} };
    const auto closed = readCalls(archive).result();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(std::get<BackupArchive::ReadError>(closed.failure()), BackupArchive::ReadError::Unreadable);
}
