// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/ArchivedFile.h"

#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Plist/PlistCheck.h"

#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <cstring>

namespace Qivo {

namespace {

// Turns the blob of one file record into a FileMetadata by walking a keyed archive.
// decodeFileMetadata() picks a reader by the first eight bytes and opens it; decode() then goes
// from "$top" to the record and its class, and reads four fields. KeyedArchive sits between them
// and follows UIDs through "$objects", written against the member names both readers share. A
// lookup that fails gives a none node (-1 or nullptr), which the readers accept and answer with
// none again, so the walk can chain lookups and test the outcome afterwards. A reader answers
// questions only after its open() succeeded.
constexpr int maxReferenceDepth = 32;

// Two readers of the same property-list shapes: the binary form, read in
// place (the records of Manifest.db are binary, and a verification decodes
// one per file), and libplist's tree for any other form. The archive walk
// below is written once over both.

enum class Kind { Other, Uid, Integer, Data, String, Array, Dict };

// A binary property list ("bplist00"), read where it lies: every offset,
// count and length is checked against the bytes before it is used.
class BinaryPlist
{
public:
    using Node = qint64; // object index, -1 for none

    // Reads the 32-byte trailer at the end of the blob and keeps its numbers if they agree with
    // the blob's length. The other methods rely on these checks, so nothing may be asked of a
    // reader whose open() returned false.
    bool open(QByteArrayView bytes)
    {
        m_bytes = reinterpret_cast<const unsigned char *>(bytes.data());
        m_size = quint64(bytes.size());
        // The length is tested first: on a shorter blob the comparison would read past the end and
        // m_size - 32 would wrap round. 40 bytes is the least that holds header and trailer.
        if (m_size < 8 + 32 || std::memcmp(m_bytes, "bplist00", 8) != 0)
            return false;
        const unsigned char *trailer = m_bytes + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = bigEndian(trailer + 8, 8);
        m_top = bigEndian(trailer + 16, 8);
        m_table = bigEndian(trailer + 24, 8);
        const quint64 end = m_size - 32;
        // The order matters: m_offsetSize is known to be non-zero before it divides, and m_table
        // to be at most end before it is subtracted. Dividing avoids a product that could
        // overflow. With 200 bytes, a table at 150 and 1-byte offsets, end is 168 and at most 18
        // objects are accepted.
        return m_offsetSize >= 1 && m_offsetSize <= 8 && m_refSize >= 1 && m_refSize <= 8 && m_count > 0
            && m_top < m_count && m_table >= 8 && m_table <= end && m_count <= (end - m_table) / m_offsetSize;
    }

    Node root() const { return Node(m_top); }

    Kind kind(Node node) const
    {
        const std::optional<quint64> at = offset(node);
        if (!at)
            return Kind::Other;
        // The high four bits of an object's first byte tell its type; the low four hold a length
        // or count, which the methods below read.
        switch (m_bytes[*at] >> 4) {
        case 0x1:
            return Kind::Integer;
        case 0x4:
            return Kind::Data;
        case 0x5:
        case 0x6:
            return Kind::String;
        case 0x8:
            return Kind::Uid;
        case 0xA:
            return Kind::Array;
        case 0xD:
            return Kind::Dict;
        default:
            return Kind::Other;
        }
    }

    std::optional<quint64> uid(Node node) const
    {
        const std::optional<quint64> at = offset(node);
        if (!at || (m_bytes[*at] >> 4) != 0x8)
            return std::nullopt;
        // The low four bits hold the byte count less one: the bytes 0x81 0x01 0x02 are a 2-byte
        // UID of value 258.
        const quint64 length = (m_bytes[*at] & 0xF) + 1u;
        if (length > 8 || !fits(*at + 1, length))
            return std::nullopt;
        return bigEndian(m_bytes + *at + 1, length);
    }

    // As libplist reads them: 1, 2, 4 or 8 bytes, or the low 8 of 16.
    std::optional<qint64> integer(Node node) const
    {
        const std::optional<quint64> at = offset(node);
        if (!at || (m_bytes[*at] >> 4) != 0x1)
            return std::nullopt;
        // The low bits are a power of two: 0x10 is followed by 1 byte, 0x13 by 8 and 0x14 by 16.
        const unsigned power = m_bytes[*at] & 0xF;
        if (power > 4)
            return std::nullopt;
        const quint64 length = quint64(1) << power;
        if (!fits(*at + 1, length))
            return std::nullopt;
        // For 16 bytes the first 8 are skipped. Shorter numbers are filled up with zeros, so 0x10
        // 0xFF reads as 255, and a negative value needs at least the 8-byte form.
        return qint64(bigEndian(m_bytes + *at + 1 + (length > 8 ? length - 8 : 0), length > 8 ? 8 : length));
    }

