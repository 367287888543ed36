// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/PropertyListBridge.h"

#include "DeviceServices/ServicesLog.h"
#include "Platform/Plist/PlistCheck.h"

#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace Qivo {

namespace {

// Phone replies are outside input: a hostile or broken reply nested without
// end must not exhaust the stack.
constexpr int maxDepth = 256;

// Holds a buffer that a C call fills through &data, and frees it on whichever path the function
// returns. Copying one would free the same buffer twice, so it stays a local.
struct Malloced
{
    char *data = nullptr;
    ~Malloced()
    {
        if (data)
            std::free(data); // libplist 2.2 allocates with malloc and has no free of its own
    }
};

// 2^63 - 1, the border both directions share. Reading gives qint64 up to it and has to ask about
// the sign above it; writing uses plist_new_uint up to it and the XML detour above it.
constexpr quint64 signedLimit = quint64(std::numeric_limits<qint64>::max());

// libplist 2.2 keeps every integer in an unsigned 64-bit slot and records in a
// private length field whether a value above the signed range is a negative
// number or a large unsigned one; its public getter hands out the bits only.
// The XML writer prints the two apart, so the rare value past 2^63 - 1 asks it
// about that one node.
bool isLargeUnsigned(plist_t node)
{
    Malloced xml;
    uint32_t length = 0;
    plist_to_xml(node, &xml.data, &length);
    // With no XML to look at, the answer is false, so integer() falls back to reading the bits as
    // a negative number.
    if (!xml.data)
        return false;
    // A negative number is written with its minus sign directly after the opening tag, so the
    // absence of that sequence means a large unsigned value.
    return !QByteArrayView(xml.data, qsizetype(length)).contains("<integer>-");
}

// Reads the raw bits and picks the signedness. The bits of 5 are below the limit and give qint64
// 5. All 64 bits set is ambiguous: if the XML form shows a minus sign the result is qint64 -1,
// otherwise it is quint64 18446744073709551615. The costly XML question is asked only for bits
// above the limit.
QVariant integer(plist_t node)
{
    uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    if (bits <= signedLimit)
        return QVariant(qint64(bits));
    if (isLargeUnsigned(node))
        return QVariant(quint64(bits));
    return QVariant(qint64(bits));
}

// libplist 2.2 stores a date as a double count of seconds and splits it with
// the fraction's magnitude: -99.75 comes back as (-99, 750000). A fraction of
// a date less than a second before the origin reads as after it, which the
// public getter leaves no way to tell apart.
QVariant date(plist_t node)
{
    int32_t seconds = 0;
    int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // Microseconds are cut to whole milliseconds, the resolution QDateTime has.
    const qint64 fraction = qint64(micros) / 1000;
    // The fraction comes without its sign, so it must take the sign of the seconds. For (-99,
    // 750000) this is -99000 - 750 = -99750 ms; adding it instead would give -98250.
    const qint64 ms = qint64(seconds) * 1000 + (seconds < 0 ? -fraction : fraction);
    return QVariant(QDateTime::fromMSecsSinceEpoch(plistReferenceDate().toMSecsSinceEpoch() + ms, Qt::UTC));
}

// The explicit length keeps the whole text; without it fromUtf8 would stop at the first zero byte.
QString text(const char *data, uint64_t length)
{
    return QString::fromUtf8(data, qsizetype(length));
}

// Declared ahead because dictValue() and arrayValue() call it for their children while it calls
// them for containers.
std::optional<QVariant> nodeValue(plist_t node, int depth);

// Converts the entries one by one through nodeValue(), one level deeper. A single child that
// cannot be converted refuses the whole dictionary, so a caller does not receive a map with
// entries silently dropped.
std::optional<QVariant> dictValue(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (!iterator)
        return std::nullopt;
    // The iterator is a plain allocation that belongs to the caller, so it is freed here on the
    // early returns as well.
    const std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    const char *key = nullptr;
    uint64_t keyLength = 0;
    plist_t item = nullptr;
    uint32_t seen = 0;
    while (qivo_plist_dict_next(node, iterator, &key, &keyLength, &item)) {
        ++seen;
        auto value = nodeValue(item, depth + 1);
        if (!value)
            return std::nullopt;
        // QVariantMap holds one value per key, so a repeated key keeps the later value. The
        // completeness check below therefore uses the separate counter and not map.size().
        map.insert(text(key, keyLength), *value);
    }
    // The loop also ends if the iteration stops early. Comparing with the dictionary's own count
    // turns such a partial read into a refusal instead of a shorter map.
    if (seen != plist_dict_get_size(node))
        return std::nullopt;
    return QVariant(map);
}

// Same all-or-nothing rule as dictValue(): one element without a value refuses the array, which
// keeps the indexes of the result equal to those of the node.
std::optional<QVariant> arrayValue(plist_t node, int depth)
{
    QVariantList list;
    const uint32_t size = plist_array_get_size(node);
    list.reserve(qsizetype(size));
    for (uint32_t i = 0; i < size; ++i) {
        auto value = nodeValue(plist_array_get_item(node, i), depth + 1);
        if (!value)
            return std::nullopt;
        list.append(*value);
    }
    return QVariant(list);
}

std::optional<QVariant> nodeValue(plist_t node, int depth)
{
    // The root is depth 0 and each container adds one, so a node at depth 256 is still read and
    // one at 257 is refused. The null test covers a null root as well as a missing child.
    if (!node || depth > maxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictValue(node, depth);
    case PLIST_ARRAY:
        return arrayValue(node, depth);
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT:
        return integer(node);
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *data = qivo_plist_string_ptr(node, &length);
        // A string node whose text cannot be had is a refusal, unlike data below, where a null
        // pointer reads as empty bytes.
        if (!data)
            return std::nullopt;
        return QVariant(text(data, length));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        return QVariant(data ? QByteArray(data, qsizetype(length)) : QByteArray());
    }
    case PLIST_DATE:
        return date(node);
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        // Uses the same signed or unsigned choice as integer(). Both resulting types are accepted
        // by uidOf(), so a UID read here is written back as a UID.
        const QVariant number = value <= signedLimit ? QVariant(qint64(value)) : QVariant(quint64(value));
        return QVariant(QVariantMap { { QStringLiteral("CF$UID"), number } });
    }
    // A key has meaning only inside a dictionary, where dictValue() reads it as text, so as a
    // value of its own it has no conversion.
    case PLIST_KEY:
    case PLIST_NONE:
        return std::nullopt;
    }
    return std::nullopt;
}

