// SPDX-License-Identifier: GPL-3.0-or-later
// The shared AFC connection against the virtual phone: the file service's
// own answers, round trips that overlap on one paced connection, and a
// connection the phone cuts.
#include "DeviceServices/AfcPipeline.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"

#include "FakeLinkTime.h"
#include "PhoneTest.h"
#include "TestFiles.h"

#include <QtEndian>

#include <condition_variable>
#include <thread>

using namespace Qivo;
using namespace std::chrono_literals;
namespace Services = VirtualPhone::Services;

namespace {

class PipelineOnPhone : public QivoTest::PhoneTest
{
protected:
    std::unique_ptr<AfcPipeline> open()
    {
        auto opened = DeviceHandle::open(udid());
        EXPECT_TRUE(opened);
        if (!opened)
            return nullptr;
        device.emplace(std::move(*opened));
        auto started = LockdownSession::start(*device, Phone::Label::files);
        EXPECT_TRUE(started);
        if (!started)
            return nullptr;
        lockdown.emplace(std::move(*started));
        auto descriptor = lockdown->startService(Phone::Service::afc);
        EXPECT_TRUE(descriptor);
        if (!descriptor)
            return nullptr;
        auto pipeline = openAfcPipeline(*device, std::move(*descriptor));
        EXPECT_TRUE(pipeline);
        return pipeline ? std::move(*pipeline) : nullptr;
    }

    // A 64 KiB file on the phone, opened over a new pipeline.
    uint64_t openTestFile()
    {
        QivoTest::writeFile(media(QStringLiteral("a.bin")), QivoTest::patternBytes(64 * 1024));
        pipeline = open();
        if (!pipeline)
            return 0;
        files.emplace(*pipeline);
        uint64_t handle = 0;
        EXPECT_EQ(files->openFile(QStringLiteral("/a.bin"), AFC_FOPEN_RDONLY, handle), AFC_E_SUCCESS);
        return handle;
    }

    std::optional<DeviceHandle> device;
    std::optional<LockdownSession> lockdown;
    std::unique_ptr<AfcPipeline> pipeline;
    std::optional<AfcPipelineFileSystem> files;
};

} // namespace

