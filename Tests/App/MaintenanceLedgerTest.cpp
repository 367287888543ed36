// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/MaintenanceLedger.h"
#include "Platform/Settings/Settings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using Qivo::MaintenanceLedger;
using Qivo::Settings;
using Totals = MaintenanceLedger::Totals;

namespace {

// Does not begin with the fixture prefix, so records under it count.
const QString phone = QStringLiteral("00008110-001A2B3C4D5E");

// GoogleTest makes a new fixture object for each test, so every test starts with an empty store.
// stored() gives no value until something has been written, which is how the tests tell "never
// written" from "written as zero".
class Ledger : public ::testing::Test
{
protected:
    std::optional<QByteArray> stored() const { return m_store->dataValue(Qivo::SettingsKey::maintenanceLedger); }
    void store(const QByteArray &data) { m_store->setValue(Qivo::SettingsKey::maintenanceLedger, data); }

    std::unique_ptr<Settings> m_store = Settings::inMemory();
};

} // namespace

TEST_F(Ledger, RecordsAddUpAndAreStoredAfterEveryChange)
{
    MaintenanceLedger ledger(m_store.get());
    QSignalSpy changed(&ledger, &MaintenanceLedger::totalsChanged);
    ledger.recordCleanup(1000, 2, phone);
    ledger.recordBackup(phone);
    ledger.recordTransfer(500, phone);
    ledger.recordCleanup(-5, 3, phone); // negative bytes count as none
    // The fields are freed bytes, photos, backups and transferred bytes. The freed bytes are 1000
    // + 0 and the photos 2 + 3 = 5: the negative size is dropped, but the photos of that same
    // record still count, so it is the fourth change.
    EXPECT_EQ(ledger.totals(), (Totals { 1000, 5, 1, 500 }));
    EXPECT_EQ(changed.count(), 4);
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(MaintenanceLedger::decode(*stored()), ledger.totals());

    // The next launch reads the same totals.
    EXPECT_EQ(MaintenanceLedger(m_store.get()).totals(), (Totals { 1000, 5, 1, 500 }));
}

