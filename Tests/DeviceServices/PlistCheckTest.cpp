#include "DeviceServices/PlistCheck.h"

#include "DeviceServices/PropertyListBridge.h"
#include "MessageCatcher.h"
#include "NulPlists.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// libplist's own parser, unchecked: the tree libimobiledevice hands over.
Plist unchecked(const QByteArray &bytes)
{
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    return Plist(node);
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
