// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"
#include "FakeLinkTime.h"

#include "VirtualPhone/Link.h"

#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

using namespace VirtualPhone;
using namespace QivoTest;
using namespace std::chrono_literals;

using FakeTime = QivoTest::FakeLinkTime;

TEST(VirtualPhoneLink, PacesBytesAndRoundTripsOnTheInjectedClock)
{
    FakeTime time;
    LinkPacer pacer(time.timing());
    // Off, as in every test: nothing waits.
    pacer.hostSent(1 << 30);
    pacer.phoneSends(1 << 30, true);
    EXPECT_EQ(time.since({}), 0ns);

    pacer.setLink(Link::usb2());
    // What the host sent costs the phone no wait, but its reply queues
    // behind it: 4 MB arrive after 100 ms, the 40 MB reply a second later.
    pacer.hostSent(4'000'000);
    EXPECT_EQ(time.since({}), 0ns);
    pacer.phoneSends(40'000'000, true);
    EXPECT_EQ(time.since({}), 1100ms);
    // A small answer waits its round trip; after an idle spell the link
    // starts afresh from now.
    time.now += 10s;
    const auto idle = time.now;
    pacer.hostSent(40);
    pacer.phoneSends(400, true);
    EXPECT_EQ(time.since(idle), 250us + 10us);
    // Bytes the phone sends on its own wait no round trip.
    pacer.phoneSends(400, false);
    EXPECT_EQ(time.since(idle), 250us + 20us);

    pacer.setLink(Link::usb3());
    const auto start = time.now;
    pacer.phoneSends(300'000'000, false);
    EXPECT_EQ(time.since(start), 1s);

    // The next message of a stream that the phone's thread sends a little
    // late follows the last one on the link; after a longer gap the phone
    // had nothing to send, and the link starts afresh.
    time.now += 100us;
    const auto late = time.now;
    pacer.phoneSends(300'000, false, std::nullopt, false, true);
    EXPECT_EQ(time.since(late), 1ms - 100us);
    time.now += 100us;
    pacer.phoneSends(300'000, false);
    EXPECT_EQ(time.since(late), 2ms); // without follows, the late 100 us are lost
    time.now += LinkPacer::followWindow + 1us;
    const auto idle2 = time.now;
    pacer.phoneSends(300'000, false, std::nullopt, false, true);
    EXPECT_EQ(time.since(idle2), 1ms);
    EXPECT_TRUE(Link().isOff());
    EXPECT_FALSE(Link::usb3().isOff());
}

// The phone's connections cross one link and one phone: requests heard at
// the same time on several connections wait their latency side by side
// (each connection is served apart), while the phone serves at most its
// workers' number of them at a time and their bytes queue behind one
// another, so several connections never get more than the phone's service
// or the link's bandwidth.
TEST(VirtualPhoneLink, ConnectionsOverlapTheirLatencyAndShareTheWorkersAndTheBandwidth)
{
    // Small answers to requests heard at once, as as many connections'
    // serving threads send them: one latency, the service of each batch of
    // workers one after another, and the last batch's times on the wire.
    for (int workers = 1; workers <= 4; ++workers) {
        for (int connections = 1; connections <= 6; ++connections) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << connections << " connections");
            FakeTime time;
            LinkPacer pacer(time.timing());
            Link link = Link::usb2();
            link.workers = workers;
            pacer.setLink(link);
            time.now += 1s;
            const auto heard = time.now;
            for (int connection = 0; connection < connections; ++connection)
                pacer.phoneSends(400, true, heard);
            const int batches = (connections + workers - 1) / workers;
            const int last = connections - (batches - 1) * workers;
            EXPECT_EQ(time.since(heard), link.latency + batches * link.service + last * 10us);
        }
    }

    FakeTime time;
    LinkPacer pacer(time.timing());
    pacer.setLink(Link::usb2());
    // Two large answers heard at once share the link: the last byte of the
    // second arrives after both replies' time on the wire.
    time.now += 10s;
    const auto both = time.now;
    pacer.phoneSends(40'000'000, true, both);
    EXPECT_EQ(time.since(both), 250us + 1s);
    pacer.phoneSends(40'000'000, true, both);
    EXPECT_EQ(time.since(both), 250us + 2s);

    // A reply whose round trip already ended (a request that waited in the
    // socket while the phone answered the one before it) goes out in the
    // link's gap before a reply still waiting its round trip, not behind it.
    std::vector<LinkPacer::Clock::time_point> untils;
    LinkPacer gaps({ [&] { return time.now; }, [&](LinkPacer::Clock::time_point until) { untils.push_back(until); } });
    gaps.setLink(Link::usb2());
    time.now += 10s;
    const auto at = time.now;
    gaps.phoneSends(400, true, at);
    gaps.phoneSends(400, true, at - 250us);
    gaps.phoneSends(400, true, at - 250us);
    ASSERT_EQ(untils.size(), 3u);
    EXPECT_EQ(untils[0] - at, 250us + 10us);
    EXPECT_EQ(untils[1] - at, 10us);
    EXPECT_EQ(untils[2] - at, 20us);

    // What the host sends on one connection delays the phone's answer on
    // another: the link carries both directions' bytes.
    time.now += 10s;
    const auto mixed = time.now;
    pacer.hostSent(4'000'000);
    pacer.phoneSends(400, true, mixed);
    EXPECT_EQ(time.since(mixed), 100ms + 10us);
}

// A phone serves one connection's requests one after another: requests a
// host sent together on one connection share their latency but not their
// service, whatever workers are free. A connection's place in that order
// holds on the clock it was taken on only.
TEST(VirtualPhoneLink, OneConnectionsRequestsAreServedInTurn)
{
    FakeTime time;
    LinkPacer pacer(time.timing());
    pacer.setLink(Link::usb2());
    time.now += 1h;
    const auto heard = time.now;
    LinkPacer::Connection connection;
    for (int request = 1; request <= 4; ++request) {
        pacer.phoneSends(400, true, heard, false, false, &connection);
        EXPECT_EQ(time.since(heard), 125us + request * 125us + 10us) << "request " << request;
    }
    // Another connection's request heard at the same time is not held
    // behind them: it waits its own service on the other worker.
    const auto before = time.now;
    pacer.phoneSends(400, true, heard);
    EXPECT_EQ(time.since(before), 10us);

    // After a new clock the connection's old place says nothing: a later
    // request waits one round trip, not the old clock's order (the real
    // clock's times lie far beyond a test's clock's).
    FakeTime other;
    other.now += 1s;
    pacer.setTiming(other.timing());
    const auto again = other.now;
    pacer.phoneSends(400, true, again, false, false, &connection);
    EXPECT_EQ(other.since(again), 250us + 10us);
}

class LinkOnPhone : public DeviceTest
{
};

TEST_F(LinkOnPhone, AfcReadsCostTheirBytesAndOneRoundTripEach)
{
    const qint64 size = 4'000'000;
    // Bytes that differ along the file, so a reply sent slice by slice
    // shows any slice out of place.
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char((i * 7 + i / 65536) & 0xff);
    {
        QFile file(phone().mediaFolder() + QStringLiteral("/big.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Descriptor descriptor = startService(device.get(), Services::afc);
    ASSERT_TRUE(descriptor);
    afc_client_t raw = nullptr;
    ASSERT_EQ(afc_client_new(device.get(), descriptor.get(), &raw), AFC_E_SUCCESS);
    Afc afc(raw);

    FakeTime time;
    phone().setLinkTiming(time.timing());
    phone().setLink(Link::usb2());
    phone().clearReceived();
    uint64_t handle = 0;
    ASSERT_EQ(afc_file_open(afc.get(), "/big.bin", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
    QByteArray received(size + (1 << 20), Qt::Uninitialized);
    qint64 total = 0;
    uint32_t got = 0;
    while (afc_file_read(afc.get(), handle, received.data() + total, 1 << 20, &got) == AFC_E_SUCCESS && got > 0)
        total += got;
    ASSERT_EQ(afc_file_close(afc.get(), handle), AFC_E_SUCCESS);
    ASSERT_EQ(total, size);
    EXPECT_TRUE(received.first(size) == content);

    // Each request is answered once; packet headers add a little to the bytes.
    const qint64 requests = phone().received(QLatin1String(Services::afc)).size();
    EXPECT_EQ(requests, 1 + 5 + 1); // open, four reads and the empty one at the end, close
    const auto floor = requests * 250us + std::chrono::nanoseconds(size * 1'000'000'000 / 40'000'000);
    const auto elapsed = time.since({});
    EXPECT_GE(elapsed, floor);
    EXPECT_LT(elapsed, floor + std::chrono::nanoseconds(requests * 200 * 1'000'000'000 / 40'000'000));
    // The phone's threads read the clock as long as they serve, the AFC
    // connection's until it closes after this: back to the real one.
    phone().setLink({});
    phone().setLinkTiming(LinkPacer::realTiming());
}
