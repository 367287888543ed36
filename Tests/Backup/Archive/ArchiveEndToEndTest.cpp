// SPDX-License-Identifier: GPL-3.0-or-later
// The engine backs the virtual phone up; the archive reads back what the
// phone holds, plain and encrypted.
#include "ArchiveFixture.h"

#include "../Engine/EngineRun.h"

#include "VirtualPhone/Harness.h"

using namespace Qivo;
using namespace QivoTest;

// Backs a virtual phone up with the engine, once plain and once encrypted, and reads the result
// back through BackupArchive. Each pass has its own phone and three folders: the engine writes to
// one, the archive works in scratch, and extracted files land in exports. The expected bytes come
// from a BackupContent built with the same profile as the phone, so the archive is compared with
// what the phone serves and not with the engine's output. Closing comes last, because scratch must
// be empty afterwards.
TEST(ArchiveEndToEnd, ReadsBackWhatTheEngineStoredOfThePhone)
{
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted);
        VirtualPhone::Harness harness(quickProfile());
        ASSERT_TRUE(harness.isReady());
        if (encrypted)
            harness.phone().setBackupPassword(testPassword);
        QTemporaryDir folder;
        QTemporaryDir scratch;
        QTemporaryDir exports;
        const EngineResult run = runEngine({ QStringLiteral("backup"), folder.path() });
        ASSERT_EQ(run.result, 0) << qPrintable(run.output);

        BackupRecord record;
        record.udid = harness.phone().udid();
        // The engine puts the backup in a subfolder named after the phone's udid, so the record
        // points there and not at the target folder itself.
        record.path = folder.filePath(record.udid);
        record.isEncrypted = encrypted;
        if (encrypted) {
            const auto locked = BackupArchive::open(record, QStringLiteral("wrong"), scratch.path());
            ASSERT_TRUE(std::holds_alternative<BackupArchive::OpenError>(locked));
            EXPECT_EQ(std::get<BackupArchive::OpenError>(locked), BackupArchive::OpenError::WrongPassword);
        }
        auto opened = BackupArchive::open(record, testPassword, scratch.path());
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<BackupArchive>>(opened));
        auto archive = std::get<0>(opened);
        EXPECT_EQ(await(archive->verify()), std::nullopt);

        const VirtualPhone::BackupContent content(quickProfile());
        int files = 0;
        for (const VirtualPhone::BackupEntry &phone : harness.phone().backupEntries()) {
            // Rows with other flags are not regular files and have no content to extract.
            if (phone.flags != 1)
                continue;
            SCOPED_TRACE(qPrintable(phone.domain + QLatin1Char('/') + phone.relativePath));
            const auto found = await(archive->entry(phone.domain, phone.relativePath));
            ASSERT_TRUE(found.ok() && found.value());
            EXPECT_EQ(found.value()->fileID, phone.fileId);
            // Numbered names keep files of the same name in different folders or domains from
            // meeting at one destination.
            const QString destination = exports.filePath(QString::number(++files));
            ASSERT_TRUE(await(archive->extract(*found.value(), destination)));
            EXPECT_EQ(readAll(destination), content.data(phone));
        }
        // Guards against a loop that passes because it skipped nearly every entry.
        EXPECT_GT(files, 3);
        const auto sms = await(archive->database(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")));
        ASSERT_TRUE(sms.ok() && sms.value());
        EXPECT_TRUE(readAll(*sms.value()).startsWith("SQLite format 3"));
        const auto sums = await(archive->breakdown());
        ASSERT_TRUE(sums.ok());
        EXPECT_GT(sums.value().value(BackupCategory::Photos), 0);
        EXPECT_GT(sums.value().value(BackupCategory::Messages), 0);
        EXPECT_GT(sums.value().value(BackupCategory::Apps), 0);
        await(archive->close());
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}