    std::optional<QByteArrayView> data(Node node) const { return payload(node, 0x4, 1); }

    // ASCII strings as they are; UTF-16 ones only when they are ASCII too
    // (the class names this reader compares are).
    std::optional<QByteArray> string(Node node) const
    {
        if (const auto ascii = payload(node, 0x5, 1))
            return ascii->toByteArray();
        const auto utf16 = payload(node, 0x6, 2);
        if (!utf16)
            return std::nullopt;
        QByteArray text;
        // The units are big-endian, so the first byte of a pair must be 0 and the second below
        // 0x80 for the character to be ASCII.
        for (qsizetype i = 0; i + 1 < utf16->size(); i += 2) {
            if ((*utf16)[i] != 0 || quint8((*utf16)[i + 1]) >= 0x80)
                return QByteArray(); // matches no name we look for
            text.append((*utf16)[i + 1]);
        }
        return text;
    }

    std::optional<quint64> arraySize(Node node) const
    {
        const auto span = container(node, 0xA);
        return span ? std::optional<quint64>(span->second) : std::nullopt;
    }

    Node arrayItem(Node node, quint64 index) const
    {
        const auto span = container(node, 0xA);
        if (!span || index >= span->second)
            return -1;
        // The content of an array is a row of object indexes, m_refSize bytes wide: with 2-byte
        // references item 3 lies 6 bytes in.
        return reference(span->first + index * m_refSize);
    }

    // Searches the keys in stored order, so the first of two equal keys wins. A key that is no
    // string matches nothing, because an empty optional never equals a value.
    Node dictItem(Node node, const char *key) const
    {
        const auto span = container(node, 0xD);
        if (!span)
            return -1;
        const quint64 count = span->second;
        const QByteArrayView wanted(key);
        for (quint64 i = 0; i < count; ++i) {
            const Node name = reference(span->first + i * m_refSize);
            // Keys are ASCII strings, compared where they lie; UTF-16 ones
            // are rare and converted.
            const std::optional<QByteArrayView> ascii = payload(name, 0x5, 1);
            const bool match = ascii ? *ascii == wanted : string(name) == wanted.toByteArray();
            // A dictionary stores its key references first and then its value references in the
            // same order. With 3 entries and 1-byte references, a match at key 1 finds its value
            // at byte 4 of the content.
            if (match)
                return reference(span->first + (count + i) * m_refSize);
        }
        return -1;
    }

