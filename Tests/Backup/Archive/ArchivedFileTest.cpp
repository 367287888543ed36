// SPDX-License-Identifier: GPL-3.0-or-later
// The file records of Manifest.db: keyed archives read without the
// platform's unarchiver, and never a crash on a damaged one.
#include "Backup/Archive/ArchivedFile.h"
#include "Backup/Archive/BackupKeybag.h"

#include "VirtualPhone/BackupCrypto.h"
#include "VirtualPhone/BackupManifest.h"

#include "Mutation.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <plist/plist.h>

using namespace Qivo;

namespace {

// Builds keyed archives by hand with libplist and feeds them to decodeFileMetadata, checking which
// shapes decode, to what values, and which are refused. The archive helper puts the objects in
// fixed slots that the tests' UID references count on, and toBinary serializes the finished tree
// and frees it, so no node may be used afterwards. toXml gives the same content in the other form,
// because both forms have to get the same answer. The last test damages a good record and a good
// keybag with a seeded generator and asks only that both parsers survive and sometimes accept.
QByteArray toBinary(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    QByteArray out(bytes, qsizetype(length));
    free(bytes);
    plist_free(node);
    return out;
}

// The same property list in XML; empty when the bytes are none.
QByteArray toXml(const QByteArray &binary)
{
    plist_t node = nullptr;
    plist_from_memory(binary.constData(), uint32_t(binary.size()), &node);
    if (!node)
        return {};
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    QByteArray out(xml, qsizetype(length));
    free(xml);
    plist_free(node);
    return out;
}

// The caller has to put the node into a container, which then owns it and frees it with the tree.
plist_t classDescription(const char *name)
{
    plist_t description = plist_new_dict();
    plist_dict_set_item(description, "$classname", plist_new_string(name));
    return description;
}

// A keyed archive of one record: `fields` are set on the root object, the
// extra objects follow it in "$objects" from index 3 on.
QByteArray archive(const char *className, std::function<void(plist_t record)> fields,
    std::function<void(plist_t objects)> extra = {}, plist_t rootRef = nullptr)
{
    // The order of the appends fixes the references: 0 is "$null", 1 the record and 2 its class
    // description. The UIDs 1 and 2 written here, and the 3 and up used by the tests, would point
    // elsewhere if an object were added in between.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    plist_dict_set_item(record, "$class", plist_new_uid(2));
    if (fields)
        fields(record);
    plist_array_append_item(objects, record);
    plist_array_append_item(objects, classDescription(className));
    if (extra)
        extra(objects);
    plist_t top = plist_new_dict();
    // A given rootRef replaces the reference to the record and now belongs to the dictionary; this
    // is how the tests make a root that leads nowhere or is no UID.
    plist_dict_set_item(top, "root", rootRef ? rootRef : plist_new_uid(1));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    return toBinary(root);
}

// The explicit length is needed because the prefix holds zero bytes; read as a C string it would
// end after the first byte. The whole key is 4 + 40 = 44 bytes.
const QByteArray wrappedKey = QByteArray("\x03\x00\x00\x00", 4) + QByteArray(40, 'w');

// Takes over classRef, so each call needs a UID node of its own.
plist_t dataObject(const QByteArray &bytes, plist_t classRef)
{
    plist_t data = plist_new_dict();
    plist_dict_set_item(data, "NS.data", plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    plist_dict_set_item(data, "$class", classRef);
    return data;
}

} // namespace

TEST(ArchivedFile, ReadsThePhonesRecords)
{
    VirtualPhone::BackupEntry entry;
    entry.relativePath = QStringLiteral("Library/SMS/sms.db");
    entry.size = 28672;
    entry.modified = 1764583200;
    entry.encryptionKey = wrappedKey;
    const auto withKey = decodeFileMetadata(VirtualPhone::archivedFile(entry, 12, true));
    ASSERT_TRUE(withKey);
    EXPECT_EQ(withKey->size, 28672);
    EXPECT_EQ(withKey->modified, QDateTime::fromSecsSinceEpoch(1764583200, QTimeZone::utc()));
    EXPECT_EQ(withKey->encryptionKey, wrappedKey);
    // The entry still holds its key; the last argument alone decides whether the record carries
    // it.
    const auto plain = decodeFileMetadata(VirtualPhone::archivedFile(entry, 12, false));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->encryptionKey);
    EXPECT_FALSE(plain->digest) << "current systems record none";
    entry.digest = QByteArray(20, '\x5a');
    const auto digested = decodeFileMetadata(VirtualPhone::archivedFile(entry, 12, false));
    ASSERT_TRUE(digested);
    EXPECT_EQ(digested->digest, entry.digest);
}