TEST_F(PipelineOnPhone, ReadsFilesAsTheServiceAnswersThem)
{
    const QByteArray content = QivoTest::patternBytes(300'000);
    QivoTest::writeFile(media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), content);
    auto pipeline = open();
    ASSERT_TRUE(pipeline);
    AfcPipelineFileSystem files(*pipeline);
    QHash<QByteArray, QByteArray> info;
    uint64_t handle = 0;
    afc_error_t opened = AFC_E_UNKNOWN_ERROR;
    ASSERT_EQ(
        files.fileInfoAndOpen(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), info, AFC_FOPEN_RDONLY, handle, opened),
        AFC_E_SUCCESS);
    ASSERT_EQ(opened, AFC_E_SUCCESS);
    EXPECT_EQ(info.value("st_size"), "300000");
    EXPECT_EQ(info.value("st_ifmt"), "S_IFREG");
    QByteArray read(1024, Qt::Uninitialized);
    uint32_t got = 0;
    ASSERT_EQ(files.readFile(handle, read.data(), 1024, got), AFC_E_SUCCESS);
    EXPECT_EQ(read.first(got), content.first(1024));
    ASSERT_EQ(files.seekAndReadFile(handle, 200'000, read.data(), 1024, got), AFC_E_SUCCESS);
    EXPECT_EQ(read.first(got), content.mid(200'000, 1024));
    files.closeFileUnanswered(handle);

    // The phone's own codes, the connection still up after them.
    uint64_t missing = 0;
    EXPECT_EQ(
        files.fileInfoAndOpen(QStringLiteral("/DCIM/100APPLE/NONE_0002.JPG"), info, AFC_FOPEN_RDONLY, missing, opened),
        AFC_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(opened, AFC_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(files.seekAndReadFile(9999, 0, read.data(), 1024, got), AFC_E_INVALID_ARG);
    EXPECT_EQ(files.confirmAnswers(), AFC_E_SUCCESS);
    EXPECT_EQ(operations(Services::afc),
        (QStringList { QStringLiteral("GetFileInfo"), QStringLiteral("FileOpen"), QStringLiteral("FileRead"),
            QStringLiteral("FileSeek"), QStringLiteral("FileRead"), QStringLiteral("FileClose"),
            QStringLiteral("GetFileInfo"), QStringLiteral("FileOpen"), QStringLiteral("FileSeek"),
            QStringLiteral("FileRead") }));
}

// Four reads asked at once on one paced connection wait the bus's latency
// together, not four times one after another: the phone counts each from
// when it arrived, though it read it after answering the one before. Its
// service of them is one after another, as a phone serves a connection.
TEST_F(PipelineOnPhone, RequestsInFlightTogetherShareTheLatencyNotTheService)
{
    const uint64_t handle = openTestFile();
    ASSERT_TRUE(pipeline && files);

    QivoTest::FakeLinkTime time;
    phone().setLinkTiming(time.timing());
    phone().setLink(VirtualPhone::Link::usb2());
    // The phone holds the first read until all four are sent, so that the
    // others wait in the socket however the threads run.
    std::mutex mutex;
    std::condition_variable sentAll;
    bool sent = false;
    phone().beforeOperation(QLatin1String(Services::afc), QStringLiteral("FileRead"), 1, [&] {
        std::unique_lock lock(mutex);
        sentAll.wait(lock, [&] { return sent; });
    });
    const auto start = time.now;
    std::vector<AfcPipeline::Pending> reads;
    QByteArray arguments(16, '\0');
    qToLittleEndian<quint64>(handle, arguments.data());
    qToLittleEndian<quint64>(1024, arguments.data() + 8);
    for (int i = 0; i < 4; ++i)
        reads.push_back(pipeline->send(0x0F, arguments, 1024));
    {
        std::lock_guard lock(mutex);
        sent = true;
    }
    sentAll.notify_all();
    for (const auto &read : reads) {
        const AfcPipeline::Reply reply = pipeline->wait(read);
        EXPECT_EQ(reply.code, AFC_E_SUCCESS);
        EXPECT_EQ(reply.payload.size(), 1024);
    }
    // One latency, four services and the four replies' bytes, with room for
    // the bytes of the requests; four round trips would be a millisecond.
    const VirtualPhone::Link link = VirtualPhone::Link::usb2();
    const auto elapsed = time.since(start);
    EXPECT_GE(elapsed, link.latency + 4 * link.service);
    EXPECT_LT(elapsed, link.latency + 4 * link.service + 4 * 40us);
    EXPECT_LT(elapsed, 4 * link.roundTrip());
    // The phone's threads read the clock as long as they serve: it goes
    // back to the real one before this one ends.
    phone().setLink({});
    phone().setLinkTiming(VirtualPhone::LinkPacer::realTiming());
}

// A connection the phone cuts mid-reply fails the asker that waits and
// every one after it, with the lost-connection code.
TEST_F(PipelineOnPhone, ACutConnectionFailsEveryAsker)
{
    const uint64_t handle = openTestFile();
    ASSERT_TRUE(pipeline && files);
    phone().cutAfterNextOperation(QLatin1String(Services::afc), QStringLiteral("FileRead"));
    QByteArray read(1024, Qt::Uninitialized);
    uint32_t got = 0;
    EXPECT_EQ(files->readFile(handle, read.data(), 1024, got), AFC_E_MUX_ERROR);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(files->confirmAnswers(), AFC_E_MUX_ERROR);
    QHash<QByteArray, QByteArray> info;
    EXPECT_EQ(files->fileInfo(QStringLiteral("/a.bin"), info), AFC_E_MUX_ERROR);
}
