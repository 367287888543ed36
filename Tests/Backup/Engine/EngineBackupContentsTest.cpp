// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual phone backed up by the engine, then opened and read the way
// the backup browser counts its kinds: every kind of content the phone holds
// arrives readable.
#include "EngineRun.h"

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/BackupTextFormats.h"
#include "Backup/Archive/BookmarksReader.h"
#include "Backup/Archive/CallHistoryReader.h"
#include "Backup/Archive/ContactsReader.h"
#include "Backup/Archive/MediaReaders.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"
#include "DeviceServices/SQLiteFile.h"
#include "VirtualPhone/Harness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::BackupContents;

class EngineBackupContents : public ::testing::TestWithParam<bool>
{
};

TEST_P(EngineBackupContents, EveryKindOfTheBackedUpPhoneReads)
{
    const bool encrypted = GetParam();
    const QString password = QStringLiteral("Lantern-52");
    const VirtualPhone::Profile profile = QivoTest::quickProfile();
    VirtualPhone::Harness harness(profile);
    ASSERT_TRUE(harness.isReady());
    if (encrypted)
        harness.phone().setBackupPassword(password);
    QTemporaryDir folder;
    QTemporaryDir scratch;
    const QivoTest::EngineResult run = QivoTest::runEngine({ QStringLiteral("backup"), folder.path() });
    ASSERT_EQ(run.result, 0) << qPrintable(run.output);

    BackupRecord record;
    record.id = profile.udid;
    record.udid = profile.udid;
    record.path = folder.filePath(profile.udid);
    record.isEncrypted = encrypted;
    auto opened = BackupArchive::open(record, encrypted ? std::optional(password) : std::nullopt, scratch.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
    BackupArchive &archive = *std::get<std::shared_ptr<BackupArchive>>(opened);

    // HEIC, JPG and MOV; the edit sidecar is no photo.
    EXPECT_EQ(readCameraRoll(archive).result().value().size(), 3);
    // One recording in each domain, the newer one titled.
    EXPECT_EQ(readVoiceMemos(archive).result().value().size(), 2);
    EXPECT_EQ(readVoiceMemoTitles(archive).result().value(),
        (QHash<QString, QString> { { QStringLiteral("20261203 091500.m4a"), QStringLiteral("Harbour walk") } }));
    EXPECT_EQ(readContacts(archive).result().value().size(), 2);
    EXPECT_EQ(readCalls(archive).result().value().size(), 3);
    // The locked and the deleted note are not listed.
    const auto notes = readNotes(archive).result();
    ASSERT_TRUE(notes.ok());
    ASSERT_EQ(notes.value().size(), 2);
    EXPECT_EQ(notes.value()[0].title, QStringLiteral("Packing list"));
    EXPECT_EQ(notes.value()[1].title, QStringLiteral("Harbour tour"));
    const auto bookmarks = readBookmarks(archive).result();
    ASSERT_TRUE(bookmarks.ok() && bookmarks.value());
    EXPECT_EQ(bookmarkCount(*bookmarks.value()), 5);

    // The latest messages sit in the write-ahead log the backup carries.
    const auto copy = archive.database(messagesDatabase.domain, messagesDatabase.relativePath).result();
    ASSERT_TRUE(copy.ok() && copy.value());
    {
        auto file = SQLiteFile::open(*copy.value(), false);
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(countMessages(**file).value(), 5);
    }
    const auto items = readConversationItems(archive).result();
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items.value().size(), 2);
    EXPECT_EQ(items.value()[0].title, QStringLiteral("Harbour crew"));
    EXPECT_EQ(items.value()[0].detail, QStringLiteral("Looks great!"));
    archive.close().waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, EngineBackupContents, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Encrypted" : "Plain"; });
