// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Property lists past the bounds of the gate (Platform/Plist/PlistCheck.h),
// generated: nested from 1 level to past the limit in every container kind
// (arrays and dictionaries, in XML and in binary, a binary list's containers
// named once, shared or in a cycle), larger than the limits, and with every
// form of text that is not UTF-8 at every key and text of a shape, in every
// encoding a file or a phone can send. Written byte by byte: libplist's own
// writer would recurse over such a tree, and makes none of the bad texts.
#include "CraftedPlist.h"
#include "NulPlists.h"
#include "Platform/Plist/PlistCheck.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QtEndian>

#include <limits>

namespace QivoTest {

namespace BoundPlists {

using Crafted::appendBigEndian;
using Crafted::appendMarker;

enum class Container { Array, Dict };

// The depths every generator runs through: both sides of the limit, and far
// past it (where libplist's binary reader overflowed the stack).
inline QList<int> depths()
{
    return { 1, 2, 17, 255, 256, 257, 300, 5000, 100'000 };
}

inline const char *containerName(Container kind)
{
    return kind == Container::Array ? "array" : "dict";
}

// `depth` containers, each the only value of the one around it, the
// innermost holding one string.
inline QByteArray deepXml(Container kind, int depth)
{
    const QByteArray open = kind == Container::Array ? "<array>" : "<dict><key>k</key>";
    const QByteArray close = kind == Container::Array ? "</array>" : "</dict>";
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    out.reserve(out.size() + qsizetype(depth) * (open.size() + close.size()) + 64);
    for (int i = 0; i < depth; ++i)
        out += open;
    out += "<string>x</string>";
    for (int i = 0; i < depth; ++i)
        out += close;
    return out + "</plist>\n";
}

// How the containers of a binary list name each other.
enum class Links {
    Chain, // each container named once, by the one around it
    Shared, // each also names one leaf and one key all levels share
    Cycle, // the innermost names the top one again: nested without end
};

inline const char *linksName(Links links)
{
    switch (links) {
    case Links::Chain:
        return "chain";
    case Links::Shared:
        return "shared";
    case Links::Cycle:
        return "cycle";
    }
    return "";
}

using NulPlists::binaryList;

inline QByteArray asciiObject(const QByteArray &text)
{
    QByteArray bytes;
    appendMarker(bytes, 0x5, text.size());
    return bytes + text;
}

inline QByteArray refsObject(int type, const QList<quint64> &refs)
{
    QByteArray bytes;
    appendMarker(bytes, type, type == 0xD ? refs.size() / 2 : refs.size());
    for (const quint64 ref : refs)
        appendBigEndian(bytes, ref, 4);
    return bytes;
}

// `depth` containers, object i the container at level i + 1 (the top one
// first); the last objects are the leaf and the key.
inline QByteArray deepBinary(Container kind, int depth, Links links)
{
    const quint64 leaf = quint64(depth);
    const quint64 key = quint64(depth) + 1;
    const quint64 otherKey = quint64(depth) + 2;
    QList<QByteArray> objects;
    objects.reserve(depth + 2);
    for (int i = 0; i < depth; ++i) {
        const bool innermost = i == depth - 1;
        const quint64 inner = innermost ? (links == Links::Cycle ? 0 : leaf) : quint64(i) + 1;
        QList<quint64> refs;
        if (kind == Container::Array) {
            refs = { inner };
            if (links == Links::Shared && !innermost)
                refs.append(leaf);
        } else {
            refs = links == Links::Shared && !innermost ? QList<quint64> { key, otherKey, inner, leaf }
                                                        : QList<quint64> { key, inner };
        }
        objects.append(refsObject(kind == Container::Array ? 0xA : 0xD, refs));
    }
    objects.append(asciiObject("x"));
    objects.append(asciiObject("k"));
    objects.append(asciiObject("l"));
    return binaryList(objects);
}

// A list of `depth` arrays each naming the next one twice: a few hundred
// bytes that stand for a tree of 2^depth nodes, as libplist would build it.
inline QByteArray doublingBinary(int depth)
{
    QList<QByteArray> objects;
    for (int i = 0; i < depth; ++i) {
        const quint64 inner = quint64(i) + 1;
        objects.append(refsObject(0xA, { inner, inner }));
    }
    objects.append(asciiObject("x"));
    return binaryList(objects);
}

// `count` empty elements in one array.
inline QByteArray wideXml(qsizetype count)
{
    QByteArray out = "<plist version=\"1.0\"><array>";
    out.reserve(out.size() + count * 7 + 32);
    for (qsizetype i = 0; i < count; ++i)
        out += "<true/>";
    return out + "</array></plist>";
}

// One form of a text that is not UTF-8, in each encoding: the raw bytes (in
// XML and in a binary ASCII object, which must be 7-bit), the character
// reference that decodes to such a text (XML), the UTF-16 code units (binary).
struct BadText
{
    const char *name;
    QByteArray raw;
    QByteArray reference; // empty: the form has none
    QList<quint16> utf16; // empty: the form has none
};

inline QList<BadText> badTexts()
{
    return {
        { "lone-continuation", "\x80", "", {} },
        { "byte-ff", "\xff", "", {} },
        { "byte-fe", "\xfe", "", {} },
        { "overlong-nul", QByteArray("\xc0\x80", 2), "", {} },
        { "overlong-2", "\xc1\xbf", "", {} },
        { "overlong-3", "\xe0\x80\xaf", "", {} },
        { "overlong-4", "\xf0\x80\x80\xaf", "", {} },
        { "high-surrogate", "\xed\xa0\x80", "&#xD800;", { 0xD800 } },
        { "low-surrogate", "\xed\xbf\xbf", "&#xDFFF;", { 0xDFFF } },
        { "reversed-pair", "\xed\xb0\x80\xed\xa0\x80", "&#56320;", { 0xDC00, 0xD800 } },
        { "surrogate-then-text", "\xed\xa0\x80x", "&#55296;x", { 0xD800, u'x' } },
        { "past-10ffff", "\xf4\x90\x80\x80", "&#x110000;", {} },
        { "five-bytes", "\xf8\x88\x80\x80\x80", "&#x7FFFFFFF;", {} },
        { "cut-sequence", "\xe2\x82", "", {} },
        { "cut-then-text", "\xe2\x82x", "", {} },
    };
}

enum class Encoding { XmlRaw, XmlReference, Ascii, Utf16 };

inline const char *encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::XmlRaw:
        return "xml-raw";
    case Encoding::XmlReference:
        return "xml-ref";
    case Encoding::Ascii:
        return "ascii";
    case Encoding::Utf16:
        return "utf16";
    }
    return "";
}

// In a shape's text, this character stands for the bad text.
constexpr char16_t badMark = u'\uE001';

struct Writer
{
    Encoding encoding;
    BadText bad;
    QList<QByteArray> objects;

