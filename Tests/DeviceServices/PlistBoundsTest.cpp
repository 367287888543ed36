// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Plist/PlistCheck.h"

#include "BoundPlists.h"
#include "DeviceServices/PropertyListBridge.h"
#include "MessageCatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Qivo;

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

qivo_plist_verdict verdictOf(const QByteArray &bytes)
{
    return qivo_plist_check_bytes(reinterpret_cast<const uint8_t *>(bytes.constData()), quint64(bytes.size()));
}

// The bytes handed to libplist's parser as a library of the process would:
// through the gate, which then tells what it found.
std::pair<Plist, qivo_plist_verdict> throughGate(const QByteArray &bytes)
{
    plist_t node = nullptr;
    if (bytes.startsWith("bplist00"))
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &node);
    return { Plist(node), qivo_plist_gate_verdict() };
}

// Shapes of what the readers take: a backup's Info.plist, a lockdown reply,
// a device-link message, an icon state.
QList<std::pair<const char *, QVariant>> shapes()
{
    return {
        { "info",
            QVariantMap { { QStringLiteral("Device Name"), QStringLiteral("Ada") },
                { QStringLiteral("Target Identifier"), QStringLiteral("00008030-001A") } } },
        { "lockdown",
            QVariantMap { { QStringLiteral("Request"), QStringLiteral("GetValue") },
                { QStringLiteral("Value"), QVariantList { QStringLiteral("x"), qint64(3) } } } },
        { "devicelink",
            QVariantList { QStringLiteral("DLMessageMoveItems"),
                QVariantMap { { QStringLiteral("a/b"), QStringLiteral("c") } }, qint64(-1), QStringLiteral("") } },
        { "iconstate",
            QVariantList { QVariantList {
                QVariantMap { { QStringLiteral("displayIdentifier"), QStringLiteral("com.example.app") } } } } },
    };
}

} // namespace

