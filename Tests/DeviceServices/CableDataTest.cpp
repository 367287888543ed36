// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/CableData.h"
#include "DeviceServices/DecimalText.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Builds one expected record, decoding its texts as UTF-8 just as the table is decoded.
QStringList fields(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

TEST(CableData, SplitsRecordsAtLineFeedsAndTabs)
{
    // Each line tries one rule. A run of tabs separates like a single tab, and tabs at either end
    // add no empty field, so a record cannot hold an empty column. Only a # in the first column
    // starts a comment, and a carriage return stays part of the last field.
    const QByteArray table = "# comment\tline\n"
                             "\n"
                             "1\tone\n"
                             "2\t\tdouble tab\n"
                             "\t3\tleading tab\t\n"
                             " # not a comment\n"
                             "4\tcarriage\r\n"
                             "5\tlast, no line feed";
    const QList<QStringList> expected = {
        fields({ "1", "one" }),
        fields({ "2", "double tab" }),
        fields({ "3", "leading tab" }),
        fields({ " # not a comment" }),
        fields({ "4", "carriage\r" }),
        fields({ "5", "last, no line feed" }),
    };
    EXPECT_EQ(Qivo::CableData::records(table), expected);
    EXPECT_TRUE(Qivo::CableData::records(QByteArray()).isEmpty());
    EXPECT_EQ(Qivo::CableData::records("7\tK\xc3\xb6ln\n"),
        QList<QStringList>({ { QStringLiteral("7"), QStringLiteral("K\u00f6ln") } }));
}

TEST(CableData, ParsesDecimalNumbersStrictly)
{
    // The whole signed 64-bit range is accepted, and one past its maximum gives nullopt instead of
    // wrapping around. A sign needs a digit after it, and neither spaces nor a hex prefix are
    // skipped.
    const std::pair<const char *, std::optional<qint64>> integers[] = {
        { "1452", 1452 }, { "+5", 5 }, { "-3", -3 }, { "0", 0 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "-9223372036854775808", std::numeric_limits<qint64>::min() }, { "9223372036854775808", std::nullopt },
        { "", std::nullopt }, { "+", std::nullopt }, { " 5", std::nullopt }, { "5 ", std::nullopt },
        { "0x5ac", std::nullopt }, { "12a", std::nullopt },
        { "\xd9\xa3", std::nullopt }, // an Arabic-Indic digit is not ASCII
    };
    for (const auto &[text, value] : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Qivo::DecimalText::parseInteger(QString::fromUtf8(text)), value);
    }

    // A plus sign is allowed here too, but a minus is not. 4294967296 is 2 to the power of 32,
    // which would become 0 if it were cut to 32 bits.
    const std::pair<const char *, std::optional<quint32>> unsignedWords[] = {
        { "4294967295", 4294967295u },
        { "+8258", 8258u },
        { "4294967296", std::nullopt },
        { "-1", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &[text, value] : unsignedWords) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Qivo::DecimalText::parseUnsigned32(QString::fromUtf8(text)), value);
    }
}

TEST(CableData, LooksUpVendorNames)
{
    // The first row for an id wins, so 1452 gives Apple. A row without a name or with an
    // unreadable id is passed over and the search goes on, which is why 10522 on the last row is
    // still found.
    const QByteArray table = "# vendors\n"
                             "1452\tApple, Inc.\n"
                             "1452\tSecond row for the same id\n"
                             "+1293\tBelkin International, Inc.\n"
                             "689\n"
                             "x\tNot a number\n"
                             "10522\tAnker Innovations Limited\n";
    // The names come back cleaned, not as the table has them. Looking up 0 shows that the id x is
    // not taken for zero.
    const std::pair<qint64, std::optional<QString>> cases[] = {
        { 1452, QStringLiteral("Apple") },
        { 1293, QStringLiteral("Belkin") },
        { 10522, QStringLiteral("Anker Innovations") },
        { 689, std::nullopt },
        { 0, std::nullopt },
    };
    for (const auto &[id, name] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Qivo::CableData::usbVendorName(table, id), name);
    }
}

