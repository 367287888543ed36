// SPDX-License-Identifier: GPL-3.0-or-later
#include "Plist.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>

namespace VirtualPhone {

// Converts QVariant trees to libplist nodes and back, and nodes to and from XML or binary bytes.
// nodeFromVariant and plistToVariant are recursive counterparts, so a type handled in one needs
// its match in the other. A node has one owner: the wrapper frees it unless release() hands it on,
// and a child added to an array or dictionary belongs to its parent, so freeing the root frees the
// whole tree.
Plist &Plist::operator=(Plist &&other) noexcept
{
    // Moving an object onto itself would otherwise free the node and then take the freed pointer
    // back from release().
    if (this != &other) {
        if (m_node)
            plist_free(m_node);
        m_node = other.release();
    }
    return *this;
}

Plist::~Plist()
{
    if (m_node)
        plist_free(m_node);
}

plist_t Plist::release()
{
    plist_t node = m_node;
    // Cleared before returning so that the destructor does not free a node the caller now owns.
    m_node = nullptr;
    return node;
}

static plist_t nodeFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    // Booleans have a case of their own, so true is written as a plist boolean and not as the
    // integer 1.
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // libplist keeps every integer as 64 bits; negative values travel in
        // two's complement, which is what the client reads back as signed.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 msecs = value.toDateTime().toMSecsSinceEpoch() - plistEpochOffset * 1000;
        // Rounds down, since the microseconds beside the seconds must not be negative. For 1.5 s
        // before 2001, msecs is -1500, secs becomes -(2499 / 1000) = -2, and the rest is (-1500 +
        // 2000) * 1000 = 500000 µs.
        const qint64 secs = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
        return plist_new_date(static_cast<int32_t>(secs), static_cast<int32_t>((msecs - secs * 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        // The array takes over each appended node, so the items are not freed here.
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, nodeFromVariant(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), nodeFromVariant(it.value()));
        return dict;
    }
    default:
        // Any type without a case is stored as its text; an invalid QVariant becomes an empty
        // string.
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

Plist Plist::fromVariant(const QVariant &value)
{
    return Plist(nodeFromVariant(value));
}

Plist Plist::parse(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    // Stays null when the bytes cannot be parsed, which callers see as a false Plist.
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &node);
    return Plist(node);
}

QVariant plistToVariant(plist_t node)
{
    if (!node)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return bool(v);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Undoes the unsigned cast of nodeFromVariant: a stored 2^64 - 5 reads back as -5.
        return static_cast<qlonglong>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_string_val(node, &s);
        // The text is copied before libplist's buffer is freed.
        const QString text = QString::fromUtf8(s ? s : "");
        std::free(s);
        return text;
    }
    case PLIST_DATA: {
        char *d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        const QByteArray bytes(d, static_cast<qsizetype>(len));
        std::free(d);
        return bytes;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Reverses the split into whole seconds and microseconds: -2 s and 500000 µs give 1500 ms
        // before the plist epoch.
        return QDateTime::fromMSecsSinceEpoch((qint64(sec) + plistEpochOffset) * 1000 + usec / 1000, QTimeZone::utc());
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        // Items are borrowed from the array; wrapping one in a Plist would free it twice.
        for (uint32_t i = 0; i < n; ++i)
            list.append(plistToVariant(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary and is the only way out of the loop. The
            // key is an allocated copy to free, while the value stays the dictionary's.
            if (!key)
                break;
            map.insert(QString::fromUtf8(key), plistToVariant(value));
            std::free(key);
        }
        std::free(it);
        return map;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        // A UID turns into a plain integer, so converting the result back yields an integer node.
        return static_cast<qlonglong>(v);
    }
    case PLIST_NONE:
        break;
    }
    return {};
}

QVariant Plist::toVariant() const
{
    return plistToVariant(m_node);
}

QByteArray Plist::toXml() const
{
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(m_node, &xml, &len);
    // Copies the bytes, because the buffer goes back to libplist on the next line.
    const QByteArray bytes(xml, static_cast<qsizetype>(len));
    plist_to_xml_free(xml);
    return bytes;
}

QByteArray Plist::toBinary() const
{
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(m_node, &bin, &len);
    const QByteArray bytes(bin, static_cast<qsizetype>(len));
    plist_to_bin_free(bin);
    return bytes;
}

QString str(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

} // namespace VirtualPhone
