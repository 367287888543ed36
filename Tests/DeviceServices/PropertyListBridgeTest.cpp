#include "DeviceServices/PropertyListBridge.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qivo;

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

} // namespace

TEST(PropertyListBridge, ConvertsEveryScalarInADictionary)
{
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "count", plist_new_uint(5));
    plist_dict_set_item(dict.get(), "flag", plist_new_bool(1));
    plist_dict_set_item(dict.get(), "ratio", plist_new_real(1.5));
    // 725,000,000 s after 2001-01-01, with a fraction the XML form drops.
    plist_dict_set_item(dict.get(), "when", plist_new_date(725000000, 250000));
    plist_dict_set_item(dict.get(), "blob", plist_new_data("\x01\x00\xff", 3));
    plist_dict_set_item(dict.get(), "name", plist_new_string("Tom & \"Jerry\" <x>"));
    plist_dict_set_item(dict.get(), "ref", plist_new_uid(7));

    const auto value = plistToFoundation(dict.get());
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->typeId(), QMetaType::QVariantMap);
    const QVariantMap map = value->toMap();
    EXPECT_EQ(map.size(), 7);
    EXPECT_EQ(map.value(QStringLiteral("count")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), 5);
    EXPECT_EQ(map.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value(QStringLiteral("flag")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("ratio")).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 1.5);
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), utc(2023, 12, 23, 4, 53, 20));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x01\x00\xff", 3));
    EXPECT_EQ(map.value(QStringLiteral("name")).toString(), QStringLiteral("Tom & \"Jerry\" <x>"));
    const QVariantMap uid = map.value(QStringLiteral("ref")).toMap();
    EXPECT_EQ(uid.keys(), QStringList{QStringLiteral("CF$UID")});
    EXPECT_EQ(uid.value(QStringLiteral("CF$UID")).toLongLong(), 7);
}

TEST(PropertyListBridge, ConvertsNestedContainersAndEmptyOnes)
{
    Plist root(plist_new_array());
    Plist inner(plist_new_dict());
    plist_dict_set_item(inner.get(), "empty", plist_new_dict());
    plist_dict_set_item(inner.get(), "none", plist_new_array());
    plist_dict_set_item(inner.get(), "text", plist_new_string(""));
    plist_array_append_item(root.get(), inner.release());
    plist_array_append_item(root.get(), plist_new_string("Grüße"));
    plist_array_append_item(root.get(), plist_new_data("", 0));

    const auto value = plistToFoundation(root.get());
    ASSERT_TRUE(value.has_value());
    const QVariantList list = value->toList();
    ASSERT_EQ(list.size(), 3);
    const QVariantMap map = list.at(0).toMap();
    EXPECT_EQ(map.value(QStringLiteral("empty")).typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(map.value(QStringLiteral("empty")).toMap().isEmpty());
    EXPECT_EQ(map.value(QStringLiteral("none")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(map.value(QStringLiteral("text")).typeId(), QMetaType::QString);
    EXPECT_EQ(list.at(1).toString(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(list.at(2).typeId(), QMetaType::QByteArray);
    EXPECT_TRUE(list.at(2).toByteArray().isEmpty());
}

TEST(PropertyListBridge, KeepsTheSignOfIntegers)
{
    // libplist 2.2 stores every integer in an unsigned 64-bit slot; a negative
    // value must not come back as a huge positive one.
    Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "negative", plist_new_uint(quint64(-42)));
    const auto value = plistToFoundation(dict.get());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->toMap().value(QStringLiteral("negative")).toLongLong(), -42);

    // An integer above the signed range, as a phone's 16-byte integer or an
    // XML list carries it.
    const char xml[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551615</integer></plist>";
    plist_t parsed = nullptr;
    plist_from_xml(xml, sizeof(xml) - 1, &parsed);
    ASSERT_NE(parsed, nullptr);
    Plist big(parsed);
    const auto bigValue = plistToFoundation(big.get());
    ASSERT_TRUE(bigValue.has_value());
    EXPECT_EQ(bigValue->typeId(), QMetaType::ULongLong);
    EXPECT_EQ(bigValue->toULongLong(), std::numeric_limits<quint64>::max());
}

TEST(PropertyListBridge, GivesNoneForNullAndTooDeepTrees)
{
    EXPECT_FALSE(plistToFoundation(nullptr).has_value());

    Plist root(plist_new_array());
    plist_t current = root.get();
    for (int i = 0; i < 400; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(current, next);
        current = next;
    }
    EXPECT_FALSE(plistToFoundation(root.get()).has_value());
}

TEST(PropertyListBridge, Int64Value)
{
    struct Case
    {
        const char *name;
        QVariant input;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"invalid", QVariant(), std::nullopt},
        {"real truncates", QVariant(3.9), 3},
        {"negative real truncates toward zero", QVariant(-3.9), -3},
        {"bool true", QVariant(true), 1},
        {"bool false", QVariant(false), 0},
        {"int", QVariant(int(-7)), -7},
        {"long long", QVariant(qint64(1) << 40), qint64(1) << 40},
        {"unsigned in range", QVariant(quint64(12)), 12},
        {"unsigned at 2^63", QVariant(quint64(1) << 63), std::nullopt},
        {"text of digits", QVariant(QStringLiteral("7")), std::nullopt},
        {"bytes", QVariant(QByteArray("\x01", 1)), std::nullopt},
        {"list", QVariant(QVariantList{1}), std::nullopt},
        {"date", QVariant(utc(2020, 1, 1, 0, 0, 0)), std::nullopt},
        {"NaN", QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {"infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {"2^63 as real", QVariant(9223372036854775808.0), std::nullopt},
        {"-2^63 as real", QVariant(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {"1e300", QVariant(1e300), std::nullopt},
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
    const Case cases[] = {
        {"invalid", QVariant(), std::nullopt},
        {"zero", QVariant(0), std::nullopt},
        {"negative", QVariant(-5), std::nullopt},
        {"one", QVariant(1), utc(2001, 1, 1, 0, 0, 1)},
        {"725,000,000", QVariant(qint64(725000000)), utc(2023, 12, 23, 4, 53, 20)},
        {"real", QVariant(725000000.9), utc(2023, 12, 23, 4, 53, 20)},
        {"bool true", QVariant(true), utc(2001, 1, 1, 0, 0, 1)},
        {"date value", QVariant(aDate), aDate},
        {"text", QVariant(QStringLiteral("2020-01-01")), std::nullopt},
        {"overflowing count", QVariant(std::numeric_limits<qint64>::max()), std::nullopt},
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
    const Case cases[] = {
        {"two bytes", QVariant(QByteArray("\x34\x12", 2)), 0x1234},
        {"one byte", QVariant(QByteArray("\x80", 1)), 0x80},
        {"eight 0xFF", QVariant(QByteArray(8, '\xff')), std::numeric_limits<quint64>::max()},
        {"nine bytes", QVariant(QByteArray(9, '\x01')), std::nullopt},
        {"empty bytes", QVariant(QByteArray()), std::nullopt},
        {"number", QVariant(12), 12},
        {"real", QVariant(12.7), 12},
        {"unsigned above 2^63", QVariant(quint64(1) << 63), quint64(1) << 63},
        {"negative", QVariant(-1), std::nullopt},
        {"invalid", QVariant(), std::nullopt},
        {"text", QVariant(QStringLiteral("12")), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(littleEndianInteger(c.input), c.expected);
    }
}