// Lets unique_ptr own a node tree. plist_free() releases the children too, so dropping a
// half-built container also drops what was already attached to it.
struct NodeFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// A libplist 2.2 node for an integer above the signed range: only its parsers
// mark a value as large unsigned, so the one integer goes through the XML one.
plist_t largeUnsignedNode(quint64 value)
{
    const QByteArray xml = QByteArrayLiteral("<plist version=\"1.0\"><integer>") + QByteArray::number(value)
        + QByteArrayLiteral("</integer></plist>");
    // Stays null if the parser rejects the text, which valueNode() passes on as a failure.
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return node;
}

plist_t dateNode(const QDateTime &value)
{
    if (!value.isValid())
        return nullptr;
    // Both times are counted from the Unix epoch, so the difference is independent of the time
    // zone the value was given in.
    const qint64 ms = value.toMSecsSinceEpoch() - plistReferenceDate().toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000;
    // The range is checked before the narrowing cast below, since libplist takes the seconds as 32
    // bits and a later date would otherwise wrap to a wrong one.
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return nullptr;
    // The node adds the two parts, so both carry the sign.
    return plist_new_date(int32_t(seconds), int32_t((ms % 1000) * 1000));
}

// The UTF-8 form of a text, or none when it holds U+0000, which libplist's
// C-string setters would cut off.
std::optional<QByteArray> cText(const QString &text)
{
    if (text.contains(QChar(u'\0')))
        return std::nullopt;
    return text.toUtf8();
}

