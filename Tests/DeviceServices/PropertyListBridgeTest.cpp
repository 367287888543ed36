// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/PropertyListBridge.h"

#include "CraftedPlist.h"
#include "MessageCatcher.h"
#include "Platform/Plist/PlistCheck.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QTimeZone>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace Qivo;

namespace {

// Checks the conversion between libplist trees and Qt values in both directions, together with the
// readers of single values and the refusal of text holding U+0000. Trees built by hand or parsed
// from bytes go through plistToFoundation and are compared with expected values; Qt values go out
// through foundationToPlist and come back by way of libplist's binary form. A tree owned by a test
// sits in a Plist, whose deleter frees it whole, so a node given to a parent must not stay in a
// Plist of its own. The table-driven tests name the row with SCOPED_TRACE, and a failed ASSERT
// ends the whole test, later rows included.
struct PlistFree
{
    // Frees the node and everything below it. unique_ptr does not call this for null, so a refused
    // conversion or parse can be put in a Plist as it is.
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Equal values of equal types all the way down: QVariant's own comparison
// would take qint64(-1) inside a list for any other integer type holding -1.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // Types are compared before values at each level, since the recursion below comes back through
    // this line: qint64(-7) and int(-7) differ here even inside a list in a map.
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap left = a.toMap();
        const QVariantMap right = b.toMap();
        // QVariantMap keeps its keys sorted, so equal key lists mean equal key sets whatever the
        // order of insertion. The loop below can then look up each left key on the right without
        // meeting a missing one.
        if (left.keys() != right.keys())
            return false;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            if (!sameValue(it.value(), right.value(it.key())))
                return false;
        }
        return true;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList left = a.toList();
        const QVariantList right = b.toList();
        // Checked before the loop, which uses the left index on both lists; a shorter right list
        // would otherwise be read past its end.
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!sameValue(left.at(i), right.at(i)))
                return false;
        }
        return true;
    }
    // Scalars of one type end here. Two dates are equal when they name the same instant, so this
    // comparison does not tell UTC from another time zone.
    return a == b;
}

// Text for failure messages. QDebug writes the type along with the value, which matters because
// sameValue can fail on the type alone, when both sides would print the same number.
std::string shown(const QVariant &value)
{
    QString text;
    // The temporary QDebug ends with this statement, so the text is complete before it is read.
    QDebug(&text) << value;
    return text.toStdString();
}

} // namespace

TEST(PropertyListBridge, ConvertsEveryScalarInADictionary)
{
    Plist dict(plist_new_dict());
    // The dictionary takes over the new node, so freeing the dictionary frees its values too and
    // none of them needs a Plist.
    plist_dict_set_item(dict.get(), "count", plist_new_uint(5));
    plist_dict_set_item(dict.get(), "flag", plist_new_bool(1));
    plist_dict_set_item(dict.get(), "ratio", plist_new_real(1.5));
    // 725,000,000.25 s after 2001-01-01.
    plist_dict_set_item(dict.get(), "when", plist_new_date(725000000, 250000));
    // The length is passed because the data holds a zero byte: a reader that stopped there would
    // give one byte instead of three.
    plist_dict_set_item(dict.get(), "blob", plist_new_data("\x01\x00\xff", 3));
    // These are the characters that XML writes as entities; they must arrive as themselves, not as
    // &amp; or &lt;.
    plist_dict_set_item(dict.get(), "name", plist_new_string("Tom & \"Jerry\" <x>"));
    plist_dict_set_item(dict.get(), "ref", plist_new_uid(7));

    const auto value = plistToFoundation(dict.get());
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->typeId(), QMetaType::QVariantMap);
    const QVariantMap map = value->toMap();
    EXPECT_EQ(map.size(), 7);
    // The type is checked beside the value because toLongLong() would also turn a bool, a real or
    // a text of digits into a number.
    EXPECT_EQ(map.value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), 5);
    EXPECT_EQ(map.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value(QStringLiteral("flag")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("ratio")).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 1.5);
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), utc(2023, 12, 23, 4, 53, 20).addMSecs(250));
    // Needed in addition to the line above, since equal instants compare equal even when one is
    // held in local time.
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x01\x00\xff", 3));
    EXPECT_EQ(map.value(QStringLiteral("name")).toString(), QStringLiteral("Tom & \"Jerry\" <x>"));
    // Qt has no UID type, so a UID becomes a map with the single key CF$UID. That keeps it apart
    // from a plain integer 7.
    const QVariantMap uid = map.value(QStringLiteral("ref")).toMap();
    EXPECT_EQ(uid.keys(), QStringList { QStringLiteral("CF$UID") });
    EXPECT_EQ(uid.value(QStringLiteral("CF$UID")).toLongLong(), 7);
}

