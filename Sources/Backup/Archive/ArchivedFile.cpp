#include "Backup/Archive/ArchivedFile.h"

#include <QTimeZone>

#include <plist/plist.h>

#include <cmath>
#include <memory>

namespace Qivo {

namespace {

constexpr int maxReferenceDepth = 32;

struct PlistTree
{
    plist_t root = nullptr;
    ~PlistTree() { plist_free(root); }
};

bool isType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

QByteArray stringValue(plist_t node)
{
    if (!isType(node, PLIST_STRING))
        return {};
    char *text = nullptr;
    plist_get_string_val(node, &text);
    QByteArray value(text ? text : "");
    free(text);
    return value;
}

// Follows UIDs through "$objects" to the object they name; a value that is
// no UID is its own object. An index out of range, a cycle or a chain longer
// than the depth limit is an error (none), not a missing value.
struct Objects
{
    plist_t objects = nullptr;

    std::optional<plist_t> resolve(plist_t node) const
    {
        for (int depth = 0; depth <= maxReferenceDepth; ++depth) {
            if (!isType(node, PLIST_UID))
                return node;
            uint64_t index = 0;
            plist_get_uid_val(node, &index);
            if (index >= plist_array_get_size(objects))
                return std::nullopt;
            node = plist_array_get_item(objects, uint32_t(index));
        }
        return std::nullopt;
    }
};

// Absent key: an empty optional inside a present result.
std::optional<std::optional<qint64>> integerField(const Objects &objects, plist_t record, const char *key)
{
    plist_t item = plist_dict_get_item(record, key);
    if (!item)
        return std::optional<qint64> {};
    const std::optional<plist_t> node = objects.resolve(item);
    if (!node)
        return std::nullopt;
    if (isType(*node, PLIST_UINT)) {
        uint64_t value = 0;
        plist_get_uint_val(*node, &value);
        // Stored as the bits of a signed 64-bit number.
        return std::optional<qint64>(qint64(value));
    }
    return std::nullopt;
}

bool isDataClass(const Objects &objects, plist_t object)
{
    plist_t classRef = plist_dict_get_item(object, "$class");
    if (!classRef)
        return true;
    const std::optional<plist_t> description = objects.resolve(classRef);
    if (!description || !isType(*description, PLIST_DICT))
        return false;
    const QByteArray name = stringValue(plist_dict_get_item(*description, "$classname"));
    return name == "NSData" || name == "NSMutableData";
}

std::optional<std::optional<QByteArray>> dataField(const Objects &objects, plist_t record, const char *key)
{
    plist_t item = plist_dict_get_item(record, key);
    if (!item)
        return std::optional<QByteArray> {};
    std::optional<plist_t> node = objects.resolve(item);
    if (!node)
        return std::nullopt;
    if (isType(*node, PLIST_DICT)) {
        if (!isDataClass(objects, *node))
            return std::nullopt;
        plist_t inner = plist_dict_get_item(*node, "NS.data");
        if (!inner)
            return std::nullopt;
        node = objects.resolve(inner);
        if (!node)
            return std::nullopt;
    }
    if (!isType(*node, PLIST_DATA))
        return std::nullopt;
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(*node, &length);
    return std::optional<QByteArray>(QByteArray(bytes, qsizetype(length)));
}

} // namespace

std::optional<FileMetadata> decodeFileMetadata(const QByteArray &blob)
{
    if (blob.isEmpty() || blob.size() > INT32_MAX)
        return std::nullopt;
    PlistTree tree;
    plist_from_memory(blob.constData(), uint32_t(blob.size()), &tree.root);
    if (!isType(tree.root, PLIST_DICT))
        return std::nullopt;
    Objects objects { plist_dict_get_item(tree.root, "$objects") };
    plist_t top = plist_dict_get_item(tree.root, "$top");
    if (!isType(objects.objects, PLIST_ARRAY) || !isType(top, PLIST_DICT))
        return std::nullopt;
    plist_t rootRef = plist_dict_get_item(top, "root");
    if (!isType(rootRef, PLIST_UID))
        return std::nullopt;
    const std::optional<plist_t> record = objects.resolve(rootRef);
    if (!record || !isType(*record, PLIST_DICT))
        return std::nullopt;
    plist_t classRef = plist_dict_get_item(*record, "$class");
    if (!isType(classRef, PLIST_UID))
        return std::nullopt;
    const std::optional<plist_t> description = objects.resolve(classRef);
    if (!description || !isType(*description, PLIST_DICT)
        || stringValue(plist_dict_get_item(*description, "$classname")) != "MBFile")
        return std::nullopt;

    const auto size = integerField(objects, *record, "Size");
    const auto lastModified = integerField(objects, *record, "LastModified");
    const auto key = dataField(objects, *record, "EncryptionKey");
    if (!size || !lastModified || !key)
        return std::nullopt;
    FileMetadata metadata;
    metadata.size = *size;
    if (*lastModified) {
        // Through a double, as the archive's own reader does; a time no date
        // can hold is left out.
        const double seconds = double(**lastModified);
        const double milliseconds = seconds * 1000.0;
        if (std::isfinite(milliseconds) && std::fabs(milliseconds) < 8.0e15)
            metadata.modified = QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), QTimeZone::utc());
    }
    metadata.encryptionKey = *key;
    return metadata;
}

} // namespace Qivo
