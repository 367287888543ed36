// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Property lists that carry U+0000, generated from the shape a reader expects:
// every key and every text of the shape in turn carries it, in every form a
// file or a phone can send. libplist 2.2 reads such a text as a C string
// (PlistCheck.h), so each case must be refused by the reader, never abort or
// read out of bounds. The bytes are written here, byte by byte: libplist's own
// writer merges equal prefixes and cuts the texts it copies.
#include "CraftedPlist.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace QivoTest {

struct NulCase
{
    QByteArray name; // the slot, the form and the encoding, for SCOPED_TRACE and file names
    QByteArray bytes;
};

namespace NulPlists {

// In a text, this character stands for the byte 0xFF, which is not UTF-8.
constexpr char16_t invalidByte = u'\uE000';
constexpr qsizetype longTail = 100'001;

using Crafted::appendBigEndian;
using Crafted::appendMarker;

inline bool fitsAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 && c.unicode() != invalidByte)
            return false;
    }
    return true;
}

inline QByteArray rawBytes(const QString &text)
{
    QByteArray out;
    QString run;
    const auto flush = [&] {
        out += run.toUtf8();
        run.clear();
    };
    for (const QChar c : text) {
        if (c.unicode() == invalidByte) {
            flush();
            out.append(char(0xFF));
        } else {
            run.append(c);
        }
    }
    flush();
    return out;
}

// A binary list of object table entries, with 4-byte references and 8-byte
// offsets, its top object first.
inline QByteArray binaryList(const QList<QByteArray> &objects, quint64 top = 0)
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray &bytes : objects) {
        offsets.append(quint64(out.size()));
        out += bytes;
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        appendBigEndian(out, offset, 8);
    QByteArray trailer(6, '\0');
    trailer.append(char(8));
    trailer.append(char(4));
    appendBigEndian(trailer, quint64(objects.size()), 8);
    appendBigEndian(trailer, top, 8);
    appendBigEndian(trailer, table, 8);
    return out + trailer;
}

// A binary list's object for `value` and those below it, appended to
// `objects` (its index returned); `text(QString)` appends a text's object
// and gives its index, so a writer decides how texts are encoded.
template <typename TextWriter> int writeObject(QList<QByteArray> &objects, const QVariant &value, TextWriter &&text)
{
    const int index = int(objects.size());
    objects.append(QByteArray());
    QByteArray bytes;
    if (value.typeId() == QMetaType::QVariantList) {
        QList<int> refs;
        for (const QVariant &item : value.toList())
            refs.append(writeObject(objects, item, text));
        appendMarker(bytes, 0xA, refs.size());
        for (const int ref : refs)
            appendBigEndian(bytes, quint64(ref), 4);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QList<int> keys;
        QList<int> values;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.append(text(it.key()));
            values.append(writeObject(objects, it.value(), text));
        }
        appendMarker(bytes, 0xD, map.size());
        for (const int ref : keys)
            appendBigEndian(bytes, quint64(ref), 4);
        for (const int ref : values)
            appendBigEndian(bytes, quint64(ref), 4);
    } else if (value.typeId() == QMetaType::Bool) {
        bytes.append(char(value.toBool() ? 0x09 : 0x08));
    } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
        bytes.append(char(0x13));
        appendBigEndian(bytes, quint64(value.toLongLong()), 8);
    } else if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray data = value.toByteArray();
        appendMarker(bytes, 0x4, data.size());
        bytes += data;
    } else {
        objects.removeLast();
        return text(value.toString());
    }
    objects[index] = bytes;
    return index;
}

// An XML list's element for `value`; `xmlText(QString)` gives a text's
// bytes as the writer encodes them.
template <typename XmlText> QByteArray writeXmlNode(const QVariant &value, const XmlText &xmlText)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QByteArray out("<array>");
        for (const QVariant &item : value.toList())
            out += writeXmlNode(item, xmlText);
        return out + "</array>";
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QByteArray out("<dict>");
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += "<key>" + xmlText(it.key()) + "</key>" + writeXmlNode(it.value(), xmlText);
        return out + "</dict>";
    }
    case QMetaType::Bool:
        return value.toBool() ? "<true/>" : "<false/>";
    case QMetaType::Int:
    case QMetaType::LongLong:
        return "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>";
    case QMetaType::QByteArray:
        return "<data>" + value.toByteArray().toBase64() + "</data>";
    default:
        return "<string>" + xmlText(value.toString()) + "</string>";
    }
}