    QByteArray xmlText(const QString &value) const
    {
        QByteArray out;
        for (const QChar c : value) {
            if (c.unicode() == badMark) {
                out += encoding == Encoding::XmlRaw ? bad.raw : bad.reference;
            } else if (c == u'<') {
                out += "&lt;";
            } else if (c == u'&') {
                out += "&amp;";
            } else {
                out += QString(c).toUtf8();
            }
        }
        return out;
    }

    int text(const QString &value)
    {
        QByteArray bytes;
        if (encoding == Encoding::Ascii || (encoding == Encoding::Utf16 && !value.contains(QChar(badMark)))) {
            // Outside the mark, texts of the shapes are ASCII.
            QByteArray raw;
            for (const QChar c : value)
                raw += c.unicode() == badMark ? bad.raw : QByteArray(1, char(c.unicode()));
            bytes = asciiObject(raw);
        } else {
            QList<quint16> units;
            for (const QChar c : value) {
                if (c.unicode() == badMark)
                    units += bad.utf16;
                else
                    units.append(c.unicode());
            }
            appendMarker(bytes, 0x6, units.size());
            for (const quint16 unit : units)
                appendBigEndian(bytes, unit, 2);
        }
        objects.append(bytes);
        return int(objects.size() - 1);
    }

    int object(const QVariant &value)
    {
        return NulPlists::writeObject(objects, value, [this](const QString &item) { return text(item); });
    }

    QByteArray xmlNode(const QVariant &value) const
    {
        return NulPlists::writeXmlNode(value, [this](const QString &text) { return xmlText(text); });
    }

    QByteArray write(const QVariant &root)
    {
        if (encoding == Encoding::XmlRaw || encoding == Encoding::XmlReference)
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xmlNode(root) + "</plist>\n";
        objects.clear();
        object(root);
        return binaryList(objects);
    }
};

} // namespace BoundPlists

struct BoundCase
{
    QByteArray name; // the slot, the form, the position and the encoding
    QByteArray bytes;
};