// Recognizes the map form nodeValue() gives a UID. {"CF$UID": 5} yields 5; a second key, a
// negative number or a value of another type yields none, and dictNode() then writes an ordinary
// dictionary.
std::optional<quint64> uidOf(const QVariantMap &map)
{
    if (map.size() != 1)
        return std::nullopt;
    const auto uid = map.constFind(QStringLiteral("CF$UID"));
    if (uid == map.constEnd())
        return std::nullopt;
    switch (uid->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    // Unsigned values are returned before the sign test, because one above 2^63 - 1 would look
    // negative after toLongLong().
    if (uid->typeId() == QMetaType::ULongLong || uid->typeId() == QMetaType::UInt)
        return uid->toULongLong();
    if (uid->toLongLong() < 0)
        return std::nullopt;
    return quint64(uid->toLongLong());
}

// Declared ahead for the same mutual recursion as on the reading side.
plist_t valueNode(const QVariant &value, int depth);

// Builds the dictionary under a Node guard, so a failing key or value frees everything attached so
// far. The UID form is tested first, since it must not be written as a dictionary.
plist_t dictNode(const QVariantMap &map, int depth)
{
    if (const auto uid = uidOf(map))
        return plist_new_uid(*uid);
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto key = cText(it.key());
        // The value is built only when the key can be written, so a refused key leaves no loose
        // node behind.
        plist_t item = key ? valueNode(it.value(), depth + 1) : nullptr;
        if (!item)
            return nullptr;
        // The dictionary takes ownership of the item, so it must not be freed separately from here
        // on.
        plist_dict_set_item(dict.get(), key->constData(), item);
    }
    // Ownership passes to the caller only once every entry is in place.
    return dict.release();
}

// Follows the ownership pattern of dictNode(): each appended item belongs to the array, the guard
// frees the array on failure, and release() hands over only a complete one.
plist_t arrayNode(const QVariantList &list, int depth)
{
    Node array(plist_new_array());
    for (const QVariant &element : list) {
        plist_t item = valueNode(element, depth + 1);
        if (!item)
            return nullptr;
        plist_array_append_item(array.get(), item);
    }
    return array.release();
}

