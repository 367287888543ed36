// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AirTrafficProbe.h"
#include "DeviceServices/PropertyListBridge.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QtEndian>

#include <cstdlib>

using namespace Qivo;
using namespace Qivo::AirTrafficProbe;

namespace {

// The service side of the byte stream: what the phone will send, handed out
// in pieces of at most `piece` bytes, and what we sent.
class FakeChannel final : public Channel
{
public:
    QByteArray incoming;
    QByteArray sent;
    // At five bytes a piece the four-byte length still arrives whole, but a longer body comes in
    // several pieces, so the reader has to keep asking until it has them all.
    qsizetype piece = 5;
    // The count of each receive call in order, also of a call that finds the stream empty.
    QList<quint32> requested;

    bool send(const QByteArray &bytes) override
    {
        sent += bytes;
        return true;
    }
    // Hands out the smallest of the count asked for, the piece size and what is left: with 12
    // bytes left, a request for 12 gets 5. A drained stream answers nullopt, so a reader that
    // wants more than was queued fails at once.
    std::optional<QByteArray> receive(quint32 count, unsigned timeoutMs) override
    {
        EXPECT_EQ(timeoutMs, 3000u);
        requested.append(count);
        if (incoming.isEmpty())
            return std::nullopt;
        const QByteArray part = incoming.left(std::min<qsizetype>({ qsizetype(count), piece, incoming.size() }));
        incoming.remove(0, part.size());
        return part;
    }
};

// Builds one framed message. A null command stores the number 7 under Command, and Params stays an
// empty dictionary when no size is given.
QByteArray message(const char *command, std::optional<qint64> purgeable = std::nullopt)
{
    plist_t dict = plist_new_dict();
    if (command)
        plist_dict_set_item(dict, "Command", plist_new_string(command));
    else
        plist_dict_set_item(dict, "Command", plist_new_uint(7));
    plist_t params = plist_new_dict();
    if (purgeable)
        plist_dict_set_item(params, "_PurgeableSize", plist_new_uint(quint64(*purgeable)));
    // The dictionary takes ownership of what is set in it, so the one plist_free below releases
    // the whole tree.
    plist_dict_set_item(dict, "Params", params);
    QByteArray bytes = encodeMessage(dict);
    plist_free(dict);
    return bytes;
}

QByteArray prefix(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(length, bytes.data());
    return bytes;
}

} // namespace

TEST(AirTrafficProbe, SendsOnePingAndWaitsForTheMetrics)
{
    FakeChannel channel;
    // These six and the one below make seven messages to drop, which leaves the metrics as the
    // eighth, the last one still looked at.
    for (int i = 0; i < 6; ++i)
        channel.incoming += message("SyncAllowed");
    channel.incoming += message(nullptr); // a command that is not text is dropped too
    channel.incoming += message("AssetMetrics", 123456789);
    const auto params = exchangeAssetMetrics(channel);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->value(QStringLiteral("_PurgeableSize")).toLongLong(), 123456789);

    // What went out: one little-endian length and a binary dictionary.
    ASSERT_GT(channel.sent.size(), 4);
    const quint32 length = qFromLittleEndian<quint32>(channel.sent.constData());
    // The length counts the body alone, not its own four bytes. It covers all the rest of what was
    // sent, so no second message followed.
    EXPECT_EQ(qsizetype(length), channel.sent.size() - 4);
    EXPECT_TRUE(channel.sent.mid(4).startsWith("bplist00"));
    plist_t node = nullptr;
    plist_from_bin(channel.sent.constData() + 4, length, &node);
    ASSERT_NE(node, nullptr);
    const QVariantMap request = plistToFoundation(node)->toMap();
    plist_free(node);
    EXPECT_EQ(request.value(QStringLiteral("Command")).toString(), QStringLiteral("Ping"));
    EXPECT_EQ(request.value(QStringLiteral("Params")).toMap(), QVariantMap());
    EXPECT_EQ(request.value(QStringLiteral("Session")).toLongLong(), 0);
}