// Every container kind from 1 level to far past the limit: within it the
// list parses, its tree is sound and writes XML that reads back; past it
// (or in a cycle) the bytes are refused as too deep, by the check, by the
// parser of bytes and by the gate on libplist's parsers, and never reach
// libplist (whose binary reader would overflow the stack at 100,000).
TEST(PlistBoundsTest, DepthIsBoundedInEveryContainerKind)
{
    QivoTest::MessageCatcher messages;
    int refused = 0;
    for (const QivoTest::DeepCase &c : QivoTest::deepCases()) {
        SCOPED_TRACE(c.name.constData());
        const bool within = c.depth <= QIVO_PLIST_MAX_DEPTH;
        EXPECT_EQ(verdictOf(c.bytes), within ? QIVO_PLIST_SOUND : QIVO_PLIST_TOO_DEEP);
        EXPECT_EQ(
            qivo_plist_check_bounds(reinterpret_cast<const uint8_t *>(c.bytes.constData()), quint64(c.bytes.size())),
            within ? QIVO_PLIST_SOUND : QIVO_PLIST_TOO_DEEP);
        PlistFault fault = PlistFault::Malformed;
        const Plist parsed(parsePropertyList(c.bytes, &fault));
        const auto [gated, gateVerdict] = throughGate(c.bytes);
        if (!within) {
            ++refused;
            EXPECT_FALSE(parsed);
            EXPECT_EQ(fault, PlistFault::TooDeep);
            EXPECT_FALSE(gated);
            EXPECT_EQ(gateVerdict, QIVO_PLIST_TOO_DEEP);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(fault, PlistFault::None);
        EXPECT_TRUE(gated);
        EXPECT_EQ(gateVerdict, QIVO_PLIST_SOUND);
        EXPECT_EQ(plistTreeFault(parsed.get()), PlistFault::None);
        const std::optional<QByteArray> xml = plistXml(parsed.get());
        ASSERT_TRUE(xml);
        EXPECT_TRUE(Plist(parsePropertyList(*xml))) << "what is written reads back";
    }
    EXPECT_GT(refused, 30);
}

// A binary list's references are checked as references: outside the table,
// a top object past it, offsets outside the objects, and a reference back to
// any container on the path (a cycle at every level of a chain).
TEST(PlistBoundsTest, BinaryReferencesAndCyclesAreChecked)
{
    using namespace QivoTest::BoundPlists;
    const auto innermostNames = [](int depth, quint64 target) {
        QList<QByteArray> objects;
        for (int i = 0; i < depth; ++i)
            objects.append(refsObject(0xA, { i == depth - 1 ? target : quint64(i) + 1 }));
        return binaryList(objects);
    };
    for (const int depth : { 1, 2, 9 }) {
        for (int target = 0; target < depth; ++target) {
            SCOPED_TRACE(QStringLiteral("depth %1, back to %2").arg(depth).arg(target).toStdString());
            EXPECT_EQ(verdictOf(innermostNames(depth, quint64(target))), QIVO_PLIST_TOO_DEEP);
        }
        SCOPED_TRACE(depth);
        EXPECT_EQ(verdictOf(innermostNames(depth, quint64(depth) + 5)), QIVO_PLIST_MALFORMED);
    }
    // A chain named first from near the top and again from deep down: the
    // second time it still nests its whole height there.
    for (const int lower : { 100, 155, 156, 157 }) {
        SCOPED_TRACE(lower);
        const int upper = 100; // containers above the second reference
        QList<QByteArray> objects;
        const quint64 chain = 1;
        const quint64 second = chain + quint64(lower);
        objects.append(refsObject(0xA, { chain, second }));
        for (int i = 0; i < lower; ++i)
            objects.append(refsObject(0xA, { i == lower - 1 ? quint64(lower + upper + 1) : chain + quint64(i) + 1 }));
        for (int i = 0; i < upper; ++i)
            objects.append(refsObject(0xA, { i == upper - 1 ? chain : second + quint64(i) + 1 }));
        objects.append(asciiObject("x"));
        // Deepest: the top, the upper chain, then the lower one.
        const int deepest = 1 + upper + lower;
        EXPECT_EQ(
            verdictOf(binaryList(objects)), deepest <= QIVO_PLIST_MAX_DEPTH ? QIVO_PLIST_SOUND : QIVO_PLIST_TOO_DEEP);
    }

    const QByteArray sound = binaryList({ refsObject(0xA, { 1 }), asciiObject("x") });
    ASSERT_EQ(verdictOf(sound), QIVO_PLIST_SOUND);
    QByteArray topPast = sound;
    topPast.replace(topPast.size() - 16, 8, QByteArray("\0\0\0\0\0\0\0\x02", 8));
    EXPECT_EQ(verdictOf(topPast), QIVO_PLIST_MALFORMED);
    QByteArray offsetPast = sound;
    const qsizetype table = sound.size() - 32 - 16;
    offsetPast.replace(table, 8, QByteArray("\0\0\0\0\0\0\x10\0", 8));
    EXPECT_EQ(verdictOf(offsetPast), QIVO_PLIST_MALFORMED);
    QByteArray refPast = sound;
    refPast[9] = char(0x7f); // the array's reference, high byte
    EXPECT_EQ(verdictOf(refPast), QIVO_PLIST_MALFORMED);
}

// Sizes: a few hundred bytes of shared references that stand for 2^40 nodes,
// one long text named so often that the tree would hold gigabytes, more
// elements or bytes than the limits. Each is refused as too large before
// libplist builds anything.
TEST(PlistBoundsTest, SizeAndObjectsAreBounded)
{
    using namespace QivoTest::BoundPlists;
    EXPECT_EQ(verdictOf(doublingBinary(10)), QIVO_PLIST_SOUND);
    EXPECT_EQ(verdictOf(doublingBinary(18)), QIVO_PLIST_SOUND);
    for (const int depth : { 20, 40, 200 }) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(verdictOf(doublingBinary(depth)), QIVO_PLIST_TOO_LARGE);
    }
    // One text named over and over: libplist would hold a copy a name.
    const auto named = [](qsizetype textBytes, int times) {
        return binaryList({ refsObject(0xA, QList<quint64>(times, 1)), asciiObject(QByteArray(textBytes, 'x')) });
    };
    EXPECT_EQ(verdictOf(named(100, 30'000)), QIVO_PLIST_SOUND);
    EXPECT_EQ(verdictOf(named(1 << 20, 15)), QIVO_PLIST_SOUND);
    EXPECT_EQ(verdictOf(named(1 << 20, 300)), QIVO_PLIST_TOO_LARGE);
    EXPECT_EQ(verdictOf(named(4 << 20, 100'000)), QIVO_PLIST_TOO_LARGE);

    EXPECT_EQ(verdictOf(wideXml(QIVO_PLIST_MAX_OBJECTS - 2)), QIVO_PLIST_SOUND);
    EXPECT_EQ(verdictOf(wideXml(QIVO_PLIST_MAX_OBJECTS)), QIVO_PLIST_TOO_LARGE);

    const QByteArray huge = "<plist><string>" + QByteArray(QIVO_PLIST_MAX_BYTES, 'x') + "</string></plist>";
    EXPECT_EQ(verdictOf(huge), QIVO_PLIST_TOO_LARGE);
    PlistFault fault = PlistFault::None;
    EXPECT_FALSE(Plist(parsePropertyList(huge, &fault)));
    EXPECT_EQ(fault, PlistFault::TooLarge);
}

// What a tree holds is bounded by the list's own size too: a list of 1 MB
// naming its one text of 1 MB 260 times once made the application hold
// 900 MB. Texts of every size named from once to far past the allowance,
// at both sides of it: the check, the parser of bytes and the gate refuse
// every list that holds more than the allowance of its size, and take
// every other.
TEST(PlistBoundsTest, WhatATreeHoldsIsBoundedByTheListsSize)
{
    using namespace QivoTest::BoundPlists;
    QivoTest::MessageCatcher messages;
    const auto allowance = [](qsizetype listBytes) {
        return std::clamp(quint64(listBytes) * QIVO_PLIST_TREE_BYTES_PER_BYTE, quint64(QIVO_PLIST_MIN_TREE_BYTES),
            quint64(QIVO_PLIST_MAX_TREE_BYTES));
    };
    int refused = 0;
    int taken = 0;
    for (const qsizetype textBytes : { qsizetype(100), qsizetype(4096), qsizetype(1) << 20, qsizetype(3) << 20 }) {
        for (const int times : { 1, 2, 14, 15, 16, 17, 18, 40, 260, 1000, 30'000, 60'000 }) {
            if (quint64(textBytes) * quint64(times) > 2 * quint64(QIVO_PLIST_MAX_TREE_BYTES))
                continue;
            SCOPED_TRACE(QStringLiteral("%1 bytes named %2 times").arg(textBytes).arg(times).toStdString());
            const QByteArray bytes
                = binaryList({ refsObject(0xA, QList<quint64>(times, 1)), asciiObject(QByteArray(textBytes, 'x')) });
            const bool within = quint64(textBytes) * quint64(times) <= allowance(bytes.size());
            (within ? taken : refused)++;
            EXPECT_EQ(verdictOf(bytes), within ? QIVO_PLIST_SOUND : QIVO_PLIST_TOO_LARGE);
            PlistFault fault = PlistFault::None;
            EXPECT_EQ(bool(Plist(parsePropertyList(bytes, &fault))), within);
            EXPECT_EQ(fault, within ? PlistFault::None : PlistFault::TooLarge);
            const auto [gated, gateVerdict] = throughGate(bytes);
            EXPECT_EQ(bool(gated), within);
            EXPECT_EQ(gateVerdict, within ? QIVO_PLIST_SOUND : QIVO_PLIST_TOO_LARGE);
        }
    }
    EXPECT_GE(refused, 10);
    EXPECT_GE(taken, 10);
    // The case that was found: 1 MB named 260 times.
    EXPECT_EQ(verdictOf(binaryList({ refsObject(0xA, QList<quint64>(260, 1)), asciiObject(QByteArray(1 << 20, 'x')) })),
        QIVO_PLIST_TOO_LARGE);
}

// Every form of text that is not UTF-8, at every key and text of every
// shape, in XML (raw and as character references) and in binary (ASCII
// objects past 7 bits, UTF-16 with unpaired surrogates): refused as not
// UTF-8 by the check, the parser of bytes and the gate.
TEST(PlistBoundsTest, EveryInvalidTextIsRefusedAsNotUtf8)
{
    QivoTest::MessageCatcher messages;
    int cases = 0;
    for (const auto &[shapeName, shape] : shapes()) {
        SCOPED_TRACE(shapeName);
        for (const QivoTest::BoundCase &c : QivoTest::invalidUtf8Cases(shape)) {
            SCOPED_TRACE(c.name.constData());
            ++cases;
            EXPECT_EQ(verdictOf(c.bytes), QIVO_PLIST_NOT_UTF8);
            // The bounds alone pass them (the fuzzing of the tree readers).
            EXPECT_EQ(qivo_plist_check_bounds(
                          reinterpret_cast<const uint8_t *>(c.bytes.constData()), quint64(c.bytes.size())),
                QIVO_PLIST_SOUND);
            PlistFault fault = PlistFault::None;
            EXPECT_FALSE(Plist(parsePropertyList(c.bytes, &fault)));
            EXPECT_EQ(fault, PlistFault::NotUtf8);
            const auto [gated, gateVerdict] = throughGate(c.bytes);
            EXPECT_FALSE(gated);
            EXPECT_EQ(gateVerdict, QIVO_PLIST_NOT_UTF8);
        }
    }
    EXPECT_GT(cases, 1000);
}

// XML is counted as libplist reads it: comments, CDATA sections, the
// document type and attribute values hold no elements, an end tag without
// its start is no list, and empty elements open no level.
TEST(PlistBoundsTest, XmlNestingIsCountedInTheBytes)
{
    const QByteArray deepInComment
        = "<plist><!-- " + QByteArray(2000, 'x').replace('x', "<array>") + " --><true/></plist>";
    EXPECT_EQ(verdictOf(deepInComment), QIVO_PLIST_SOUND);
    const QByteArray deepInCdata
        = "<plist><string><![CDATA[" + QByteArray(2000, 'x').replace('x', "<dict>") + "]]></string></plist>";
    EXPECT_EQ(verdictOf(deepInCdata), QIVO_PLIST_SOUND);
    QByteArray empties = "<plist><array>";
    for (int i = 0; i < 1000; ++i)
        empties += "<array/><dict/>";
    EXPECT_EQ(verdictOf(empties + "</array></plist>"), QIVO_PLIST_SOUND);
    EXPECT_EQ(verdictOf("<plist></array></array><true/></plist>"), QIVO_PLIST_MALFORMED);
    const QByteArray attribute = "<plist version=\"<array>\"><true/></plist>";
    EXPECT_EQ(verdictOf(attribute), QIVO_PLIST_SOUND);
    // Other elements nest too: past the limit they are refused as well.
    QByteArray strings = "<plist>";
    for (int i = 0; i < QIVO_PLIST_MAX_DEPTH + 3; ++i)
        strings += "<string>";
    EXPECT_EQ(verdictOf(strings), QIVO_PLIST_TOO_DEEP);
    const QByteArray nulReference = "<plist><string>a&#0;</string></plist>";
    EXPECT_EQ(verdictOf(nulReference), QIVO_PLIST_HOLDS_NUL);
    const QByteArray brokenReference = "<plist><string>a&#x;</string></plist>";
    EXPECT_EQ(verdictOf(brokenReference), QIVO_PLIST_MALFORMED);
}

// The write side: a tree built in memory is written only when its own
// reader takes it again. Too deep, a text that is not UTF-8 and more bytes
// than a list may have each fail with their cause and write nothing.
TEST(PlistBoundsTest, NothingIsWrittenThatCannotBeReadBack)
{
    QivoTest::MessageCatcher messages;
    const auto nested = [](int depth) {
        plist_t top = plist_new_array();
        plist_t at = top;
        for (int i = 1; i < depth; ++i) {
            plist_t inner = plist_new_array();
            plist_array_append_item(at, inner);
            at = inner;
        }
        plist_array_append_item(at, plist_new_string("x"));
        return Plist(top);
    };
    for (const int depth : { 1, 100, QIVO_PLIST_MAX_DEPTH, QIVO_PLIST_MAX_DEPTH + 1, QIVO_PLIST_MAX_DEPTH + 40 }) {
        SCOPED_TRACE(depth);
        const Plist tree = nested(depth);
        PlistFault fault = PlistFault::Malformed;
        const std::optional<QByteArray> xml = plistXml(tree.get(), &fault);
        if (depth <= QIVO_PLIST_MAX_DEPTH) {
            ASSERT_TRUE(xml);
            EXPECT_EQ(fault, PlistFault::None);
            EXPECT_TRUE(Plist(parsePropertyList(*xml)));
        } else {
            EXPECT_FALSE(xml);
            EXPECT_EQ(fault, PlistFault::TooDeep);
        }
    }
    for (const QivoTest::BoundPlists::BadText &bad : QivoTest::BoundPlists::badTexts()) {
        SCOPED_TRACE(bad.name);
        if (bad.raw.contains('\0'))
            continue; // a C string ends there: libplist's setter takes the text before it
        const Plist tree(plist_new_dict());
        plist_dict_set_item(tree.get(), "Name", plist_new_string(("Ada" + bad.raw).constData()));
        PlistFault fault = PlistFault::None;
        EXPECT_FALSE(plistXml(tree.get(), &fault));
        EXPECT_EQ(fault, PlistFault::NotUtf8);
        char *xml = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(qivo_plist_to_xml_checked(tree.get(), &xml, &length), QIVO_PLIST_NOT_UTF8);
        EXPECT_EQ(xml, nullptr);
    }
    const Plist large(plist_new_string(QByteArray(QIVO_PLIST_MAX_BYTES, 'x').constData()));
    PlistFault fault = PlistFault::None;
    EXPECT_FALSE(plistXml(large.get(), &fault));
    EXPECT_EQ(fault, PlistFault::TooLarge);
}