TEST(PropertyListBridge, ConvertsNestedContainersAndEmptyOnes)
{
    Plist root(plist_new_array());
    Plist inner(plist_new_dict());
    plist_dict_set_item(inner.get(), "empty", plist_new_dict());
    plist_dict_set_item(inner.get(), "none", plist_new_array());
    plist_dict_set_item(inner.get(), "text", plist_new_string(""));
    // The array takes over the dictionary, so the Plist must let go of it. With get() in place of
    // release() both would free the same node.
    plist_array_append_item(root.get(), inner.release());
    plist_array_append_item(root.get(), plist_new_string("Grüße"));
    plist_array_append_item(root.get(), plist_new_data("", 0));

    const auto value = plistToFoundation(root.get());
    ASSERT_TRUE(value.has_value());
    const QVariantList list = value->toList();
    ASSERT_EQ(list.size(), 3);
    const QVariantMap map = list.at(0).toMap();
    // Emptiness alone would prove little: toMap() on a missing or wrongly typed value gives an
    // empty map as well. The type shows that an empty container came through as a container.
    EXPECT_EQ(map.value(QStringLiteral("empty")).typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(map.value(QStringLiteral("empty")).toMap().isEmpty());
    EXPECT_EQ(map.value(QStringLiteral("none")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(map.value(QStringLiteral("text")).typeId(), QMetaType::QString);
    EXPECT_EQ(list.at(1).toString(), QString::fromUtf8("Grüße"));
    // Data of no bytes must stay data, neither dropped from the list nor turned into an empty
    // text.
    EXPECT_EQ(list.at(2).typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(list.at(2).toByteArray().isEmpty());
}

TEST(PropertyListBridge, KeepsTheSignOfIntegers)
{
    // libplist 2.2 stores every integer in an unsigned 64-bit slot; a negative
    // value must not come back as a huge positive one.
    Plist dict(plist_new_dict());
    // The cast wraps -42 to 18446744073709551574, the bit pattern of -42 in 64 bits. The bridge
    // has to read those bits as signed again.
    plist_dict_set_item(dict.get(), "negative", plist_new_uint(quint64(-42)));
    const auto value = plistToFoundation(dict.get());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->toMap().value(QStringLiteral("negative")).toLongLong(), -42);

    // An integer above the signed range, as a phone's 16-byte integer or an
    // XML list carries it.
    const char xml[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551615</integer></plist>";
    plist_t parsed = nullptr;
    // sizeof counts the terminating zero of the literal, which is not part of the document, hence
    // the minus one.
    plist_from_xml(xml, sizeof(xml) - 1, &parsed);
    ASSERT_NE(parsed, nullptr);
    Plist big(parsed);
    const auto bigValue = plistToFoundation(big.get());
    ASSERT_TRUE(bigValue.has_value());
    // The value is 2^64 - 1, whose bits alone would read as -1. It must come back as an unsigned
    // type, unlike the -42 above, so the bridge cannot decide from the 64 bits only.
    EXPECT_EQ(bigValue->typeId(), QMetaType::ULongLong);
    EXPECT_EQ(bigValue->toULongLong(), std::numeric_limits<quint64>::max());
}

// Values a phone sends that an XML round trip lost: raw control characters
// made the whole document unreadable, CR LF came back as LF.
TEST(PropertyListBridge, KeepsWhatThePhoneSent)
{
    struct Case
    {
        const char *name;
        // A function rather than a node, so that a tree is made only when its row runs and goes
        // straight into the loop's Plist.
        std::function<plist_t()> make;
        QVariant expected;
    };
    // The returned function keeps only the pointer, so the text must outlive the table; the rows
    // pass string literals, which do.
    const auto string = [](const char *text) { return [text] { return plist_new_string(text); }; };
    // The value belongs to the new dictionary from here on, and the caller owns the dictionary.
    // Nested calls therefore build one tree with a single owner at the top.
    const auto inDict = [](const char *key, plist_t value) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, key, value);
        return dict;
    };
    // Gives null when the parse is refused, which the loop's ASSERT_NE reports. strlen is enough
    // because the documents passed in hold no zero byte.
    const auto fromXml = [](const char *xml) {
        plist_t node = nullptr;
        plist_from_xml(xml, uint32_t(std::strlen(xml)), &node);
        return node;
    };
    // The two rows around 2^63 share the same 64 bits but expect different values: made with
    // plist_new_uint they read as the smallest qint64, parsed from XML as unsigned
    // 9223372036854775808. For dates before 2001 seconds and microseconds are both negative and
    // add up: -100 s and -250000 us are 100.25 s before midnight, that is 23:58:19.750 on 31
    // December 2000.
    const Case cases[] = {
        { "C0 control characters in a name", string("Tom\x01s\x1b[1m phone\x7f"),
            QString::fromUtf8("Tom\x01s\x1b[1m phone\x7f") },
        { "tab, CR LF and a lone CR", string("a\tb\r\nc\rd"), QString::fromUtf8("a\tb\r\nc\rd") },
        { "spaces around", string("  padded \n"), QStringLiteral("  padded \n") },
        { "control character in a key and a value", [=] { return inDict("Folder\x02", plist_new_string("line\r\n")); },
            QVariantMap { { QString::fromUtf8("Folder\x02"), QStringLiteral("line\r\n") } } },
        { "NUL inside data", [] { return plist_new_data("a\0b\0", 4); }, QByteArray("a\0b\0", 4) },
        { "date with milliseconds", [] { return plist_new_date(1, 999000); }, utc(2001, 1, 1, 0, 0, 1).addMSecs(999) },
        { "date before 2001", [] { return plist_new_date(-86400, 0); }, utc(2000, 12, 31, 0, 0, 0) },
        { "date before 2001 with a fraction", [] { return plist_new_date(-100, -250000); },
            utc(2000, 12, 31, 23, 58, 19).addMSecs(750) },
        { "negative integer", [] { return plist_new_uint(quint64(-1)); }, QVariant(qint64(-1)) },
        { "smallest integer", [] { return plist_new_uint(quint64(1) << 63); },
            QVariant(std::numeric_limits<qint64>::min()) },
        { "largest signed integer", [] { return plist_new_uint(quint64(std::numeric_limits<qint64>::max())); },
            QVariant(std::numeric_limits<qint64>::max()) },
        { "2^63 unsigned",
            [=] { return fromXml("<plist version=\"1.0\"><integer>9223372036854775808</integer></plist>"); },
            QVariant(quint64(1) << 63) },
        { "big unsigned inside an array",
            [=] {
                return fromXml("<plist version=\"1.0\"><array><integer>18446744073709551615</integer>"
                               "<integer>-5</integer></array></plist>");
            },
            QVariantList { QVariant(std::numeric_limits<quint64>::max()), QVariant(qint64(-5)) } },
        { "nested containers keep their contents",
            [=] {
                // The text U+0003 and the empty dictionary lie three and four containers deep, so
                // a conversion that loses contents or types only at depth shows up here.
                plist_t inner = plist_new_array();
                plist_array_append_item(inner, plist_new_string("\x03"));
                plist_array_append_item(inner, inDict("empty", plist_new_dict()));
                return inDict("outer", inDict("inner", inner));
            },
            QVariantMap { { QStringLiteral("outer"),
                QVariantMap { { QStringLiteral("inner"),
                    QVariantList { QString::fromUtf8("\x03"),
                        QVariantMap { { QStringLiteral("empty"), QVariantMap() } } } } } } } },
        { "UID above the signed range", [] { return plist_new_uid(std::numeric_limits<quint64>::max()); },
            QVariantMap { { QStringLiteral("CF$UID"), QVariant(std::numeric_limits<quint64>::max()) } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plist node(c.make());
        ASSERT_NE(node.get(), nullptr);
        const auto value = plistToFoundation(node.get());
        // Ends the test before *value is read, which must not happen on an empty optional.
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(sameValue(*value, c.expected)) << shown(*value) << " instead of " << shown(c.expected);
    }
}

// A value made here reaches the phone in binary form: it must read back the
// same from what libplist writes, sign and width of integers included.
TEST(PropertyListBridge, ConvertsQtValuesBackForTheWire)
{
    struct Case
    {
        const char *name;
        QVariant input;
        QVariant expected;
    };
    // Serves as input and as expected value alike, so it holds only types that the way back
    // produces: qint64 and not int, double and not float.
    const QVariantMap nested {
        { QStringLiteral("Name\x01"), QStringLiteral("a\r\nb") },
        { QStringLiteral("List"), QVariantList { qint64(-3), QByteArray("\0\xff", 2), true, 2.5 } },
        { QStringLiteral("Empty"), QVariantMap() },
    };
    // Where input and expected differ, the row states a normal form: int and small unsigned values
    // come back as qint64, float as double, a hash as a map, a string list as a plain list.
    // Unsigned survives only where qint64 cannot hold the number, from 2^63 up, so 12 turns signed
    // and 2^63 does not.
    const Case cases[] = {
        { "text with control characters", QString::fromUtf8("x\x1f\r\ny"), QString::fromUtf8("x\x1f\r\ny") },
        { "empty text", QString(), QString() },
        { "int widens", QVariant(int(-7)), QVariant(qint64(-7)) },
        { "smallest integer", QVariant(std::numeric_limits<qint64>::min()),
            QVariant(std::numeric_limits<qint64>::min()) },
        { "small unsigned becomes signed", QVariant(quint64(12)), QVariant(qint64(12)) },
        { "2^63 stays unsigned", QVariant(quint64(1) << 63), QVariant(quint64(1) << 63) },
        { "largest unsigned", QVariant(std::numeric_limits<quint64>::max()),
            QVariant(std::numeric_limits<quint64>::max()) },
        { "real", QVariant(-0.125), QVariant(-0.125) },
        { "float widens", QVariant(1.5f), QVariant(1.5) },
        { "bool", QVariant(false), QVariant(false) },
        { "data with NUL", QByteArray("\0a\0", 3), QByteArray("\0a\0", 3) },
        { "date with milliseconds", utc(2024, 2, 29, 23, 59, 59).addMSecs(125),
            utc(2024, 2, 29, 23, 59, 59).addMSecs(125) },
        { "date before 2001", utc(1999, 7, 1, 12, 0, 0).addMSecs(500), utc(1999, 7, 1, 12, 0, 0).addMSecs(500) },
        { "UID", QVariantMap { { QStringLiteral("CF$UID"), 9 } },
            QVariantMap { { QStringLiteral("CF$UID"), qint64(9) } } },
        { "nested containers", nested, nested },
        { "text list", QStringList { QStringLiteral("a"), QStringLiteral("b") },
            QVariantList { QStringLiteral("a"), QStringLiteral("b") } },
        { "hash", QVariantHash { { QStringLiteral("k"), qint64(1) } },
            QVariantMap { { QStringLiteral("k"), qint64(1) } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Plist node(foundationToPlist(c.input));
        ASSERT_NE(node.get(), nullptr);
        char *bytes = nullptr;
        uint32_t length = 0;
        // Going through bytes is the point: reading the built tree directly would not show what
        // the binary form does to the sign and width of an integer.
        plist_to_bin(node.get(), &bytes, &length);
        ASSERT_NE(bytes, nullptr);
        plist_t parsed = nullptr;
        plist_from_bin(bytes, length, &parsed);
        // plist_to_bin allocates the buffer and leaves it to the caller. The parsed tree holds its
        // own copies, so the buffer can go before the tree is read.
        std::free(bytes);
        Plist wire(parsed);
        ASSERT_NE(wire.get(), nullptr);
        const auto value = plistToFoundation(wire.get());
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(sameValue(*value, c.expected)) << shown(*value) << " instead of " << shown(c.expected);
    }
}

TEST(PropertyListBridge, RefusesQtValuesWithoutAPropertyListForm)
{
    QVariantList deep;
    // Each pass makes the list so far the only element of a new one. After 400 passes there are
    // 401 lists inside each other, which must be beyond the depth the conversion accepts.
    for (int i = 0; i < 400; ++i)
        deep = QVariantList { QVariant(deep) };
    struct Case
    {
        const char *name;
        QVariant input;
    };
    // The refusal covers the whole value even when the bad part lies deep inside, as in the row
    // with a NUL text within a map within a list. The date row fails on range: 2100 begins 36159
    // days after 2001-01-01, or 3124137600 s, while signed 32-bit seconds end at 2147483647.
    const Case cases[] = {
        { "invalid", QVariant() },
        { "text with NUL", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")) },
        { "key with NUL", QVariantMap { { QString(QChar(u'\0')), 1 } } },
        { "NUL text deep inside", QVariantList { QVariantMap { { QStringLiteral("k"), QString(QChar(u'\0')) } } } },
        { "invalid date", QDateTime() },
        { "date past 32-bit seconds", utc(2100, 1, 1, 0, 0, 0) },
        { "unsupported type", QVariant(QUrl(QStringLiteral("https://example.com"))) },
        { "too deep", QVariant(deep) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Should a conversion succeed against expectation, the Plist still frees the tree it gave.
        Plist node(foundationToPlist(c.input));
        EXPECT_EQ(node.get(), nullptr);
    }
}

TEST(PropertyListBridge, GivesNoneForNullAndTooDeepTrees)
{
    EXPECT_FALSE(plistToFoundation(nullptr).has_value());

    Plist root(plist_new_array());
    plist_t current = root.get();
    // Builds a chain downwards. Each new array belongs to the one above as soon as it is appended,
    // so current is only a borrowed pointer and freeing root frees all 401 arrays.
    for (int i = 0; i < 400; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(current, next);
        current = next;
    }
    EXPECT_FALSE(plistToFoundation(root.get()).has_value());
}

// libplist 2.2 aborts the process when asked for a key or a copy of a text
// holding U+0000: such input is refused before anything walks it.
TEST(PropertyListBridge, RefusesOutsideTextHoldingNul)
{
    using QivoTest::craftedDictionary;
    using QivoTest::withNul;
    const QString key = QStringLiteral("Device Name");
    // An array with its size known to sizeof, because the text has a zero byte in the middle:
    // strlen would stop after "a" and the document would be cut short.
    static const char xmlWithNul[] = "<plist version=\"1.0\"><dict><key>k</key><string>a\0b</string></dict></plist>";
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool sound;
    };
    // The bad text stands in turn as key, as value, behind 40 other characters and behind a good
    // entry, so a check that looks only at the first entry or the start of a text would let a row
    // through.
    const Case cases[] = {
        { "a UTF-16 key", craftedDictionary({ { withNul(), QStringLiteral("x") } }), false },
        { "a UTF-16 text", craftedDictionary({ { key, withNul() } }), false },
        { "a long UTF-16 text", craftedDictionary({ { key, QString(40, u'\u00e9') + withNul() } }), false },
        { "a key behind good ones", craftedDictionary({ { key, QStringLiteral("x") }, { withNul("k", ""), key } }),
            false },
        { "an XML text", QByteArray(xmlWithNul, sizeof xmlWithNul - 1), false },
        { "sound UTF-16", craftedDictionary({ { key, QStringLiteral("Ada\u2019s phone") } }), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This check knows the binary form only, so the expected verdict also asks for the
        // "bplist" start. XML bytes are refused here whatever they hold.
        EXPECT_EQ(
            qivo_plist_binary_is_sound(reinterpret_cast<const uint8_t *>(c.bytes.constData()), quint64(c.bytes.size()))
                != 0,
            c.sound && c.bytes.startsWith("bplist"));

        // What a library that parsed the reply itself would hand over
        // without the gate.
        Plist tree(qivo_plist_parse_unchecked(c.bytes.constData(), quint64(c.bytes.size())));
        // The tree has to exist even for the bad rows: otherwise the checks of a parsed tree below
        // would pass on null without having met a U+0000.
        ASSERT_NE(tree.get(), nullptr);
        EXPECT_EQ(isSoundPropertyList(tree.get()), c.sound);

        // Made only now, so that the checks above do not count. A refused list leaves two warnings
        // from the calls below, one from the parse and one from plistToFoundation; plistXml tells
        // of its refusal by the empty result alone.
        QivoTest::MessageCatcher messages;
        Plist parsed(parsePropertyList(c.bytes));
        const std::optional<QVariant> value = plistToFoundation(tree.get());
        const std::optional<QByteArray> xml = plistXml(tree.get());
        EXPECT_EQ(parsed.get() != nullptr, c.sound);
        EXPECT_EQ(value.has_value(), c.sound);
        EXPECT_EQ(xml.has_value(), c.sound);
        EXPECT_EQ(messages.warningsIn("qivo.services").size(), c.sound ? 0 : 2) << "the parse and the conversion";
        if (c.sound) {
            EXPECT_EQ(value->toMap().value(key).toString(), QStringLiteral("Ada\u2019s phone"));
        }
    }
}

TEST(PropertyListBridge, ReadsTextsWithTheirLength)
{
    Plist text(plist_new_string("Ada\xe2\x80\x99s phone"));
    EXPECT_EQ(plistText(text.get()), QStringLiteral("Ada\u2019s phone"));
    Plist number(plist_new_uint(7));
    // Only a text node has a text: the number 7 gives none and is not written out as "7", and null
    // gives none either.
    EXPECT_FALSE(plistText(number.get()));
    EXPECT_FALSE(plistText(nullptr));

    const QByteArray crafted = QivoTest::craftedDictionary({ { QStringLiteral("k"), QivoTest::withNul() } });
    Plist tree(qivo_plist_parse_unchecked(crafted.constData(), quint64(crafted.size())));
    // Looking up this key is possible because the key itself is clean of U+0000; only its value
    // holds one.
    plist_t item = plist_dict_get_item(tree.get(), "k");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(plistText(item));
    // A C string could not carry the U+0000, so null is returned instead of a text silently cut
    // short.
    EXPECT_EQ(qivo_plist_string_copy(item), nullptr);
    // The copy belongs to the caller and comes from malloc, so it is released with std::free and
    // not with delete.
    char *copy = qivo_plist_string_copy(text.get());
    EXPECT_STREQ(copy, "Ada\xe2\x80\x99s phone");
    std::free(copy);
}

// The scan reads only inside the bytes, however they are cut or spoiled.
TEST(PropertyListBridge, TheBinaryScanStaysInsideItsBytes)
{
    // Covers both ways the binary form stores a length: 17 and 20 characters are too many for the
    // marker byte, which holds up to 14, and need an integer after it, while "k" and "v" fit in
    // the marker.
    const QByteArray whole
        = QivoTest::craftedDictionary({ { QStringLiteral("Target Identifier"), QString(20, u'\u00e9') },
            { QStringLiteral("k"), QStringLiteral("v") } });
    ASSERT_TRUE(
        qivo_plist_binary_is_sound(reinterpret_cast<const uint8_t *>(whole.constData()), quint64(whole.size())));
    // Starts at 0, so empty input and input shorter than the header are included. A binary list is
    // read from its last 32 bytes, so with each cut other bytes stand where the trailer is
    // expected.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        const QByteArray part = whole.left(cut);
        EXPECT_FALSE(qivo_plist_binary_is_sound(reinterpret_cast<const uint8_t *>(part.constData()), quint64(cut)))
            << cut;
    }
    // Starts behind the eight bytes "bplist00", since a spoiled header would end the scan at once.
    // From there 0xFF lands in turn in markers, lengths, offsets and the trailer, where it yields
    // huge counts and positions.
    for (qsizetype at = 8; at < whole.size(); ++at) {
        // A fresh copy each time, so exactly one byte is wrong; writing to it detaches it and
        // leaves whole unchanged.
        QByteArray spoiled = whole;
        spoiled[at] = char(0xFF);
        // Either verdict; what matters is that nothing outside is read.
        qivo_plist_binary_is_sound(reinterpret_cast<const uint8_t *>(spoiled.constData()), quint64(spoiled.size()));
    }
}

TEST(PropertyListBridge, Int64Value)
{
    struct Case
    {
        const char *name;
        QVariant input;
        // An optional keeps "no number" apart from zero: false must give 0, while an invalid value
        // must give none.
        std::optional<qint64> expected;
    };
    // Reals lose their fraction toward zero, so -3.9 gives -3 and not -4. The limits are uneven:
    // -2^63 is a qint64 and is accepted, 2^63 is the first value too large. The largest qint64
    // turned into a double rounds up to 2^63, so a range check written as "not above the maximum"
    // would let that row in. Texts are refused even when QVariant itself could convert them.
    const Case cases[] = {
        { "invalid", QVariant(), std::nullopt },
        { "real truncates", QVariant(3.9), 3 },
        { "negative real truncates toward zero", QVariant(-3.9), -3 },
        { "bool true", QVariant(true), 1 },
        { "bool false", QVariant(false), 0 },
        { "int", QVariant(int(-7)), -7 },
        { "long long", QVariant(qint64(1) << 40), qint64(1) << 40 },
        { "unsigned in range", QVariant(quint64(12)), 12 },
        { "unsigned at 2^63", QVariant(quint64(1) << 63), std::nullopt },
        { "text of digits", QVariant(QStringLiteral("7")), std::nullopt },
        { "bytes", QVariant(QByteArray("\x01", 1)), std::nullopt },
        { "list", QVariant(QVariantList { 1 }), std::nullopt },
        { "date", QVariant(utc(2020, 1, 1, 0, 0, 0)), std::nullopt },
        { "NaN", QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt },
        { "infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt },
        { "2^63 as real", QVariant(9223372036854775808.0), std::nullopt },
        { "-2^63 as real", QVariant(-9223372036854775808.0), std::numeric_limits<qint64>::min() },
        { "1e300", QVariant(1e300), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int64Value(c.input), c.expected);
    }
}

TEST(PropertyListBridge, PlistDate)
{
    struct Case
    {
        const char *name;
        QVariant input;
        std::optional<QDateTime> expected;
    };
    const QDateTime aDate = utc(2019, 6, 1, 12, 0, 0);
    // Numbers count seconds from the start of 2001 in UTC: 725000000 is 8391 days and 17600 s,
    // hence 04:53:20. Zero and negative counts mean no date here, although a date node before 2001
    // converts well elsewhere. A real loses its fraction, so .9 changes nothing, and a QDateTime
    // passes through as it is. The largest qint64 has to be caught, since that many seconds do not
    // fit when counted in milliseconds.
    const Case cases[] = {
        { "invalid", QVariant(), std::nullopt },
        { "zero", QVariant(0), std::nullopt },
        { "negative", QVariant(-5), std::nullopt },
        { "one", QVariant(1), utc(2001, 1, 1, 0, 0, 1) },
        { "725,000,000", QVariant(qint64(725000000)), utc(2023, 12, 23, 4, 53, 20) },
        { "real", QVariant(725000000.9), utc(2023, 12, 23, 4, 53, 20) },
        { "bool true", QVariant(true), utc(2001, 1, 1, 0, 0, 1) },
        { "date value", QVariant(aDate), aDate },
        { "text", QVariant(QStringLiteral("2020-01-01")), std::nullopt },
        { "overflowing count", QVariant(std::numeric_limits<qint64>::max()), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plistDate(c.input), c.expected);
    }
}

TEST(PropertyListBridge, LittleEndianInteger)
{
    struct Case
    {
        const char *name;
        QVariant input;
        std::optional<quint64> expected;
    };
    // The first byte is the lowest: 0x34 + 0x12 * 256 = 0x1234. The single byte 0x80 must give
    // 128, so bytes may not be widened as signed char. Eight bytes fill the result and a ninth is
    // refused, as is empty data, which does not count as 0. Plain numbers are taken too, up to the
    // unsigned range that int64Value refuses, but not negative ones.
    const Case cases[] = {
        { "two bytes", QVariant(QByteArray("\x34\x12", 2)), 0x1234 },
        { "one byte", QVariant(QByteArray("\x80", 1)), 0x80 },
        { "eight 0xFF", QVariant(QByteArray(8, '\xff')), std::numeric_limits<quint64>::max() },
        { "nine bytes", QVariant(QByteArray(9, '\x01')), std::nullopt },
        { "empty bytes", QVariant(QByteArray()), std::nullopt },
        { "number", QVariant(12), 12 },
        { "real", QVariant(12.7), 12 },
        { "unsigned above 2^63", QVariant(quint64(1) << 63), quint64(1) << 63 },
        { "negative", QVariant(-1), std::nullopt },
        { "invalid", QVariant(), std::nullopt },
        { "text", QVariant(QStringLiteral("12")), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(littleEndianInteger(c.input), c.expected);
    }
}