enum class Encoding { Utf16, Ascii, XmlRaw, XmlReference, XmlHexReference, XmlPaddedReference };

struct Writer
{
    Encoding encoding;
    QList<QByteArray> objects;

    int text(const QString &value)
    {
        QByteArray bytes;
        // libplist 2.2 refuses an empty UTF-16 string; writers use ASCII for it.
        if ((encoding == Encoding::Ascii && fitsAscii(value)) || value.isEmpty()) {
            const QByteArray raw = rawBytes(value);
            appendMarker(bytes, 0x5, raw.size());
            bytes += raw;
        } else {
            const QString clean = QString(value).replace(QChar(invalidByte), QChar(u'\uFFFD'));
            appendMarker(bytes, 0x6, clean.size());
            for (const QChar c : clean)
                appendBigEndian(bytes, c.unicode(), 2);
        }
        objects.append(bytes);
        return int(objects.size() - 1);
    }

    int object(const QVariant &value)
    {
        return writeObject(objects, value, [this](const QString &item) { return text(item); });
    }

    QByteArray binary(const QVariant &root)
    {
        objects.clear();
        object(root);
        return binaryList(objects);
    }

    QByteArray xmlText(const QString &value) const
    {
        QByteArray out;
        for (const char c : rawBytes(value)) {
            if (c == '\0') {
                switch (encoding) {
                case Encoding::XmlReference:
                    out += "&#0;";
                    break;
                case Encoding::XmlHexReference:
                    out += "&#x0;";
                    break;
                case Encoding::XmlPaddedReference:
                    out += "&#0000000000000000000000;";
                    break;
                default:
                    out.append('\0');
                }
            } else if (c == '<') {
                out += "&lt;";
            } else if (c == '&') {
                out += "&amp;";
            } else {
                out.append(c);
            }
        }
        return out;
    }

    QByteArray xmlNode(const QVariant &value) const
    {
        return writeXmlNode(value, [this](const QString &text) { return xmlText(text); });
    }

    QByteArray write(const QVariant &root)
    {
        if (encoding == Encoding::Utf16 || encoding == Encoding::Ascii)
            return binary(root);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xmlNode(root) + "</plist>\n";
    }
};

// A path to a slot: indexes into lists, keys into maps; the last step names
// the key itself (isKey) or the text at that place.
struct Slot
{
    QVariantList steps;
    bool isKey = false;
    QString text;
};

inline void collectSlots(const QVariant &value, QVariantList steps, QList<Slot> &found)
{
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size(); ++i)
            collectSlots(list[i], steps + QVariantList { QVariant(qint64(i)) }, found);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QVariantList here = steps + QVariantList { QVariant(it.key()) };
            found.append({ here, true, it.key() });
            collectSlots(it.value(), here, found);
        }
    } else if (value.typeId() == QMetaType::QString) {
        found.append({ steps, false, value.toString() });
    }
}

// The shape with the slot's text replaced (a key: renamed in place, and with
// `extraKey` beside it when given).
inline QVariant replaced(const QVariant &value, const QVariantList &steps, qsizetype at, bool isKey,
    const QString &text, const std::function<QVariantMap(QVariantMap)> &dictEdit)
{
    if (at == steps.size())
        return isKey ? value : QVariant(text);
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        const qsizetype i = steps[at].toLongLong();
        list[i] = replaced(list[i], steps, at + 1, isKey, text, dictEdit);
        return list;
    }
    QVariantMap map = value.toMap();
    const QString key = steps[at].toString();
    if (isKey && at == steps.size() - 1) {
        const QVariant inner = map.take(key);
        map.insert(text, inner);
        return dictEdit ? dictEdit(map) : map;
    }
    map[key] = replaced(map.value(key), steps, at + 1, isKey, text, dictEdit);
    return map;
}

