// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Binary property lists written byte by byte, so a test can hand the readers
// what libplist's own writer never makes: a key or string in UTF-16 holding
// U+0000.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtEndian>

#include <utility>

namespace QivoTest {

namespace Crafted {

inline void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A marker with its count: in the low nibble, or 0xF and an integer after it.
inline void appendMarker(QByteArray &out, int type, qsizetype count)
{
    if (count < 15) {
        out.append(char(type << 4 | int(count)));
        return;
    }
    out.append(char(type << 4 | 0xF));
    out.append(char(0x12)); // a 4-byte integer
    appendBigEndian(out, quint64(count), 4);
}

// Texts are written as UTF-16 always; lists, maps (keys in map order) and
// texts are all it knows.
inline int appendObject(QList<QByteArray> &objects, const QVariant &value)
{
    const int index = int(objects.size());
    objects.append(QByteArray());
    QByteArray bytes;
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        QList<int> refs;
        for (const QVariant &item : list)
            refs.append(appendObject(objects, item));
        appendMarker(bytes, 0xA, list.size());
        for (const int ref : refs)
            appendBigEndian(bytes, quint64(ref), 2);
    } else if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QList<int> keys;
        QList<int> values;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            keys.append(appendObject(objects, it.key()));
            values.append(appendObject(objects, it.value()));
        }
        appendMarker(bytes, 0xD, map.size());
        for (const int ref : keys)
            appendBigEndian(bytes, quint64(ref), 2);
        for (const int ref : values)
            appendBigEndian(bytes, quint64(ref), 2);
    } else {
        const QString text = value.toString();
        appendMarker(bytes, 0x6, text.size());
        for (const QChar c : text)
            appendBigEndian(bytes, c.unicode(), 2);
    }
    objects[index] = bytes;
    return index;
}

} // namespace Crafted

inline QByteArray craftedPlist(const QVariant &value)
{
    QList<QByteArray> objects;
    Crafted::appendObject(objects, value);
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(quint64(out.size()));
        out.append(object);
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        Crafted::appendBigEndian(out, offset, 4);
    QByteArray trailer(6, '\0');
    trailer.append(char(4)); // offset size
    trailer.append(char(2)); // reference size
    Crafted::appendBigEndian(trailer, quint64(objects.size()), 8);
    Crafted::appendBigEndian(trailer, 0, 8);
    Crafted::appendBigEndian(trailer, table, 8);
    return out + trailer;
}

// One dictionary of texts, in the order given.
inline QByteArray craftedDictionary(const QList<std::pair<QString, QString>> &entries)
{
    QVariantMap map;
    for (const auto &entry : entries)
        map.insert(entry.first, entry.second);
    return craftedPlist(map);
}

// A text holding U+0000 between two others, as a hostile file would.
inline QString withNul(const char *before = "a", const char *after = "b")
{
    return QString::fromLatin1(before) + QChar(u'\0') + QString::fromLatin1(after);
}

} // namespace QivoTest
