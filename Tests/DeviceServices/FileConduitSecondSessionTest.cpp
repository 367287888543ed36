// SPDX-License-Identifier: GPL-3.0-or-later
// A large download read over two file-service sessions at once, against the
// virtual phone: the bytes land whole and in place, each handle's close
// counts, a cut of either session or a cancel leaves nothing behind, and a
// phone that refuses the second session is read over one.
#include "DeviceServices/AfcSession.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/FileConduit.h"
#include "DeviceServices/PhoneProtocol.h"

#include "PhoneTest.h"
#include "PrintTo.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qivo;
using namespace Qivo::FileConduit;
using QivoTest::folderEntries;
using QivoTest::patternBytes;
using QivoTest::readFile;
using QivoTest::writeFile;
namespace Services = VirtualPhone::Services;
using Kind = DeviceError::Kind;

namespace {

const QString afc = QLatin1String(Services::afc);
const QString phonePath = QStringLiteral("/Downloads/big.bin");

// What a cut connection reads as: a lost connection, or a status cut
// inside its code, which the library reads as a code no phone sends.
bool isCutError(const DeviceError &error)
{
    return error.kind == Kind::ConnectionLost
        || (error.kind == Kind::Failed && (error.code < AFC_E_SUCCESS || error.code > AFC_E_DIR_NOT_EMPTY));
}

class SecondSession : public QivoTest::PhoneTest
{
protected:
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_TRUE(mac.isValid());
    }

    // The copier as a download runs it, over a session of its own and a
    // second one for a file above `above` bytes.
    bool copy(qint64 above, const QString &destination, Progress progress = {})
    {
        auto session = AfcSession::open(udid(), TransferSource::media());
        if (!session) {
            error = session.error();
            return false;
        }
        CopyContext context { (*session)->files(), *token, std::move(progress), [] { return qint64(0); },
            [] { return QStringLiteral("split"); }, {}, {} };
        context.secondConnection = secondConnection(udid(), TransferSource::media());
        context.secondConnectionAbove = above;
        const bool copied = copyFileToLocal(context, LocalFileCopy { phonePath, destination });
        error = context.error;
        return copied;
    }

    // Holds the first session's first read until the second session has
    // taken its part (its seek), so the two always share the file. Its own
    // read: on busy cores the second session can take half and read before
    // the first session's first read, and a hold of that one would let the
    // second read the whole file before the first reports a byte.
    void holdFirstReadUntilTheSecondTakesItsPart()
    {
        VirtualPhone::Phone &device = phone();
        device.beforeOperationOfNextConnection(
            afc, QStringLiteral("FileRead"), 1, [&device] { device.waitForRequest(afc, QStringLiteral("FileSeek")); });
    }

    QList<quint64> openModes()
    {
        QList<quint64> modes;
        for (const VirtualPhone::Received &request : phone().received(afc)) {
            if (request.command == QLatin1String("FileOpen"))
                modes.append(request.message.toMap().value(QStringLiteral("mode")).toULongLong());
        }
        return modes;
    }
    int count(const char *command) { return int(operations(Services::afc).count(QLatin1String(command))); }
    quint64 bytesAsked()
    {
        quint64 asked = 0;
        for (const VirtualPhone::Received &request : phone().received(afc)) {
            if (request.command == QLatin1String("FileRead"))
                asked += request.message.toMap().value(QStringLiteral("length")).toULongLong();
        }
        return asked;
    }
    int afcStarts() { return phone().serviceStarts(afc); }

    QTemporaryDir mac;
    std::shared_ptr<TransferCancellation> token = std::make_shared<TransferCancellation>();
    std::optional<DeviceError> error;
};

// Large enough for the second session to take a part after the first's
// first request (and the part worth a request more), odd-sized so that no
// part ends on a request's boundary.
const qint64 smallSplit = 3 * qint64(requestSize);
const QByteArray &splitBytes()
{
    static const QByteArray bytes = patternBytes(3 * qsizetype(requestSize) + 4097);
    return bytes;
}

} // namespace

