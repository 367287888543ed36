// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/MuxWire.h"

#include "BoundPlists.h"
#include "MessageCatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qivo::NetworkPhones;

namespace {

// The frame as the front reads it from a socket: written whole at one end,
// read at the other.
MuxWire::Frame throughSocket(const QByteArray &body)
{
    int fds[2] = { -1, -1 };
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return {};
    MuxWire::Frame sent;
    sent.tag = 7;
    sent.body = body;
    MuxWire::Frame received;
    // The writer runs beside the reader: a large frame fills the socket.
    const int writer = fds[0];
    std::thread sending([&] { MuxWire::writeFrame(writer, sent); });
    MuxWire::readFrame(fds[1], &received);
    sending.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return received;
}

} // namespace

// Multiplexer frames a client or the system daemon sends the front, nested
// past the limit in every container kind or with texts that are not UTF-8:
// the front's reader refuses them before libplist sees them, with one line
// naming why, and one within the limit reads.
TEST(MuxWireBounds, FramesPastTheBoundsAreRefused)
{
    QivoTest::MessageCatcher messages;
    const QVariantMap listing { { QStringLiteral("MessageType"), QStringLiteral("ListDevices") },
        { QStringLiteral("ProgName"), QStringLiteral("qivo") } };
    for (const QivoTest::BoundCase &c : QivoTest::invalidUtf8Cases(listing)) {
        if (!c.name.contains("-alone-"))
            continue; // every position is the gate's own test
        SCOPED_TRACE(c.name.constData());
        EXPECT_FALSE(MuxWire::parseDictionary(throughSocket(c.bytes)));
    }
    for (const QivoTest::DeepCase &c :
        QivoTest::deepCases({ 1, QIVO_PLIST_MAX_DEPTH, QIVO_PLIST_MAX_DEPTH + 1, 100'000 })) {
        SCOPED_TRACE(c.name.constData());
        const MuxWire::Plist dictionary = MuxWire::parseDictionary(throughSocket(c.bytes));
        // A deep array is no dictionary either way; a deep dictionary within
        // the limit is one.
        EXPECT_EQ(bool(dictionary), c.depth <= QIVO_PLIST_MAX_DEPTH && c.name.contains("dict"));
    }
    EXPECT_GE(messages.warningsIn("qivo.network").size(), 16);
}

// Frames whose fault lies where libplist does not look (a comment, an offset
// no object names), at depths libplist's own reader overflows the stack at:
// the gate calls them malformed without bounding the rest, and the front
// refuses them as it refuses a list past the bounds, with one line each.
TEST(MuxWireBounds, FramesTheCheckCallsMalformedAreRefused)
{
    const QList<QivoTest::DeepCase> cases = QivoTest::malformedDeepCases({ 1, 300, 100'000 });
    for (const QivoTest::DeepCase &c : cases) {
        SCOPED_TRACE(c.name.constData());
        QivoTest::MessageCatcher messages;
        bool refused = false;
        EXPECT_FALSE(MuxWire::parseDictionary(throughSocket(c.bytes), &refused));
        EXPECT_TRUE(refused);
        const QStringList lines = messages.warningsIn("qivo.network");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().contains(QStringLiteral("not a property list"))) << lines.first().toStdString();
    }
    // What is no property list at all is refused alike; a frame of another
    // type is no request of the plist protocol and is not.
    for (const QByteArray &body : { QByteArray(), QByteArray("not a list"), QByteArray("bplist00") }) {
        SCOPED_TRACE(body.constData());
        QivoTest::MessageCatcher messages;
        bool refused = false;
        EXPECT_FALSE(MuxWire::parseDictionary(throughSocket(body), &refused));
        EXPECT_TRUE(refused);
    }
    MuxWire::Frame other;
    other.type = MuxWire::plistMessage + 1;
    other.body = cases.first().bytes;
    bool refused = true;
    EXPECT_FALSE(MuxWire::parseDictionary(other, &refused));
    EXPECT_FALSE(refused);
}

// The front writes only frames its client's reader (the same check) takes:
// a dictionary that would nest past the limit gives an empty frame, which
// the front does not send as a listing.
TEST(MuxWireBounds, NoFrameIsWrittenThatCannotBeRead)
{
    QivoTest::MessageCatcher messages;
    for (const int depth : { 1, QIVO_PLIST_MAX_DEPTH - 1, QIVO_PLIST_MAX_DEPTH, QIVO_PLIST_MAX_DEPTH + 30 }) {
        SCOPED_TRACE(depth);
        MuxWire::Plist dictionary(plist_new_dict());
        plist_t at = plist_new_array();
        plist_dict_set_item(dictionary.get(), "DeviceList", at);
        for (int i = 2; i < depth; ++i) {
            plist_t inner = plist_new_array();
            plist_array_append_item(at, inner);
            at = inner;
        }
        const MuxWire::Frame frame = MuxWire::plistFrame(3, dictionary.get());
        if (depth <= QIVO_PLIST_MAX_DEPTH) {
            ASSERT_FALSE(frame.body.isEmpty());
            EXPECT_TRUE(MuxWire::parseDictionary(throughSocket(frame.body))) << "what is written reads back";
        } else {
            EXPECT_TRUE(frame.body.isEmpty());
        }
    }
    MuxWire::Plist named(plist_new_dict());
    plist_dict_set_item(named.get(), "Name", plist_new_string("Ada\xff"));
    EXPECT_TRUE(MuxWire::plistFrame(3, named.get()).body.isEmpty());
}
