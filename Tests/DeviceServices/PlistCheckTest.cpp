// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Plist/PlistCheck.h"

#include "DeviceServices/PropertyListBridge.h"
#include "MessageCatcher.h"
#include "NulPlists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Qivo;

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// libplist's own parser, unchecked: the tree libimobiledevice would hand
// over without the gate.
Plist unchecked(const QByteArray &bytes)
{
    return Plist(qivo_plist_parse_unchecked(bytes.constData(), quint64(bytes.size())));
}

// Shapes of what the readers take: a file's dictionary, a phone's nested
// reply, a device-link message, an icon state.
QList<std::pair<const char *, QVariant>> shapes()
{
    return {
        { "status",
            QVariantMap { { QStringLiteral("BackupState"), QStringLiteral("new") },
                { QStringLiteral("SnapshotState"), QStringLiteral("finished") },
                { QStringLiteral("IsFullBackup"), false } } },
        { "nested",
            QVariantMap { { QStringLiteral("Cafe"),
                              QVariantList { QStringLiteral("first"),
                                  QVariantMap { { QStringLiteral("Size"), qint64(12) },
                                      { QStringLiteral("Name"), QStringLiteral("Caf\u00e9") } } } },
                { QStringLiteral("Data"), QByteArray("\x00\x01", 2) } } },
        { "devicelink",
            QVariantList { QStringLiteral("DLMessageMoveItems"),
                QVariantMap { { QStringLiteral("00008030/Snapshot/a"), QStringLiteral("00008030/b") } }, qint64(-1),
                QStringLiteral("") } },
        { "iconstate",
            QVariantList { QVariantList {
                QVariantMap { { QStringLiteral("displayIdentifier"), QStringLiteral("com.example.app") } } } } },
        { "lockdown",
            QVariantMap { { QStringLiteral("Request"), QStringLiteral("StartService") },
                { QStringLiteral("Result"), QStringLiteral("Failure") },
                { QStringLiteral("Error"), QStringLiteral("InvalidService") } } },
        { "installation", QVariantMap { { QStringLiteral("Status"), QStringLiteral("Complete") } } },
    };
}

} // namespace

// Every form of U+0000 in every key and text is refused by the parser of
// bytes, by the check of a tree libplist parsed and by the check of that
// tree's copy (whose texts are cut at the U+0000 but keep their length), and
// the bridge gives none for both trees: nothing aborts or reads past a text.
TEST(PlistCheckTest, EveryNulCaseIsRefusedAsBytesAsTreeAndAsCopy)
{
    QivoTest::MessageCatcher messages;
    for (const auto &[shapeName, shape] : shapes()) {
        SCOPED_TRACE(shapeName);
        const QByteArray sound = QivoTest::soundPlist(shape);
        const Plist accepted(parsePropertyList(sound));
        ASSERT_TRUE(accepted) << "the generator writes lists the readers take";
        EXPECT_TRUE(qivo_plist_is_sound(accepted.get()));
        EXPECT_TRUE(plistToFoundation(accepted.get()));

        const QList<QivoTest::NulCase> cases = QivoTest::nulPlistCases(shape);
        ASSERT_GE(cases.size(), 60);
        for (const QivoTest::NulCase &nulCase : cases) {
            SCOPED_TRACE(nulCase.name.constData());
            const auto *bytes = reinterpret_cast<const uint8_t *>(nulCase.bytes.constData());
            EXPECT_FALSE(qivo_plist_bytes_are_sound(bytes, uint64_t(nulCase.bytes.size())));
            EXPECT_EQ(Plist(parsePropertyList(nulCase.bytes)), nullptr);

            const Plist tree = unchecked(nulCase.bytes);
            if (!tree)
                continue; // libplist refuses a character reference to U+0000 itself
            // libplist cuts an ASCII text and an XML key at the U+0000 as it
            // parses, so those trees hold none and read; a UTF-16 text keeps it.
            const bool keepsNul = nulCase.name.endsWith("-utf16");
            const bool sound = qivo_plist_is_sound(tree.get());
            if (keepsNul) {
                EXPECT_FALSE(sound);
            }
            EXPECT_EQ(plistToFoundation(tree.get()).has_value(), sound);
            EXPECT_EQ(plistXml(tree.get()).has_value(), sound);
            const Plist copy(plist_copy(tree.get()));
            EXPECT_EQ(bool(qivo_plist_is_sound(copy.get())), sound);
            EXPECT_EQ(plistToFoundation(copy.get()).has_value(), sound);
        }
    }
}

// libplist's parse, as every library of the program binds to it, refuses
// every case before it makes a tree, and parses the shape itself; an XML
// list whose length counts a terminator after the document is still one.
TEST(PlistCheckTest, TheGateRefusesEveryNulCaseBeforeLibplistParses)
{
    ASSERT_TRUE(qivo_plist_gate_is_active());
    const auto parseWith = [](const char *how, const QByteArray &bytes) {
        plist_t node = nullptr;
        const auto length = uint32_t(bytes.size());
        if (std::strcmp(how, "memory") == 0)
            plist_from_memory(bytes.constData(), length, &node);
        else if (bytes.startsWith("bplist00"))
            plist_from_bin(bytes.constData(), length, &node);
        else
            plist_from_xml(bytes.constData(), length, &node);
        return Plist(node);
    };
    for (const auto &[shapeName, shape] : shapes()) {
        SCOPED_TRACE(shapeName);
        QivoTest::NulPlists::Writer xml { QivoTest::NulPlists::Encoding::XmlRaw, {} };
        const QByteArray soundXml = xml.write(shape);
        for (const char *how : { "memory", "direct" }) {
            SCOPED_TRACE(how);
            EXPECT_TRUE(parseWith(how, QivoTest::soundPlist(shape)));
            EXPECT_TRUE(parseWith(how, soundXml));
            EXPECT_TRUE(parseWith(how, soundXml + QByteArray(2, '\0')));
            for (const QivoTest::NulCase &nulCase : QivoTest::nulPlistCases(shape)) {
                SCOPED_TRACE(nulCase.name.constData());
                EXPECT_FALSE(parseWith(how, nulCase.bytes));
            }
        }
    }
    EXPECT_FALSE(parseWith("direct", QByteArray("<plist><string>a\0</string></plist>", 34)));
    const Plist before(plist_new_bool(1));
    plist_t untouched = before.get();
    plist_from_xml(nullptr, 0, &untouched);
    EXPECT_EQ(untouched, nullptr) << "a refused parse leaves no tree";
}