// Through the public download, above the real size: the second session
// takes half of what the first had not asked for, and the file lands byte
// for byte, both handles opened read-only and closed, the end told by one
// byte more asked by the part that reads it.
TEST_F(SecondSession, ALargeDownloadReadsItsSecondHalfOverASecondSession)
{
    const QByteArray big = patternBytes(qsizetype(secondConnectionAbove) + 3 * qsizetype(requestSize) + 4097);
    writeFile(media(QStringLiteral("Downloads/big.bin")), big);
    holdFirstReadUntilTheSecondTakesItsPart();
    QList<qint64> copied;
    const auto result = FileConduit::download(udid(), TransferSource::media(), phonePath, false,
        mac.filePath(QStringLiteral("big.bin")), token, [&](qint64 done, qint64) {
            copied.append(done);
        }).result();
    ASSERT_TRUE(result) << describe(result.error()).toStdString();
    EXPECT_TRUE(readFile(mac.filePath(QStringLiteral("big.bin"))) == big);
    EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("big.bin") });
    EXPECT_EQ(afcStarts(), 2);
    EXPECT_EQ(openModes(), (QList<quint64> { AFC_FOPEN_RDONLY, AFC_FOPEN_RDONLY }));
    EXPECT_GE(count("FileSeek"), 1);
    EXPECT_EQ(count("FileClose"), 2);
    EXPECT_EQ(bytesAsked(), quint64(big.size()) + 1);
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_TRUE(std::is_sorted(copied.begin(), copied.end()));
    EXPECT_EQ(copied.last(), big.size());
    EXPECT_TRUE(changesSent(Services::afc).isEmpty());
}

// Wherever the second session's part starts (sizes that put it at odd
// offsets, off every request's boundary), each byte lands at its place.
TEST_F(SecondSession, TheBytesLandInPlaceWhereverTheSecondPartStarts)
{
    const QString local = mac.filePath(QStringLiteral("big.bin"));
    for (qint64 step = 0; step < 4; ++step) {
        const qint64 size = smallSplit + 1 + step * (qint64(requestSize) * 5 / 3) + (step * 7919) % 4096;
        SCOPED_TRACE(size);
        const QByteArray bytes = patternBytes(qsizetype(size));
        writeFile(media(QStringLiteral("Downloads/big.bin")), bytes);
        phone().clearReceived();
        holdFirstReadUntilTheSecondTakesItsPart();
        ASSERT_TRUE(copy(smallSplit, local)) << describe(*error).toStdString();
        EXPECT_TRUE(readFile(local) == bytes);
        EXPECT_GE(count("FileSeek"), 1);
        EXPECT_EQ(count("FileClose"), 2);
        EXPECT_EQ(bytesAsked(), quint64(size) + 1);
        EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("big.bin") });
        QFile::remove(local);
        phone().clearFaults();
    }
}

// A session that reaches the end of its part while the other still has
// two requests or more to go takes half of that rest (a seek on its own
// handle), whichever of the two it is: the bytes still land in place, each
// asked once, the end told by the one that now reads it.
TEST_F(SecondSession, ASessionThatFinishesFirstTakesHalfOfTheOthersRest)
{
    // Once the second took its part, each lane holds 8 MiB and more past
    // its first request.
    const QByteArray bytes = patternBytes(7 * qsizetype(requestSize) + 4097);
    writeFile(media(QStringLiteral("Downloads/big.bin")), bytes);
    const QString local = mac.filePath(QStringLiteral("big.bin"));
    const struct
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> hold;
    } cases[] = {
        // The second's first seek waits for the first to finish its part
        // and take half of the second's, untouched yet.
        { "the first finishes first",
            [](VirtualPhone::Phone &p) {
                p.afterFileReads(afc, phonePath, 1, [&p] { p.waitForRequest(afc, QStringLiteral("FileSeek")); });
                p.beforeOperation(
                    afc, QStringLiteral("FileSeek"), 1, [&p] { p.waitForRequest(afc, QStringLiteral("FileSeek"), 2); });
            } },
        // The first's first read waits for the second to read its part and
        // take half of the first's.
        { "the second finishes first",
            [](VirtualPhone::Phone &p) {
                p.afterFileReads(afc, phonePath, 1, [&p] { p.waitForRequest(afc, QStringLiteral("FileSeek"), 2); });
            } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        c.hold(phone());
        ASSERT_TRUE(copy(smallSplit, local)) << describe(*error).toStdString();
        phone().clearFaults();
        EXPECT_TRUE(readFile(local) == bytes);
        EXPECT_EQ(count("FileSeek"), 2);
        EXPECT_EQ(count("FileClose"), 2);
        EXPECT_EQ(bytesAsked(), quint64(bytes.size()) + 1);
        QFile::remove(local);
    }
}