// Every text that is not UTF-8 at every key and text of `shape`: each form
// of badTexts() alone, at the start, at the end and inside the slot's text,
// in every encoding that can carry it (a form without a character reference
// or UTF-16 units is left out there).
inline QList<BoundCase> invalidUtf8Cases(const QVariant &shape)
{
    using namespace BoundPlists;
    QList<NulPlists::Slot> slots;
    NulPlists::collectSlots(shape, {}, slots);
    const QChar mark(badMark);
    QList<BoundCase> cases;
    for (qsizetype s = 0; s < slots.size(); ++s) {
        const NulPlists::Slot &slot = slots[s];
        const QString t = slot.text.isEmpty() ? QStringLiteral("t") : slot.text;
        const std::pair<const char *, QString> positions[] = { { "alone", QString(mark) }, { "start", mark + t },
            { "end", t + mark }, { "inside", t.left(1) + mark + t.mid(1) } };
        for (const auto &[positionName, text] : positions) {
            const QVariant tree = NulPlists::replaced(shape, slot.steps, 0, slot.isKey, text, {});
            for (const BadText &bad : badTexts()) {
                for (const Encoding encoding :
                    { Encoding::XmlRaw, Encoding::XmlReference, Encoding::Ascii, Encoding::Utf16 }) {
                    if ((encoding == Encoding::XmlReference && bad.reference.isEmpty())
                        || (encoding == Encoding::Utf16 && bad.utf16.isEmpty()))
                        continue;
                    Writer writer { encoding, bad, {} };
                    cases.append({ QByteArray(slot.isKey ? "key" : "text") + QByteArray::number(s) + '-' + bad.name
                            + '-' + positionName + '-' + encodingName(encoding),
                        writer.write(tree) });
                }
            }
        }
    }
    return cases;
}

// Lists nested from 1 level to far past the limit, in every container kind:
// each with the depth it nests to.
struct DeepCase
{
    QByteArray name;
    int depth; // containers from the top; a cycle nests without end (INT_MAX)
    QByteArray bytes;
};

inline QList<DeepCase> deepCases(const QList<int> &depths = BoundPlists::depths())
{
    using namespace BoundPlists;
    QList<DeepCase> cases;
    for (const int depth : depths) {
        for (const Container kind : { Container::Array, Container::Dict }) {
            const QByteArray suffix = QByteArray(containerName(kind)) + '-' + QByteArray::number(depth);
            cases.append({ "xml-" + suffix, depth, deepXml(kind, depth) });
            for (const Links links : { Links::Chain, Links::Shared, Links::Cycle }) {
                cases.append({ QByteArray("binary-") + linksName(links) + '-' + suffix,
                    links == Links::Cycle ? std::numeric_limits<int>::max() : depth, deepBinary(kind, depth, links) });
            }
        }
    }
    return cases;
}

// Lists nested as deepCases() does that libplist reads whole but the gate
// calls malformed, because the fault lies where libplist does not look: a
// malformed character reference inside an XML comment (libplist skips
// comments), an entry of a binary list's offset table that no object names
// and that points outside the objects (libplist reads only what the top
// object names). The gate stops at the fault, so it has not bounded the
// rest: libplist's own reader still recurses over a deep one.
inline QList<DeepCase> malformedDeepCases(const QList<int> &depths)
{
    using namespace BoundPlists;
    QList<DeepCase> cases;
    for (const int depth : depths) {
        for (const Container kind : { Container::Array, Container::Dict }) {
            const QByteArray suffix = QByteArray(containerName(kind)) + '-' + QByteArray::number(depth);
            QByteArray xml = deepXml(kind, depth);
            const QByteArray head = "<plist version=\"1.0\">";
            xml.insert(xml.indexOf(head) + head.size(), "<!-- &#bad; -->");
            cases.append({ "xml-comment-" + suffix, depth, xml });

            const QByteArray list = deepBinary(kind, depth, Links::Chain);
            const qsizetype trailer = list.size() - 32;
            const quint64 count = qFromBigEndian<quint64>(list.constData() + trailer + 8);
            const quint64 table = qFromBigEndian<quint64>(list.constData() + trailer + 24);
            QByteArray stray = list.left(trailer);
            appendBigEndian(stray, table + 1000, 8); // past the objects, named by nothing
            QByteArray end = list.mid(trailer);
            qToBigEndian<quint64>(count + 1, end.data() + 8);
            cases.append({ "binary-stray-offset-" + suffix, depth, stray + end });
        }
    }
    return cases;
}

} // namespace QivoTest
