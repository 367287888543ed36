// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <plist/plist.h>

namespace Qivo {

// One libplist tree, owned. Copies are deep (plist_copy), so a tree can be
// handed between threads and kept as a value; every key and type stays as
// the phone sent it, which a conversion to Qt values would not guarantee.
class PlistTree
{
public:
    PlistTree() = default;
    // Takes ownership of `node` (may be null).
    static PlistTree adopt(plist_t node);
    // A deep copy of `node`, which stays the caller's (null gives an empty tree).
    static PlistTree copyOf(plist_t node);
    static PlistTree newArray();
    static PlistTree newDict();
    // XML or binary property list; an empty tree when the bytes are neither.
    static PlistTree parse(const QByteArray &bytes);

    PlistTree(const PlistTree &other);
    PlistTree &operator=(const PlistTree &other);
    PlistTree(PlistTree &&other) noexcept;
    PlistTree &operator=(PlistTree &&other) noexcept;
    ~PlistTree();

    plist_t get() const { return m_node; }
    // Gives up ownership; the tree is empty afterwards.
    plist_t release();
    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    // Appends a copy of `item` (an array tree only).
    void append(plist_t item);
    void append(PlistTree item);

private:
    explicit PlistTree(plist_t node)
        : m_node(node)
    {
    }
    plist_t m_node = nullptr;
};

// Readers over borrowed nodes; every one accepts a null node.
namespace PlistNode {
bool isArray(plist_t node);
bool isDict(plist_t node);
// The elements of an array, borrowed from it; empty for anything else.
QList<plist_t> elements(plist_t node);
// The value under `key` of a dictionary, borrowed; null when absent or not a dictionary.
plist_t item(plist_t dict, const char *key);
bool hasKey(plist_t dict, const char *key);
// The text under `key` when it is a string node.
std::optional<QString> string(plist_t dict, const char *key);
bool isNonEmptyArray(plist_t node);
// Whether arrays and dictionaries nest more than `levels` deep; the check
// itself stops there, so a hostile tree cannot exhaust the stack.
bool deeperThan(plist_t node, int levels);
// Whether the tree holds more than `count` values (array elements and
// dictionary values, at every level; the top one counts too). The count
// stops there, so a tree of shared references libplist made millions of
// nodes of is not walked whole. Recurses once a level, as far as the
// property-list gate lets a tree nest (Platform/Plist/PlistCheck.h).
bool holdsMoreThan(plist_t node, qsizetype count);
// The tree as XML its own reader takes again; none when libplist cannot
// write it or the property-list check would refuse what it wrote (then *why
// says why).
std::optional<QByteArray> toXml(plist_t node, PlistFault *why = nullptr);
} // namespace PlistNode

} // namespace Qivo