// Either session cut at points spread over all it carries: the copy either
// lands whole (a second session cut before its open was answered is given
// up, and the first reads on) or fails as a lost connection, with nothing
// under the final name and no temporary.
TEST_F(SecondSession, ACutOfEitherSessionAnywhereLosesNothing)
{
    writeFile(media(QStringLiteral("Downloads/big.bin")), splitBytes());
    const QString local = mac.filePath(QStringLiteral("big.bin"));
    // A connection's budget counts the daemon's own answer to the connect
    // as well: found once, the first budget at which a file-open reply
    // (the AFC header and the handle) arrives whole.
    qint64 openAnswered = 0;
    {
        auto device = DeviceHandle::open(udid());
        ASSERT_TRUE(device);
        auto lockdown = LockdownSession::start(*device, Phone::Label::files);
        ASSERT_TRUE(lockdown);
        qint64 low = 0;
        qint64 high = 4096;
        while (low < high) {
            const qint64 budget = (low + high) / 2;
            phone().failNextConnectionAfterBytes(afc, budget);
            auto service = startService<afc_client_t>(*device, *lockdown, Phone::Service::afc);
            ASSERT_TRUE(service);
            uint64_t handle = 0;
            if (AfcClientFileSystem(service->get()).openFile(phonePath, AFC_FOPEN_RDONLY, handle) == AFC_E_SUCCESS)
                high = budget;
            else
                low = budget + 1;
        }
        phone().clearFaults();
        openAnswered = low;
        ASSERT_GE(openAnswered, 48);
        ASSERT_LT(openAnswered, 4096);
    }
    // Each session carries the daemon's answer, then its replies: the
    // first the file's info, its open and, with the second taking its part
    // after the first request, a little over half the file; the second its
    // open, its seek and the rest.
    const qint64 before = openAnswered - 48;
    const qint64 half = (splitBytes().size() - qint64(requestSize)) / 2;
    QList<qint64> cuts;
    for (qint64 cut = 0; cut < 300; cut += 13)
        cuts.append(before + cut);
    for (qint64 k = 1; k < 8; ++k)
        cuts.append(before + k * half / 8 + k * 37);
    for (const bool second : { false, true }) {
        for (const qint64 cut : std::as_const(cuts)) {
            SCOPED_TRACE(testing::Message() << (second ? "second" : "first") << " session cut at " << cut);
            phone().clearReceived();
            if (second) {
                VirtualPhone::Phone &device = phone();
                device.beforeOperation(afc, QStringLiteral("FileOpen"), 1,
                    [&device, cut] { device.failNextConnectionAfterBytes(afc, cut); });
            } else {
                phone().failNextConnectionAfterBytes(afc, cut);
            }
            // A second session whose open is answered takes its part.
            const bool fallsBack = second && cut < openAnswered;
            if (!fallsBack)
                holdFirstReadUntilTheSecondTakesItsPart();
            const bool copied = copy(smallSplit, local);
            phone().clearFaults();
            if (fallsBack) {
                ASSERT_TRUE(copied) << describe(*error).toStdString();
                EXPECT_TRUE(readFile(local) == splitBytes());
                EXPECT_EQ(count("FileSeek"), 0);
                QFile::remove(local);
            } else {
                ASSERT_FALSE(copied);
                ASSERT_TRUE(error);
                EXPECT_TRUE(isCutError(*error)) << describe(*error).toStdString();
            }
            EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
        }
    }
}