TEST(AirTrafficProbe, GivesUpAfterEightOtherMessages)
{
    FakeChannel channel;
    for (int i = 0; i < 8; ++i)
        channel.incoming += message("SyncAllowed");
    channel.incoming += message("AssetMetrics", 1);
    EXPECT_EQ(exchangeAssetMetrics(channel), std::nullopt);
}

TEST(AirTrafficProbe, FramesAreBoundedAndLittleEndian)
{
    struct Case
    {
        const char *name;
        QByteArray incoming;
        quint32 bodyRequested; // 0: no body is asked for
    };
    // The ceiling is 16 MiB, 16777216 bytes, and is itself allowed. The bytes 10 00 00 00 mean 16
    // in little-endian order; read the other way they would be 268435456, above the ceiling. The
    // explicit sizes keep the zero bytes, at which a plain literal would end.
    const Case cases[] = {
        { "zero length", prefix(0), 0 },
        { "one past the ceiling", prefix(16777217), 0 },
        { "at the ceiling", prefix(16777216), 16777216 },
        { "little-endian sixteen", QByteArray("\x10\x00\x00\x00", 4), 16 },
        { "truncated prefix", QByteArray("\x10\x00", 2), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeChannel channel;
        channel.piece = 4;
        channel.incoming = c.incoming;
        // No case supplies a body, so each read fails; the recorded requests show which length was
        // accepted.
        EXPECT_EQ(readMessage(channel), std::nullopt);
        EXPECT_EQ(channel.requested.size() > 1 && channel.requested.at(1) == c.bodyRequested, c.bodyRequested != 0);
    }

    // A body that is not a dictionary.
    plist_t array = plist_new_array();
    FakeChannel channel;
    channel.incoming = encodeMessage(array);
    plist_free(array);
    EXPECT_EQ(readMessage(channel), std::nullopt);
}

TEST(AirTrafficProbe, CachesReadingsForFiveMinutes)
{
    PurgeableSizeCache cache;
    const QDateTime start(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    int asked = 0;
    std::optional<QVariantMap> reply = QVariantMap { { QStringLiteral("_PurgeableSize"), qint64(-5) } };
    // Captures by reference: assigning a new reply below changes what the next call gets, while
    // the counter shows whether the cache or the phone answered.
    auto metrics = [&] {
        ++asked;
        return reply;
    };
    const QString udid = QStringLiteral("phone-a");
    // A negative size is reported as 0, and that 0 is cached like any other reading.
    EXPECT_EQ(readPurgeableSize(udid, cache, start, metrics), 0);
    EXPECT_EQ(asked, 1);

    reply = QVariantMap { { QStringLiteral("_PurgeableSize"), qint64(4096) } };
    EXPECT_EQ(readPurgeableSize(udid, cache, start.addSecs(299), metrics), 0);
    // A clock set back to before the reading does not make it stale.
    EXPECT_EQ(readPurgeableSize(udid, cache, start.addSecs(-60), metrics), 0);
    EXPECT_EQ(asked, 1);
    // The limit is exclusive: 299 seconds still gives the old 0, exactly 300 asks again.
    EXPECT_EQ(readPurgeableSize(udid, cache, start.addSecs(300), metrics), 4096);
    EXPECT_EQ(asked, 2);

    // Another phone has its own reading; a failed one is not stored.
    reply = std::nullopt;
    EXPECT_EQ(readPurgeableSize(QStringLiteral("phone-b"), cache, start, metrics), std::nullopt);
    reply = QVariantMap { { QStringLiteral("_PurgeableSize"), QStringLiteral("12") } };
    // Text is not converted, even when it spells a number.
    EXPECT_EQ(readPurgeableSize(QStringLiteral("phone-b"), cache, start, metrics), std::nullopt);
    // Looked up at the very time of the failed readings, so an empty result means nothing was
    // stored, not that it expired.
    EXPECT_EQ(cache.fresh(QStringLiteral("phone-b"), start), std::nullopt);
}