// A binary list whose offset table names one long text over and over is
// refused: the check's work stays within the list's own size.
TEST(PlistCheckTest, OffsetTableThatRepeatsAnObjectIsRefused)
{
    const QString text(4096, u'x');
    QByteArray list("bplist00");
    QivoTest::Crafted::appendMarker(list, 0x5, text.size());
    list += text.toLatin1();
    const quint64 table = quint64(list.size());
    const int repeats = 64;
    for (int i = 0; i < repeats; ++i)
        QivoTest::Crafted::appendBigEndian(list, 8, 1);
    QByteArray trailer(6, '\0');
    trailer.append(char(1));
    trailer.append(char(1));
    QivoTest::Crafted::appendBigEndian(trailer, repeats, 8);
    QivoTest::Crafted::appendBigEndian(trailer, 0, 8);
    QivoTest::Crafted::appendBigEndian(trailer, table, 8);
    list += trailer;
    const auto *bytes = reinterpret_cast<const uint8_t *>(list.constData());
    EXPECT_FALSE(qivo_plist_binary_is_sound(bytes, quint64(list.size())));
    // The same text named once is a list.
    QByteArray once = list.left(qsizetype(table));
    QivoTest::Crafted::appendBigEndian(once, 8, 1);
    QByteArray onceTrailer = trailer;
    onceTrailer.replace(8, 8, QByteArray("\0\0\0\0\0\0\0\1", 8));
    once += onceTrailer;
    EXPECT_TRUE(qivo_plist_binary_is_sound(reinterpret_cast<const uint8_t *>(once.constData()), quint64(once.size())));
}

// A dictionary walked without a check stops at a key holding U+0000, in the
// tree and in its copy, where libplist's own walk would abort.
TEST(PlistCheckTest, DictionaryWalkStopsAtAKeyHoldingNul)
{
    const QVariantMap shape { { QStringLiteral("a"), QStringLiteral("1") },
        { QStringLiteral("b"), QStringLiteral("2") }, { QStringLiteral("c"), QStringLiteral("3") } };
    const auto cases = QivoTest::nulPlistCases(shape);
    const auto poisoned = std::find_if(cases.cbegin(), cases.cend(),
        [](const QivoTest::NulCase &c) { return c.name == QByteArrayLiteral("key2-long-tail-utf16"); });
    ASSERT_NE(poisoned, cases.cend());
    const Plist tree = unchecked(poisoned->bytes);
    ASSERT_TRUE(tree);
    const Plist copy(plist_copy(tree.get()));
    for (plist_t dict : { tree.get(), copy.get() }) {
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(dict, &iterator);
        const std::unique_ptr<void, decltype(&std::free)> owned(iterator, &std::free);
        QStringList keys;
        const char *key = nullptr;
        uint64_t length = 0;
        plist_t value = nullptr;
        while (qivo_plist_dict_next(dict, iterator, &key, &length, &value))
            keys.append(QString::fromUtf8(key, qsizetype(length)));
        EXPECT_EQ(keys, QStringList { QStringLiteral("a") });
        EXPECT_EQ(value, nullptr);
    }

    const Plist clean(parsePropertyList(QivoTest::soundPlist(shape)));
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(clean.get(), &iterator);
    const std::unique_ptr<void, decltype(&std::free)> owned(iterator, &std::free);
    int count = 0;
    const char *key = nullptr;
    plist_t value = nullptr;
    while (qivo_plist_dict_next(clean.get(), iterator, &key, nullptr, &value))
        ++count;
    EXPECT_EQ(count, 3);
}

// XML the check of bytes refuses before libplist sees it, and XML it lets by.
TEST(PlistCheckTest, XmlBytesAreCheckedForNulReferencesAndUtf8)
{
    const struct
    {
        const char *name;
        QByteArray text;
        bool sound;
    } cases[] = {
        { "plain", "caf\xc3\xa9 &amp; &#233; &#x1F600;", true },
        { "raw nul", QByteArray("a\0b", 3), false },
        { "decimal reference", "a&#0;b", false },
        { "hex reference", "a&#X00;b", false },
        { "reference that wraps to zero", "a&#18446744073709551616;b", false },
        { "reference past U+10FFFF", "a&#x110000;b", false },
        { "reference cut", "a&#12", false },
        { "empty reference", "a&#;b", false },
        { "not UTF-8",
            "a\xff"
            "b",
            false },
        { "overlong",
            "a\xc0\xaf"
            "b",
            false },
        { "surrogate",
            "a\xed\xa0\x80"
            "b",
            false },
        { "cut sequence", "a\xe2\x82", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray xml = "<plist version=\"1.0\"><string>" + c.text + "</string></plist>";
        EXPECT_EQ(
            bool(qivo_plist_xml_is_sound(reinterpret_cast<const uint8_t *>(xml.constData()), uint64_t(xml.size()))),
            c.sound);
    }
}