TEST(ArchivedFile, DecodesOrRefusesByTheArchivesShape)
{
    struct Case
    {
        const char *name;
        QByteArray blob;
        // When false, size and key below are not compared, since there is no metadata to look at.
        bool decoded;
        std::optional<qint64> size;
        std::optional<QByteArray> key;
    };
    const auto size = [](qint64 value) {
        // A negative value is stored as its unsigned 64-bit form: -5 goes in as
        // 18446744073709551611 and has to come back as -5.
        return [value](plist_t record) { plist_dict_set_item(record, "Size", plist_new_uint(uint64_t(value))); };
    };
    // Without extra objects the archive has three, at 0 to 2, so the references 99 and 77 point
    // past the end. In the cycle case object 3 is a UID that names 3 again, so following it never
    // reaches a value.
    const Case cases[] = {
        { "no fields", archive("MBFile", {}), true, {}, {} },
        { "negative size kept", archive("MBFile", size(-5)), true, -5, {} },
        { "key through an NSData object",
            archive(
                "MBFile", [](plist_t r) { plist_dict_set_item(r, "EncryptionKey", plist_new_uid(3)); },
                [](plist_t o) {
                    // Lands at index 3, where EncryptionKey points; its own class reference 4 is
                    // the description appended next.
                    plist_array_append_item(o, dataObject(wrappedKey, plist_new_uid(4)));
                    plist_array_append_item(o, classDescription("NSData"));
                }),
            true, {}, wrappedKey },
        { "key inline",
            archive("MBFile",
                [](plist_t r) {
                    // The bytes sit in the record itself, with no reference to follow and no class
                    // to check.
                    plist_dict_set_item(r, "EncryptionKey", plist_new_data(wrappedKey.constData(), wrappedKey.size()));
                }),
            true, {}, wrappedKey },
        { "key of another class",
            archive(
                "MBFile", [](plist_t r) { plist_dict_set_item(r, "EncryptionKey", plist_new_uid(3)); },
                [](plist_t o) {
                    // The same layout as the NSData case with only the class name changed, so a
                    // refusal here comes from that name.
                    plist_array_append_item(o, dataObject(wrappedKey, plist_new_uid(4)));
                    plist_array_append_item(o, classDescription("NSString"));
                }),
            false, {}, {} },
        { "key as a string",
            archive("MBFile", [](plist_t r) { plist_dict_set_item(r, "EncryptionKey", plist_new_string("key")); }),
            false, {}, {} },
        { "size as a string",
            archive("MBFile", [](plist_t r) { plist_dict_set_item(r, "Size", plist_new_string("9")); }), false, {},
            {} },
        { "root of another class", archive("MBDirectory", size(1)), false, {}, {} },
        { "root reference out of range", archive("MBFile", size(1), {}, plist_new_uid(99)), false, {}, {} },
        { "root reference not a UID", archive("MBFile", size(1), {}, plist_new_uint(1)), false, {}, {} },
        { "key reference out of range",
            archive("MBFile", [](plist_t r) { plist_dict_set_item(r, "EncryptionKey", plist_new_uid(77)); }), false, {},
            {} },
        { "a cycle of references",
            archive(
                "MBFile", [](plist_t r) { plist_dict_set_item(r, "Size", plist_new_uid(3)); },
                [](plist_t o) { plist_array_append_item(o, plist_new_uid(3)); }),
            false, {}, {} },
        { "not a property list", QByteArray("MBFile, honest"), false, {}, {} },
        { "empty", QByteArray(), false, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The binary form is read in place, any other through libplist:
        // both readers answer alike.
        for (const QByteArray &blob : { c.blob, toXml(c.blob) }) {
            // In the "empty" case both forms are empty and both are still decoded; the skip is for
            // a non-empty blob that libplist could not parse.
            if (blob.isEmpty() && !c.blob.isEmpty())
                continue; // no property list, so no XML form
            const auto metadata = decodeFileMetadata(blob);
            // ASSERT ends the whole test at the first wrong answer, so later cases are not
            // reached.
            ASSERT_EQ(metadata.has_value(), c.decoded) << blob.left(8).constData();
            if (metadata) {
                EXPECT_EQ(metadata->size, c.size);
                EXPECT_EQ(metadata->encryptionKey, c.key);
            }
        }
    }
}

// An XML record whose text holds U+0000 once aborted the application inside
// libplist; it is refused as any damaged record is.
TEST(ArchivedFile, ARecordWithANulInATextIsRefused)
{
    const auto size = [](plist_t record) { plist_dict_set_item(record, "Size", plist_new_uint(5)); };
    const QByteArray xml = toXml(archive("MBFile", size));
    // The untouched XML has to decode first, or the refusals below would say nothing about the
    // NUL.
    ASSERT_TRUE(decodeFileMetadata(xml));
    for (const QByteArray &text : { QByteArray("$null"), QByteArray("MBFile"), QByteArray("NSKeyedArchiver") }) {
        SCOPED_TRACE(text.constData());
        QByteArray spoiled = xml;
        const QByteArray element = "<string>" + text + "</string>";
        ASSERT_TRUE(spoiled.contains(element));
        // The length 2 keeps the zero byte and the "x" behind it. A reader that stopped at the NUL
        // would still see the expected text, such as "MBFile", and accept the record.
        spoiled.replace(element, "<string>" + text + QByteArray("\0x", 2) + "</string>");
        EXPECT_FALSE(decodeFileMetadata(spoiled));
    }
}

TEST(ArchivedFile, ChainsDeeperThan32ReferencesAreRefused)
{
    for (const int depth : { 30, 40 }) {
        SCOPED_TRACE(depth);
        const auto blob = archive(
            "MBFile", [](plist_t r) { plist_dict_set_item(r, "Size", plist_new_uid(3)); },
            [depth](plist_t o) {
                // Size points at object 3, and each object from there points at the next. With
                // depth 30 the objects 3 to 32 are references to 4 to 33, and the number 7 sits at
                // 33.
                for (int i = 0; i < depth; ++i)
                    plist_array_append_item(o, plist_new_uid(uint64_t(4 + i)));
                plist_array_append_item(o, plist_new_uint(7));
            });
        const auto metadata = decodeFileMetadata(blob);
        // Counting the reference in Size itself, the chains are 31 and 41 long, one on each side
        // of the limit; the shorter one shows that a long chain alone is no reason to refuse.
        EXPECT_EQ(metadata.has_value(), depth < 32);
    }
}

TEST(ArchiveMutations, DamagedRecordsAndKeybagsNeverCrash)
{
    VirtualPhone::BackupEntry entry;
    entry.relativePath = QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC");
    entry.size = 100;
    entry.modified = 1764583200;
    entry.encryptionKey = wrappedKey;
    const QByteArray record = VirtualPhone::archivedFile(entry, 3, true);
    const QByteArray keybag = VirtualPhone::BackupCrypto::makeKeybag(QStringLiteral("pw"), 1, 1, 3).bytes;
    // The fixed seed makes each run damage the bytes in the same way, so a crash can be repeated.
    QRandomGenerator random(20261217);
    int decoded = 0;
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        for (const QByteArray *original : { &record, &keybag }) {
            // Each round starts from the intact original, so damage does not pile up over the
            // rounds.
            const QByteArray bytes = QivoTest::mutated(random, *original, 6);
            // Compares addresses, not contents: the loop runs over pointers so that it can tell
            // which parser the bytes are meant for.
            if (original == &record) {
                decoded += decodeFileMetadata(bytes).has_value();
            } else if (const auto bag = BackupKeybag::parse(bytes)) {
                ++parsed;
                // Unlocking costs what the counts say: only cheap bags are tried.
                if (bag->iterations <= 64 && bag->doubleIterations <= 64)
                    (void)bag->unlock(QStringLiteral("pw"));
            }
        }
    }
    // The loop reached both parsers' accepting paths, not only their first check.
    EXPECT_GT(decoded, 0);
    // Counts bags that parsed, whether or not unlocking was tried on them.
    EXPECT_GT(parsed, 0);
}