// Adds `key` to the first dictionary of the tree other than the one `steps`
// ends in, or a new one beside the root's entries; none when the tree has no
// other dictionary and its root is none.
inline std::optional<QVariant> withKeyElsewhere(const QVariant &root, const QVariantList &steps, const QString &key)
{
    QVariantList dictPath = steps.mid(0, steps.size() - 1);
    std::function<std::optional<QVariant>(const QVariant &, QVariantList)> visit
        = [&](const QVariant &value, QVariantList path) -> std::optional<QVariant> {
        if (value.typeId() == QMetaType::QVariantMap) {
            QVariantMap map = value.toMap();
            if (path != dictPath) {
                map.insert(key, QString());
                return QVariant(map);
            }
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (auto changed = visit(it.value(), path + QVariantList { it.key() })) {
                    it.value() = *changed;
                    return QVariant(map);
                }
            }
        } else if (value.typeId() == QMetaType::QVariantList) {
            QVariantList list = value.toList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (auto changed = visit(list[i], path + QVariantList { QVariant(qint64(i)) })) {
                    list[i] = *changed;
                    return QVariant(list);
                }
            }
        }
        return std::nullopt;
    };
    if (auto changed = visit(root, {}))
        return changed;
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap map = root.toMap();
    map.insert(QStringLiteral("\u0001other"), QVariantMap { { key, QString() } });
    return QVariant(map);
}

} // namespace NulPlists

// Every case for `shape` (a tree of QVariantMap, QVariantList, QString, bool,
// integers and QByteArray, as the reader expects it): for each key and text
// of the shape, U+0000 alone, at the end, inside, after a byte that is not
// UTF-8, with a tail of over 100,000 characters, and (keys) after an equal
// key in the same and in another dictionary; each as a binary list in UTF-16
// and in ASCII and as an XML list with a raw NUL and three character
// references.
inline QList<NulCase> nulPlistCases(const QVariant &shape)
{
    using namespace NulPlists;
    QList<Slot> found;
    collectSlots(shape, {}, found);
    const QChar nul(u'\0');
    QList<NulCase> cases;
    const std::pair<Encoding, const char *> encodings[] = { { Encoding::Utf16, "utf16" }, { Encoding::Ascii, "ascii" },
        { Encoding::XmlRaw, "xml-raw" }, { Encoding::XmlReference, "xml-ref" },
        { Encoding::XmlHexReference, "xml-hexref" }, { Encoding::XmlPaddedReference, "xml-padref" } };
    for (qsizetype s = 0; s < found.size(); ++s) {
        const Slot &slot = found[s];
        const QString t = slot.text;
        struct Form
        {
            const char *name;
            QVariant tree;
        };
        QList<Form> forms;
        const auto put
            = [&](const char *name, const QString &text, const std::function<QVariantMap(QVariantMap)> &edit = {}) {
                  forms.append({ name, replaced(shape, slot.steps, 0, slot.isKey, text, edit) });
              };
        put("alone", QString(nul));
        put("end", t + nul);
        put("inside", t + nul + QStringLiteral("xy"));
        put("after-invalid", t + QChar(invalidByte) + nul + QStringLiteral("x"));
        put("long-tail", t + nul + QString(longTail, u'x'));
        if (slot.isKey) {
            const QString folded = t + nul + QStringLiteral("xy");
            const QVariant inner = [&] {
                QVariant at = shape;
                for (const QVariant &step : slot.steps)
                    at = at.typeId() == QMetaType::QVariantList ? at.toList().value(step.toLongLong())
                                                                : at.toMap().value(step.toString());
                return at;
            }();
            put("folded-same", folded, [&](QVariantMap map) {
                map.insert(t, inner);
                return map;
            });
            if (auto other = withKeyElsewhere(shape, slot.steps, t))
                forms.append({ "folded-other", replaced(*other, slot.steps, 0, true, folded, {}) });
        }
        for (const Form &form : forms) {
            for (const auto &[encoding, encodingName] : encodings) {
                Writer writer { encoding, {} };
                cases.append({ QByteArray(slot.isKey ? "key" : "text") + QByteArray::number(s) + '-' + form.name + '-'
                        + encodingName,
                    writer.write(form.tree) });
            }
        }
    }
    return cases;
}

// The shape itself written as the cases are (binary UTF-16): what the reader
// must accept, so a refusal of the cases is the guard's and not the writer's.
inline QByteArray soundPlist(const QVariant &shape)
{
    NulPlists::Writer writer { NulPlists::Encoding::Utf16, {} };
    return writer.write(shape);
}

} // namespace QivoTest