// A cancel while both sessions read stops both at their next request:
// neither reads the file to its end, both handles are closed, nothing is
// left.
TEST_F(SecondSession, ACancelStopsBothSessionsAndLeavesNothing)
{
    const QByteArray bytes = patternBytes(8 * qsizetype(requestSize) + 4097);
    writeFile(media(QStringLiteral("Downloads/big.bin")), bytes);
    holdFirstReadUntilTheSecondTakesItsPart();
    EXPECT_FALSE(
        copy(smallSplit, mac.filePath(QStringLiteral("big.bin")), [this](qint64, qint64) { token->cancel(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Kind::Cancelled);
    EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
    EXPECT_EQ(count("FileOpen"), 2);
    EXPECT_EQ(count("FileClose"), 2);
    EXPECT_LT(bytesAsked(), quint64(bytes.size()));
}

// A phone that will not give the second session, or its open, leaves the
// whole file to the first, which reads it to its end and lands it.
TEST_F(SecondSession, APhoneThatRefusesTheSecondSessionIsReadOverOne)
{
    writeFile(media(QStringLiteral("Downloads/big.bin")), splitBytes());
    const QString local = mac.filePath(QStringLiteral("big.bin"));
    const struct
    {
        const char *name;
        std::function<void(VirtualPhone::Phone &)> refuse;
        int opens;
    } cases[] = {
        { "the service", [](VirtualPhone::Phone &p) { p.refuseService(afc); }, 1 },
        { "the open",
            [](VirtualPhone::Phone &p) {
                p.beforeOperation(afc, QStringLiteral("FileOpen"), 1,
                    [&p] { p.failNextOperation(afc, QStringLiteral("FileOpen"), 10); });
            },
            2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phone().clearReceived();
        VirtualPhone::Phone &device = phone();
        // Once the first session opens the file, before a second starts.
        device.beforeOperation(afc, QStringLiteral("FileOpen"), 1, [&device, &c] { c.refuse(device); });
        ASSERT_TRUE(copy(smallSplit, local)) << describe(*error).toStdString();
        phone().clearFaults();
        EXPECT_TRUE(readFile(local) == splitBytes());
        EXPECT_EQ(count("FileOpen"), c.opens);
        EXPECT_EQ(count("FileSeek"), 0);
        EXPECT_EQ(bytesAsked(), quint64(splitBytes().size()) + 1);
        EXPECT_EQ(folderEntries(mac.path()), QStringList { QStringLiteral("big.bin") });
        QFile::remove(local);
    }
}

// Each handle's close is the request that proves its last reply whole: a
// refused close of either fails the copy and leaves nothing. The second
// part's handle closes first, the first's once the second is done.
TEST_F(SecondSession, EachHandlesCloseIsChecked)
{
    writeFile(media(QStringLiteral("Downloads/big.bin")), splitBytes());
    for (const int which : { 1, 2 }) {
        SCOPED_TRACE(which);
        phone().clearReceived();
        VirtualPhone::Phone &device = phone();
        holdFirstReadUntilTheSecondTakesItsPart();
        device.beforeOperation(afc, QStringLiteral("FileClose"), which,
            [&device] { device.failNextOperation(afc, QStringLiteral("FileClose"), 10); });
        EXPECT_FALSE(copy(smallSplit, mac.filePath(QStringLiteral("big.bin"))));
        phone().clearFaults();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::PermissionDenied) << describe(*error).toStdString();
        EXPECT_TRUE(error->operation.startsWith(QLatin1String("afc_file_close"))) << error->operation.toStdString();
        EXPECT_EQ(count("FileClose"), 2);
        EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
    }
}

// A file that grew or shrank since its size was read: the handle that
// meets its end (the second's, or the first's when the file now ends in the
// first part; the one handle's when the copy reads over one) fails the copy
// as a changed file once the phone answers its close, and nothing is left.
TEST_F(SecondSession, AFileChangedSinceItsSizeWasReadFailsOnWhicheverHandleMeetsItsEnd)
{
    const QString local = mac.filePath(QStringLiteral("big.bin"));
    const qint64 size = splitBytes().size();
    const struct
    {
        const char *name;
        qint64 newSize;
    } changes[] = {
        { "one byte longer", size + 1 },
        { "one byte shorter", size - 1 },
        { "ends in the first part", qint64(requestSize) + 4097 },
    };
    for (const bool split : { true, false }) {
        for (const auto &change : changes) {
            SCOPED_TRACE(testing::Message() << change.name << (split ? ", over two sessions" : ", over one"));
            writeFile(media(QStringLiteral("Downloads/big.bin")), splitBytes());
            phone().clearReceived();
            const QString served = media(QStringLiteral("Downloads/big.bin"));
            const qint64 newSize = change.newSize;
            // After the size was read, before the file is opened.
            phone().beforeOperation(afc, QStringLiteral("FileOpen"), 1, [served, newSize] {
                QFile file(served);
                if (newSize > file.size())
                    writeFile(served, patternBytes(qsizetype(newSize)));
                else
                    file.resize(newSize);
            });
            if (split)
                holdFirstReadUntilTheSecondTakesItsPart();
            EXPECT_FALSE(copy(split ? smallSplit : size, local));
            phone().clearFaults();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, Kind::InvalidReply) << describe(*error).toStdString();
            EXPECT_EQ(count("FileOpen"), split ? 2 : 1);
            EXPECT_EQ(count("FileClose"), count("FileOpen"));
            EXPECT_TRUE(folderEntries(mac.path()).isEmpty());
        }
    }
}