    // Turns the -1 of a bad index into an empty optional, which resolve() treats as an error.
    std::optional<Node> resolveUid(quint64 index, Node objects) const
    {
        const Node node = arrayItem(objects, index);
        return node >= 0 ? std::optional<Node>(node) : std::nullopt;
    }

private:
    // Checks no bounds itself: callers make sure that the bytes exist and that length is at most
    // 8, beyond which the high bytes would be shifted out.
    static quint64 bigEndian(const unsigned char *bytes, quint64 length)
    {
        quint64 value = 0;
        for (quint64 i = 0; i < length; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    // Content has to end before the offset table. Subtracting instead of adding keeps a huge
    // length from wrapping: with the table at 150, 2 bytes at 148 fit and 3 do not.
    bool fits(quint64 at, quint64 length) const { return at <= m_table && length <= m_table - at; }

    // Gives the position of an object's first byte, or none for a bad index. The table entry needs
    // no bounds check here because open() proved that the whole table lies before the trailer. A
    // returned position is past the header and before the table, so callers may read the byte
    // there at once.
    std::optional<quint64> offset(Node node) const
    {
        if (node < 0 || quint64(node) >= m_count)
            return std::nullopt;
        const quint64 at = bigEndian(m_bytes + m_table + quint64(node) * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_table)
            return std::nullopt;
        return at;
    }

    // Reads one object index from an array or dictionary. An index beyond the object count becomes
    // -1, the same none node as a failed lookup.
    Node reference(quint64 at) const
    {
        if (!fits(at, m_refSize))
            return -1;
        const quint64 index = bigEndian(m_bytes + at, m_refSize);
        return index < m_count ? Node(index) : -1;
    }

    // The count of an object (inline, or the integer after 0xF) and where
    // its content starts.
    std::optional<std::pair<quint64, quint64>> counted(quint64 at) const
    {
        const quint64 inline_ = m_bytes[at] & 0xF;
        // Counts up to 14 stand in the first byte itself. For 0x5F 0x10 0x14 the low bits are 0xF,
        // so the count is the 1-byte integer that follows, 20, and the content starts 3 bytes
        // after the object does.
        if (inline_ != 0xF)
            return std::pair(at + 1, inline_);
        if (!fits(at + 1, 1) || (m_bytes[at + 1] >> 4) != 0x1)
            return std::nullopt;
        const unsigned power = m_bytes[at + 1] & 0xF;
        if (power > 3)
            return std::nullopt;
        const quint64 length = quint64(1) << power;
        if (!fits(at + 2, length))
            return std::nullopt;
        return std::pair(at + 2 + length, bigEndian(m_bytes + at + 2, length));
    }

    std::optional<QByteArrayView> payload(Node node, unsigned type, quint64 unit) const
    {
        const std::optional<quint64> at = offset(node);
        if (!at || (m_bytes[*at] >> 4) != type)
            return std::nullopt;
        const auto span = counted(*at);
        // The count is compared with the blob's size before it is multiplied. Otherwise a count of
        // 2^63 with 2-byte units would wrap to a length of 0 and pass fits().
        if (!span || span->second > m_size / unit || !fits(span->first, span->second * unit))
            return std::nullopt;
        return QByteArrayView(reinterpret_cast<const char *>(m_bytes + span->first), qsizetype(span->second * unit));
    }

    // Like payload(), but for content made of references. A dictionary holds two per entry, so 3
    // entries with 2-byte references need 12 bytes. Once this succeeds, the whole reference row is
    // known to lie before the table.
    std::optional<std::pair<quint64, quint64>> container(Node node, unsigned type) const
    {
        const std::optional<quint64> at = offset(node);
        if (!at || (m_bytes[*at] >> 4) != type)
            return std::nullopt;
        const auto span = counted(*at);
        const quint64 refs = type == 0xD ? 2 : 1;
        if (!span || span->second > m_size / (refs * m_refSize) || !fits(span->first, span->second * refs * m_refSize))
            return std::nullopt;
        return span;
    }

    // Borrowed from the caller's blob, which must stay alive and unchanged while this reader or a
    // view from data() is in use.
    const unsigned char *m_bytes = nullptr;
    quint64 m_size = 0;
    quint64 m_offsetSize = 0;
    quint64 m_refSize = 0;
    quint64 m_count = 0;
    quint64 m_top = 0;
    quint64 m_table = 0;
};

// libplist's tree, for the forms the binary reader does not take.
class PlistTree
{
public:
    using Node = plist_t;

    PlistTree() = default;
    // The object owns its tree; a copy would free the same tree a second time.
    PlistTree(const PlistTree &) = delete;
    PlistTree &operator=(const PlistTree &) = delete;
    ~PlistTree() { plist_free(m_root); }

    bool open(QByteArrayView bytes)
    {
        m_root = parsePropertyList(bytes);
        return m_root != nullptr;
    }

    Node root() const { return m_root; }

    static Kind kind(Node node)
    {
        // Asked before the node type, since libplist sees {"CF$UID": 5} as a dictionary. Reported
        // as Dict, the root reference of an XML archive would be refused by decode().
        if (xmlUid(node))
            return Kind::Uid;
        switch (node ? plist_get_node_type(node) : PLIST_NONE) {
        case PLIST_UID:
            return Kind::Uid;
        case PLIST_UINT:
            return Kind::Integer;
        case PLIST_DATA:
            return Kind::Data;
        case PLIST_STRING:
            return Kind::String;
        case PLIST_ARRAY:
            return Kind::Array;
        case PLIST_DICT:
            return Kind::Dict;
        default:
            return Kind::Other;
        }
    }

    static std::optional<quint64> uid(Node node)
    {
        if (const std::optional<quint64> xml = xmlUid(node))
            return xml;
        if (!node || plist_get_node_type(node) != PLIST_UID)
            return std::nullopt;
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return value;
    }

    // XML has no UID type: a reference is written as {"CF$UID": n}.
    static std::optional<quint64> xmlUid(Node node)
    {
        // Exactly one entry is required, so a dictionary that holds "CF$UID" beside other keys
        // stays a dictionary.
        if (!node || plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1)
            return std::nullopt;
        plist_t value = plist_dict_get_item(node, "CF$UID");
        if (!value || plist_get_node_type(value) != PLIST_UINT)
            return std::nullopt;
        uint64_t index = 0;
        plist_get_uint_val(value, &index);
        return index;
    }

    static std::optional<qint64> integer(Node node)
    {
        if (kind(node) != Kind::Integer)
            return std::nullopt;
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value); // the bits of a signed 64-bit number
    }

    static std::optional<QByteArrayView> data(Node node)
    {
        if (kind(node) != Kind::Data)
            return std::nullopt;
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        // The view points into the tree and ends with it; dataField() copies the bytes before
        // that.
        return QByteArrayView(bytes, qsizetype(length));
    }

    static std::optional<QByteArray> string(Node node)
    {
        if (kind(node) != Kind::String)
            return std::nullopt;
        uint64_t length = 0;
        const char *text = qivo_plist_string_ptr(node, &length);
        if (!text)
            return std::nullopt;
        return QByteArray(text, qsizetype(length));
    }

    static std::optional<quint64> arraySize(Node node)
    {
        return kind(node) == Kind::Array ? std::optional<quint64>(plist_array_get_size(node)) : std::nullopt;
    }

    static Node dictItem(Node node, const char *key)
    {
        // Goes through kind() rather than the node type, so a dictionary that stands for a UID is
        // not searched as a container.
        return kind(node) == Kind::Dict ? plist_dict_get_item(node, key) : nullptr;
    }

    static std::optional<Node> resolveUid(quint64 index, Node objects)
    {
        const std::optional<quint64> size = arraySize(objects);
        // The index is checked at 64 bits before it is narrowed for libplist: 4294967296 would
        // otherwise become 0 and name the first object.
        if (!size || index >= *size)
            return std::nullopt;
        return plist_array_get_item(objects, uint32_t(index));
    }

private:
    plist_t m_root = nullptr;
};

// These two overloads let KeyedArchive test a node without knowing whether it is an index or a
// pointer.
bool isNone(qint64 node)
{
    return node < 0;
}

bool isNone(plist_t node)
{
    return node == nullptr;
}

// The keyed archive over either reader.
template <typename Plist> struct KeyedArchive
{
    using Node = typename Plist::Node;
    // Held by reference, so the reader must outlive this struct; decode() keeps it as a local for
    // that reason.
    const Plist &plist;
    Node objects;

    // Follows UIDs through "$objects" to the object they name; a value that
    // is no UID is its own object. An index out of range, a cycle or a
    // chain longer than the depth limit is an error, not a missing value.
    std::optional<Node> resolve(Node node) const
    {
        // The count also ends cycles, so visited objects need not be remembered. A value reached
        // after 32 steps is still returned, as the pass with depth 32 looks at it; a 33rd
        // reference ends the loop with an error.
        for (int depth = 0; depth <= maxReferenceDepth; ++depth) {
            const std::optional<quint64> index = plist.uid(node);
            if (!index)
                return node;
            const std::optional<Node> next = plist.resolveUid(*index, objects);
            if (!next)
                return std::nullopt;
            node = *next;
        }
        return std::nullopt;
    }

    // Outer none: malformed; inner none: the key is absent.
    std::optional<std::optional<qint64>> integerField(Node record, const char *key) const
    {
        const Node item = plist.dictItem(record, key);
        if (isNone(item))
            return std::optional<qint64> {};
        const std::optional<Node> node = resolve(item);
        if (!node)
            return std::nullopt;
        const std::optional<qint64> value = plist.integer(*node);
        if (!value)
            return std::nullopt;
        return std::optional<qint64>(*value);
    }

    // Tells whether a dictionary may be unwrapped as data. One without "$class" is accepted; a
    // class that is present must resolve to a dictionary naming one of the two data classes.
    bool isDataClass(Node object) const
    {
        const Node classRef = plist.dictItem(object, "$class");
        if (isNone(classRef))
            return true;
        const std::optional<Node> description = resolve(classRef);
        if (!description || plist.kind(*description) != Kind::Dict)
            return false;
        const std::optional<QByteArray> name = plist.string(plist.dictItem(*description, "$classname"));
        return name && (*name == "NSData" || *name == "NSMutableData");
    }

    std::optional<std::optional<QByteArray>> dataField(Node record, const char *key) const
    {
        const Node item = plist.dictItem(record, key);
        if (isNone(item))
            return std::optional<QByteArray> {};
        std::optional<Node> node = resolve(item);
        if (!node)
            return std::nullopt;
        // Inline data skips this step. A dictionary is unwrapped once, and its "NS.data" may be a
        // UID again, followed with a fresh depth count.
        if (plist.kind(*node) == Kind::Dict) {
            if (!isDataClass(*node))
                return std::nullopt;
            const Node inner = plist.dictItem(*node, "NS.data");
            if (isNone(inner))
                return std::nullopt;
            node = resolve(inner);
            if (!node)
                return std::nullopt;
        }
        const std::optional<QByteArrayView> bytes = plist.data(*node);
        if (!bytes)
            return std::nullopt;
        // Copied, so the result does not depend on the blob or the tree.
        return std::optional<QByteArray>(bytes->toByteArray());
    }
};

template <typename Plist> std::optional<FileMetadata> decode(const Plist &plist)
{
    using Node = typename Plist::Node;
    const Node root = plist.root();
    if (plist.kind(root) != Kind::Dict)
        return std::nullopt;
    const KeyedArchive<Plist> archive { plist, plist.dictItem(root, "$objects") };
    const Node top = plist.dictItem(root, "$top");
    // Checked only now, because the lookups above also accept a none node; resolve() depends on
    // "$objects" being an array.
    if (plist.kind(archive.objects) != Kind::Array || plist.kind(top) != Kind::Dict)
        return std::nullopt;
    const Node rootRef = plist.dictItem(top, "root");
    // resolve() would take a record written in place as its own object, so the demand for a real
    // reference has to be made here. The same holds for "$class" below.
    if (plist.kind(rootRef) != Kind::Uid)
        return std::nullopt;
    const std::optional<Node> record = archive.resolve(rootRef);
    if (!record || plist.kind(*record) != Kind::Dict)
        return std::nullopt;
    const Node classRef = plist.dictItem(*record, "$class");
    if (plist.kind(classRef) != Kind::Uid)
        return std::nullopt;
    const std::optional<Node> description = archive.resolve(classRef);
    // A missing class name compares unequal to "MBFile" and is refused as well.
    if (!description || plist.kind(*description) != Kind::Dict
        || plist.string(plist.dictItem(*description, "$classname")) != QByteArray("MBFile"))
        return std::nullopt;

    const auto size = archive.integerField(*record, "Size");
    const auto lastModified = archive.integerField(*record, "LastModified");
    const auto key = archive.dataField(*record, "EncryptionKey");
    const auto digest = archive.dataField(*record, "Digest");
    // These test the outer optionals: one malformed field rejects the whole record, while an
    // absent one passes and leaves its member empty.
    if (!size || !lastModified || !key || !digest)
        return std::nullopt;
    FileMetadata metadata;
    metadata.size = *size;
    if (*lastModified) {
        // Through a double, as the platform's own reader does; a time no
        // date can hold is left out.
        const double seconds = double(**lastModified);
        const double milliseconds = seconds * 1000.0;
        // The bound also keeps the conversion to qint64 in range. 1600000000 seconds become 1.6e12
        // milliseconds and are kept; 8e12 seconds reach 8.0e15 and are dropped, though the rest of
        // the record still counts.
        if (std::isfinite(milliseconds) && std::fabs(milliseconds) < 8.0e15)
            metadata.modified = QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), QTimeZone::utc());
    }
    metadata.encryptionKey = *key;
    metadata.digest = *digest;
    return metadata;
}

} // namespace

std::optional<FileMetadata> decodeFileMetadata(QByteArrayView blob)
{
    if (blob.isEmpty() || blob.size() > INT32_MAX)
        return std::nullopt;
    // The prefix settles the reader for good: a binary blob that BinaryPlist refuses gives none
    // and is not tried again with libplist.
    if (blob.startsWith("bplist00")) {
        BinaryPlist plist;
        return plist.open(blob) ? decode(plist) : std::nullopt;
    }
    PlistTree plist;
    // The tree is freed on return, which the result survives because its fields are copies.
    return plist.open(blob) ? decode(plist) : std::nullopt;
}

} // namespace Qivo