TEST(CableData, LooksUpKnownCablesByAllThreeNumbers)
{
    // The second row splits into just three fields, 1452, 8258 and the text, because its two tabs
    // count as one separator. The text then stands where the VDO belongs, so the row matches
    // nothing.
    const QByteArray table = "1452\t4660\t8258\tCable A\n"
                             "1452\t\t8258\tShifted: product id left empty\n"
                             "1452\t4660\t8259\tCable B  \n"
                             "1452\t4661\n";
    struct Case
    {
        const char *name;
        qint64 vendor;
        qint64 product;
        quint32 vdo;
        std::optional<QString> expected;
    };
    // Unlike vendor names, cable names are not cleaned or trimmed: Cable B keeps its two trailing
    // spaces.
    const Case cases[] = {
        { "exact match", 1452, 4660, 8258, QStringLiteral("Cable A") },
        { "name kept unchanged", 1452, 4660, 8259, QStringLiteral("Cable B  ") },
        { "an empty middle field shifts the rest and cannot match", 1452, 8258, 0, std::nullopt },
        { "other VDO", 1452, 4660, 1, std::nullopt },
        { "short line ignored", 1452, 4661, 0, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Qivo::CableData::knownCableName(table, c.vendor, c.product, c.vdo), c.expected);
    }
}

TEST(CableData, CleansVendorNames)
{
    // Company words are taken off the end one after another, in any letter case: Samsung
    // Electronics Co., Ltd loses Ltd, Co. and Electronics. Stripping stops before the name would
    // be empty, so Technology Inc. keeps Technology and a lone Inc. stays. A company word with
    // another word after it is kept, as in Foo Technology Partners.
    const std::pair<const char *, const char *> cases[] = {
        { "Apple, Inc.", "Apple" },
        { "Samsung Electronics Co., Ltd", "Samsung" },
        { "Huawei Technologies Co., Ltd.", "Huawei" },
        { "Realtek Semiconductor Corp.", "Realtek Semiconductor" },
        { "  Belkin International, Inc.  ", "Belkin" },
        { "Foo GmbH AG", "Foo" },
        { "Foo S.A.", "Foo" },
        { "Foo Holdings Group Ltd", "Foo" },
        { "Foo inc", "Foo" },
        { "Inc.", "Inc." },
        { "Technology", "Technology" },
        { "Technology Inc.", "Technology" },
        { ", Inc", ", Inc" },
        { "Lenovo", "Lenovo" },
        { "Foo Technology Partners", "Foo Technology Partners" },
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Qivo::CableData::cleanVendorName(QString::fromUtf8(input)), QString::fromUtf8(expected));
    }
}

TEST(CableData, ShipsWellFormedTables)
{
    const QByteArray vendors = Qivo::CableData::readFile(Qivo::CableData::vendorsFile());
    ASSERT_FALSE(vendors.isEmpty());
    QList<qint64> ids;
    for (const QStringList &record : Qivo::CableData::records(vendors)) {
        SCOPED_TRACE(record.join(QLatin1Char('|')).toStdString());
        // Must hold before the fields are indexed; a row with a missing name or a stray tab inside
        // it stops the test here.
        ASSERT_EQ(record.size(), 2);
        const std::optional<qint64> id = Qivo::DecimalText::parseInteger(record.at(0));
        ASSERT_TRUE(id);
        EXPECT_GT(*id, 0);
        // USB vendor ids are 16 bits wide.
        EXPECT_LE(*id, 0xffff);
        // A lookup returns the first row for an id, so a second one could never take effect.
        EXPECT_FALSE(ids.contains(*id)) << "listed twice";
        ids.append(*id);
    }
    // 0x05ac is 1452 in the table's decimal form, and 0x04e8 is 1256.
    EXPECT_EQ(Qivo::CableData::usbVendorName(vendors, 0x05ac), QStringLiteral("Apple"));
    EXPECT_EQ(Qivo::CableData::usbVendorName(vendors, 0x04e8), QStringLiteral("Samsung"));

    // Existence is checked on its own because an absent file and an empty one both read as empty
    // bytes. This table may have no records, in which case the loop below checks nothing.
    EXPECT_TRUE(QFile::exists(Qivo::CableData::knownCablesFile()));
    for (const QStringList &record :
        Qivo::CableData::records(Qivo::CableData::readFile(Qivo::CableData::knownCablesFile()))) {
        SCOPED_TRACE(record.join(QLatin1Char('|')).toStdString());
        // An empty column would collapse and leave three fields, so this also catches a cable row
        // with a number left out.
        ASSERT_EQ(record.size(), 4);
        EXPECT_TRUE(Qivo::DecimalText::parseInteger(record.at(0)));
        EXPECT_TRUE(Qivo::DecimalText::parseInteger(record.at(1)));
        EXPECT_TRUE(Qivo::DecimalText::parseUnsigned32(record.at(2)));
    }
    // A missing resource gives empty bytes, which callers see as a table without records.
    EXPECT_TRUE(Qivo::CableData::readFile(QStringLiteral(":/qivo/data/none.tsv")).isEmpty());
}
