#include "DeviceServices/PropertyListBridge.h"

#include <QTimeZone>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace Qivo {

namespace {

// Phone replies are outside input: a hostile or broken reply nested without
// end must not exhaust the stack.
constexpr int maxDepth = 256;

struct XmlBuffer
{
    char *data = nullptr;
    uint32_t length = 0;
    ~XmlBuffer()
    {
        if (data)
            std::free(data); // libplist 2.2 allocates with malloc and has no free of its own
    }
};

// Reads the XML form libplist writes. The XML route (rather than walking the
// nodes) keeps the sign libplist 2.2 records for each integer: its public
// getter only hands out an unsigned 64-bit value, while the XML text prints
// negative and large unsigned integers apart.
class XmlPlistReader
{
public:
    explicit XmlPlistReader(const QByteArray &xml) : m_xml(xml) {}

    std::optional<QVariant> read()
    {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == QLatin1String("plist")) {
                if (!m_xml.readNextStartElement())
                    return std::nullopt;
                auto value = readValue(0);
                if (!value || m_xml.hasError())
                    return std::nullopt;
                return value;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

private:
    // Called with the reader on a value's start element; leaves it on the
    // matching end element.
    std::optional<QVariant> readValue(int depth)
    {
        if (depth > maxDepth)
            return std::nullopt;
        const QString name = m_xml.name().toString();
        if (name == QLatin1String("dict"))
            return readDict(depth);
        if (name == QLatin1String("array"))
            return readArray(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            const bool value = name == QLatin1String("true");
            m_xml.skipCurrentElement();
            return QVariant(value);
        }
        const QString text = m_xml.readElementText();
        if (m_xml.hasError())
            return std::nullopt;
        if (name == QLatin1String("string"))
            return QVariant(text);
        if (name == QLatin1String("integer"))
            return integer(text.trimmed());
        if (name == QLatin1String("real"))
            return real(text.trimmed());
        if (name == QLatin1String("date"))
            return date(text.trimmed());
        if (name == QLatin1String("data"))
            return QVariant(QByteArray::fromBase64(text.toLatin1()));
        return std::nullopt;
    }

    std::optional<QVariant> readDict(int depth)
    {
        QVariantMap map;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("key"))
                return std::nullopt;
            const QString key = m_xml.readElementText();
            if (!m_xml.readNextStartElement())
                return std::nullopt;
            auto value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            map.insert(key, *value);
        }
        if (m_xml.hasError())
            return std::nullopt;
        return QVariant(map);
    }

    std::optional<QVariant> readArray(int depth)
    {
        QVariantList list;
        while (m_xml.readNextStartElement()) {
            auto value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        if (m_xml.hasError())
            return std::nullopt;
        return QVariant(list);
    }

    static std::optional<QVariant> integer(const QString &text)
    {
        bool ok = false;
        const qint64 signedValue = text.toLongLong(&ok, 10);
        if (ok)
            return QVariant(signedValue);
        const quint64 unsignedValue = text.toULongLong(&ok, 10);
        if (ok)
            return QVariant(unsignedValue);
        return std::nullopt;
    }

    static std::optional<QVariant> real(const QString &text)
    {
        const QString lower = text.toLower();
        if (lower == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (lower == QLatin1String("inf") || lower == QLatin1String("+inf") || lower == QLatin1String("infinity")
            || lower == QLatin1String("+infinity"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (lower == QLatin1String("-inf") || lower == QLatin1String("-infinity"))
            return QVariant(-std::numeric_limits<double>::infinity());
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return QVariant(value);
    }

    static std::optional<QVariant> date(const QString &text)
    {
        QDateTime value = QDateTime::fromString(text, Qt::ISODate);
        if (!value.isValid())
            return std::nullopt;
        value = value.toUTC();
        // The XML date form carries whole seconds.
        value.setTime(QTime(value.time().hour(), value.time().minute(), value.time().second()));
        return QVariant(value);
    }

    QXmlStreamReader m_xml;
};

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
    if (!node)
        return std::nullopt;
    XmlBuffer buffer;
    plist_to_xml(node, &buffer.data, &buffer.length);
    if (!buffer.data || buffer.length == 0)
        return std::nullopt;
    XmlPlistReader reader(QByteArray(buffer.data, qsizetype(buffer.length)));
    return reader.read();
}

std::optional<qint64> int64Value(const QVariant &value)
{
    if (!value.isValid() || !isNumber(value))
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return truncated(value.toDouble());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const quint64 v = value.toULongLong();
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
        if (!seconds || *seconds < 1)
            return std::nullopt;
        // QDateTime keeps milliseconds in a 64-bit count; refuse counts whose
        // product would overflow it.
        const qint64 referenceMs = plistReferenceDate().toMSecsSinceEpoch();
        qint64 ms = 0;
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
        if (bytes.isEmpty() || bytes.size() > 8)
            return std::nullopt;
        quint64 result = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            result |= quint64(quint8(bytes.at(i))) << (8 * i);
        return result;
    }
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
        return value.toULongLong();
    const auto signedValue = int64Value(value);
    if (!signedValue || *signedValue < 0)
        return std::nullopt;
    return quint64(*signedValue);
}

} // namespace Qivo