TEST_F(Ledger, NothingToAddChangesAndWritesNothing)
{
    MaintenanceLedger ledger(m_store.get());
    QSignalSpy changed(&ledger, &MaintenanceLedger::totalsChanged);
    struct Case
    {
        const char *name;
        std::function<void()> record;
    };
    // All cases run on one ledger, so a record that wrongly counted would also show in the cases
    // after it. The last one shows that the prefix needs no hyphen behind it to match.
    const Case cases[] = {
        { "cleanup of nothing", [&] { ledger.recordCleanup(0, 0, phone); } },
        { "cleanup of negatives", [&] { ledger.recordCleanup(-10, -1, phone); } },
        { "transfer of nothing", [&] { ledger.recordTransfer(0, phone); } },
        { "negative transfer", [&] { ledger.recordTransfer(-1, phone); } },
        { "fixture cleanup", [&] { ledger.recordCleanup(100, 1, QStringLiteral("debug-fixture")); } },
        { "fixture backup", [&] { ledger.recordBackup(QStringLiteral("debug-fixture-phone-2")); } },
        { "fixture transfer", [&] { ledger.recordTransfer(100, QStringLiteral("debug-fixtureX")); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        EXPECT_EQ(ledger.totals(), Totals {});
        EXPECT_FALSE(stored().has_value());
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(Ledger, OnlyAUdidThatBeginsWithTheExactFixturePrefixIsSkipped)
{
    MaintenanceLedger ledger(m_store.get());
    // Differs from the prefix only in its capital letter, so the match is case-sensitive; the next
    // one holds the prefix but not at its start. Both count.
    ledger.recordBackup(QStringLiteral("Debug-fixture-1"));
    ledger.recordBackup(QStringLiteral("phone-debug-fixture"));
    EXPECT_EQ(ledger.totals().backups, 2);
}

TEST_F(Ledger, AnUnreadableStoredValueStartsAtZeroAndIsReplacedWhole)
{
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    // One bad field spoils the whole value: the other fields of these objects are readable, yet
    // none of them is kept.
    const Case cases[] = {
        { "not json", "{ broken" },
        { "an array", "[1,2,3,4]" },
        { "backups missing", R"({"freedBytes":1,"photosRemoved":2,"transferredBytes":3})" },
        { "a fraction", R"({"freedBytes":1.5,"photosRemoved":2,"backups":1,"transferredBytes":3})" },
        { "a text", R"({"freedBytes":"1","photosRemoved":2,"backups":1,"transferredBytes":3})" },
        { "beyond 64 bits", R"({"freedBytes":1e30,"photosRemoved":2,"backups":1,"transferredBytes":3})" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the ledger is made, as it reads the store on construction. Each pass
        // overwrites what the pass before left, so the cases do not affect each other.
        store(c.data);
        MaintenanceLedger ledger(m_store.get());
        EXPECT_EQ(ledger.totals(), Totals {});
        EXPECT_EQ(stored(), c.data); // left alone until the next record
        ledger.recordBackup(phone);
        ASSERT_TRUE(stored().has_value());
        // Only the new backup is there; the 2 photos some of the cases had stored are not added
        // back in.
        EXPECT_EQ(MaintenanceLedger::decode(*stored()), (Totals { 0, 0, 1, 0 }));
    }
}

TEST_F(Ledger, TheStoredFormIsCompactJsonWithTheFourIntegerKeys)
{
    // The first number is beyond 32 bits, so a narrower type anywhere on the way would change it.
    const QByteArray data = MaintenanceLedger::encode({ 9'000'000'000'000, 7, 3, 42 });
    EXPECT_FALSE(data.contains(' '));
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_EQ(MaintenanceLedger::decode(data), (Totals { 9'000'000'000'000, 7, 3, 42 }));
    // Other keys are ignored and the key order does not matter.
    EXPECT_EQ(MaintenanceLedger::decode(
                  R"({"transferredBytes":4,"extra":true,"backups":3,"photosRemoved":2,"freedBytes":1})"),
        (Totals { 1, 2, 3, 4 }));
    // A whole number written with a decimal point still counts.
    EXPECT_EQ(MaintenanceLedger::decode(R"({"freedBytes":5.0,"photosRemoved":0,"backups":0,"transferredBytes":0})"),
        (Totals { 5, 0, 0, 0 }));
}

TEST_F(Ledger, TotalsStopAtTheEndOfTheRangeInsteadOfWrapping)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    store(MaintenanceLedger::encode({ max - 1, 0, 0, 0 }));
    MaintenanceLedger ledger(m_store.get());
    // Adding 10 to max - 1 would overflow a signed 64-bit number, so the sum is held at max.
    ledger.recordCleanup(10, 0, phone);
    EXPECT_EQ(ledger.totals().freedBytes, max);
    // A double cannot hold this number exactly, so it must be written and read back as an integer
    // to come out equal.
    EXPECT_EQ(MaintenanceLedger::decode(*stored())->freedBytes, max);
}

TEST(LedgerSummary, ListsTheNonZeroTotalsInOrder)
{
    const auto store = Settings::inMemory();
    struct Case
    {
        const char *name;
        Totals totals;
        const char *expected;
    };
    // A total of zero leaves out its whole part, label and separator included, so the second case
    // starts with the photos and ends with the backups.
    const Case cases[] = {
        { "all zero", {}, "" },
        { "photos and backups", { 0, 12, 3, 0 }, "Photos removed: 12 · Backups: 3" },
        { "everything", { 2'500'000, 1, 1, 1'000'000'000 },
            "Freed: 2.5 MB · Photos removed: 1 · Backups: 1 · Transferred: 1.0 GB" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->setValue(Qivo::SettingsKey::maintenanceLedger, MaintenanceLedger::encode(c.totals));
        const MaintenanceLedger ledger(store.get());
        EXPECT_EQ(ledger.summaryLines().toStdString(), c.expected);
        EXPECT_EQ(ledger.isEmpty(), c.totals == Totals {});
    }
}

TEST(LedgerSummary, ByteTextsSwitchToGigabytesAtOneBillion)
{
    struct Case
    {
        qint64 bytes;
        const char *expected;
    };
    // Units are steps of 1000 and rounding can carry into the next one: 999'499 is 999 KB, while
    // 999'500 rounds to 1000 KB and becomes 1 MB. Just below one billion the text is "1 GB"; from
    // one billion on it has one decimal, "1.0 GB", and from one hundred billion none, so
    // 99'950'000'000 still gives "100.0 GB".
    const Case cases[] = {
        { 1, "1 byte" },
        { 999, "999 bytes" },
        { 1000, "1 KB" },
        { 12'345, "12 KB" },
        { 999'499, "999 KB" },
        { 999'500, "1 MB" },
        { 1'550'000, "1.6 MB" },
        { 999'999'999, "1 GB" },
        { 1'000'000'000, "1.0 GB" },
        { 99'950'000'000, "100.0 GB" },
        { 100'000'000'000, "100 GB" },
        { 150'000'000'000, "150 GB" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(MaintenanceLedger::byteText(c.bytes).toStdString(), c.expected);
    }
}

TEST(LedgerShared, UnderTheTestHarnessRecordsStayInMemory)
{
    // Asserted before the shared ledger is touched: without the harness the record below could end
    // up in the user's own settings.
    ASSERT_TRUE(Qivo::runsUnderTestHarness());
    MaintenanceLedger &ledger = MaintenanceLedger::shared();
    EXPECT_EQ(&ledger, &MaintenanceLedger::shared());
    // The shared ledger lives as long as the process and other tests may have added to it, so the
    // check is for one more backup, not for a fixed total.
    const Totals before = ledger.totals();
    ledger.recordBackup(phone);
    EXPECT_EQ(ledger.totals().backups, before.backups + 1);
    EXPECT_FALSE(Settings::standard().contains(Qivo::SettingsKey::maintenanceLedger));
}