plist_t valueNode(const QVariant &value, int depth)
{
    // The same limit as in nodeValue(), so a tree accepted for reading is not too deep for
    // writing.
    if (depth > maxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return dictNode(value.toMap(), depth);
    case QMetaType::QVariantHash: {
        // A hash is copied into a map so that both go through dictNode(), including its UID test.
        // The map's sorted keys also give a fixed entry order, which a hash does not have.
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return dictNode(map, depth);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return arrayNode(value.toList(), depth);
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        // Two's complement in the unsigned slot is how libplist 2.2 keeps a
        // negative integer.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 number = value.toULongLong();
        return number <= signedLimit ? plist_new_uint(number) : largeUnsignedNode(number);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString: {
        const auto bytes = cText(value.toString());
        // The text is written as a C string, hence the earlier refusal of U+0000 in cText().
        return bytes ? plist_new_string(bytes->constData()) : nullptr;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime:
        return dateNode(value.toDateTime());
    default:
        return nullptr;
    }
}

// Decides by the stored type, not by whether a conversion would succeed: QVariant would turn the
// text "12" into 12, and int64Value() and plistDate() must not take text as a number.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Truncates toward zero; NaN and values outside the signed range have no
// 64-bit integer (a plain cast of them is undefined behaviour).
std::optional<qint64> truncated(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    // Truncation comes before the range test. The lower bound -2^63 is itself a valid qint64, so
    // only values below it are refused, while 2^63 is already one too many.
    const double t = std::trunc(value);
    // 2^63 is exactly representable; every double below it fits.
    constexpr double limit = 9223372036854775808.0;
    if (t >= limit || t < -limit)
        return std::nullopt;
    return static_cast<qint64>(t);
}

} // namespace

QDateTime plistReferenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

std::optional<QVariant> plistToFoundation(plist_t node)
{
    if (node) {
        // The whole tree is checked before the walk starts, so the text and key reads in
        // nodeValue() meet only a tree that passed. A null node skips the check and gets its
        // refusal from nodeValue().
        if (const qivo_plist_verdict verdict = qivo_plist_check_tree(node); verdict != QIVO_PLIST_SOUND) {
            qCWarning(lcServices) << "property list refused:" << qivo_plist_verdict_text(verdict);
            return std::nullopt;
        }
    }
    return nodeValue(node, 0);
}

namespace {

PlistFault plistFault(qivo_plist_verdict verdict)
{
    switch (verdict) {
    case QIVO_PLIST_SOUND:
        return PlistFault::None;
    case QIVO_PLIST_MALFORMED:
        return PlistFault::Malformed;
    case QIVO_PLIST_TOO_DEEP:
        return PlistFault::TooDeep;
    case QIVO_PLIST_TOO_LARGE:
        return PlistFault::TooLarge;
    case QIVO_PLIST_NOT_UTF8:
        return PlistFault::NotUtf8;
    case QIVO_PLIST_HOLDS_NUL:
        return PlistFault::HoldsNul;
    }
    // Reached only by a number that is none of the enumerators; it counts as malformed, not as a
    // pass.
    return PlistFault::Malformed;
}

} // namespace

PlistFault plistFaultOfVerdict(int verdict)
{
    // The range is tested while the verdict is still a plain int, before the cast to the enum.
    // This relies on the sound verdict being the lowest and the holds-NUL verdict the highest; -1,
    // for example, gives Malformed.
    return verdict < QIVO_PLIST_SOUND || verdict > QIVO_PLIST_HOLDS_NUL ? PlistFault::Malformed
                                                                        : plistFault(qivo_plist_verdict(verdict));
}

PlistFault gateFault()
{
    return plistFault(qivo_plist_gate_verdict());
}

// Takes the words from the C check itself, so they match those in the refusal warnings logged
// here.
QString describe(PlistFault fault)
{
    switch (fault) {
    case PlistFault::None:
        return {};
    case PlistFault::Malformed:
        return QString::fromLatin1(qivo_plist_verdict_text(QIVO_PLIST_MALFORMED));
    case PlistFault::TooDeep:
        return QString::fromLatin1(qivo_plist_verdict_text(QIVO_PLIST_TOO_DEEP));
    case PlistFault::TooLarge:
        return QString::fromLatin1(qivo_plist_verdict_text(QIVO_PLIST_TOO_LARGE));
    case PlistFault::NotUtf8:
        return QString::fromLatin1(qivo_plist_verdict_text(QIVO_PLIST_NOT_UTF8));
    case PlistFault::HoldsNul:
        return QString::fromLatin1(qivo_plist_verdict_text(QIVO_PLIST_HOLDS_NUL));
    }
    return {};
}

plist_t parsePropertyList(QByteArrayView bytes, PlistFault *why)
{
    // Reset first, so a value left from an earlier call cannot be taken for the cause of this one.
    if (why)
        *why = PlistFault::None;
    // Empty input gives a null result with no fault, the same answer as bytes that are no property
    // list.
    if (bytes.isEmpty())
        return nullptr;
    qivo_plist_verdict verdict = QIVO_PLIST_SOUND;
    plist_t node = qivo_plist_parse_checked(bytes.constData(), uint64_t(bytes.size()), &verdict);
    // Bytes that are no property list at all are the caller's to report.
    const bool looksLikeOne = bytes.startsWith("bplist00") || bytes.contains("<plist");
    // The fault is set only for input that resembles a property list, or that is too large
    // whatever it resembles. A null result with *why still None therefore means empty or malformed
    // bytes, and nothing has been logged.
    if (!node && verdict != QIVO_PLIST_MALFORMED && (looksLikeOne || verdict == QIVO_PLIST_TOO_LARGE)) {
        qCWarning(lcServices) << "property list refused:" << qivo_plist_verdict_text(verdict);
        if (why)
            *why = plistFault(verdict);
    }
    return node;
}

bool isSoundPropertyList(plist_t node)
{
    return qivo_plist_is_sound(node) != 0;
}

PlistFault plistTreeFault(plist_t node)
{
    return plistFault(qivo_plist_check_tree(node));
}

std::optional<QString> plistText(plist_t node)
{
    uint64_t length = 0;
    const char *data = qivo_plist_string_ptr(node, &length);
    // Lengths beyond the int range are refused rather than converted.
    if (!data || length > uint64_t(std::numeric_limits<int>::max()))
        return std::nullopt;
    return text(data, length);
}

std::optional<QByteArray> plistXml(plist_t node, PlistFault *why)
{
    Malloced xml;
    uint32_t length = 0;
    const qivo_plist_verdict verdict = qivo_plist_to_xml_checked(node, &xml.data, &length);
    // As in parsePropertyList(), malformed is reported as None, so a caller must test the returned
    // optional and not *why to learn whether writing worked.
    if (why)
        *why = verdict == QIVO_PLIST_MALFORMED ? PlistFault::None : plistFault(verdict);
    // The caller, which knows what it was writing, logs the failure.
    if (!xml.data || length == 0)
        return std::nullopt;
    // Copies the bytes, because the buffer is freed when xml goes out of scope.
    return QByteArray(xml.data, qsizetype(length));
}

plist_t foundationToPlist(const QVariant &value)
{
    return valueNode(value, 0);
}

std::optional<qint64> int64Value(const QVariant &value)
{
    // Must come before the switch, whose default branch would otherwise let QVariant parse text
    // into a number.
    if (!value.isValid() || !isNumber(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        // Goes through truncated(), so 2.9 gives 2 and -2.9 gives -2.
        return truncated(value.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const quint64 v = value.toULongLong();
        // The widest unsigned types alone can exceed the signed range; the narrower integers in
        // the default branch fit.
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    default:
        return value.toLongLong();
    }
}

std::optional<QDateTime> plistDate(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    if (isNumber(value)) {
        const auto seconds = int64Value(value);
        // The count is tested after truncation, so 0.9 becomes 0 and gives none, while 86400 gives
        // 2001-01-02 00:00:00 UTC.
        if (!seconds || *seconds < 1)
            return std::nullopt;
        // QDateTime keeps milliseconds in a 64-bit count; refuse counts whose
        // product would overflow it.
        const qint64 referenceMs = plistReferenceDate().toMSecsSinceEpoch();
        qint64 ms = 0;
        // Both steps are checked: the multiplication by 1000 and then the shift from the 2001
        // origin to the Unix epoch, which can overflow on its own for a count near the limit.
        if (__builtin_mul_overflow(*seconds, qint64(1000), &ms) || __builtin_add_overflow(ms, referenceMs, &ms))
            return std::nullopt;
        QDateTime result = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        if (!result.isValid())
            return std::nullopt;
        return result;
    }
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

std::optional<quint64> littleEndianInteger(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        // More than 8 bytes would need shifts of 64 or more, which are undefined for a 64-bit
        // integer.
        if (bytes.isEmpty() || bytes.size() > 8)
            return std::nullopt;
        quint64 result = 0;
        // Byte i lands at bit 8 * i, so the bytes 01 02 give 1 + 2 * 256 = 513. The cast to quint8
        // keeps a byte such as FF from being sign-extended over the higher bits, and the cast to
        // quint64 lets the shift go past 31.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            result |= quint64(quint8(bytes.at(i))) << (8 * i);
        return result;
    }
    // Taken directly, because int64Value() would refuse values above 2^63 - 1.
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
        return value.toULongLong();
    const auto signedValue = int64Value(value);
    if (!signedValue || *signedValue < 0)
        return std::nullopt;
    return quint64(*signedValue);
}

} // namespace Qivo
