// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/PlistTree.h"

#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Plist/PlistCheck.h"

#include <cstdlib>
#include <limits>
#include <utility>

namespace Qivo {

PlistTree PlistTree::adopt(plist_t node)
{
    return PlistTree(node);
}

// A null node gives an empty tree without calling libplist. Otherwise the new tree owns its own
// copy, so either side can be freed or changed without touching the other.
PlistTree PlistTree::copyOf(plist_t node)
{
    return PlistTree(node ? plist_copy(node) : nullptr);
}

PlistTree PlistTree::newArray()
{
    return PlistTree(plist_new_array());
}

PlistTree PlistTree::newDict()
{
    return PlistTree(plist_new_dict());
}

PlistTree PlistTree::parse(const QByteArray &bytes)
{
    // Empty input and input larger than an int can count are refused before the parser sees them.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return {};
    return PlistTree(parsePropertyList(bytes));
}

PlistTree::PlistTree(const PlistTree &other)
    : m_node(other.m_node ? plist_copy(other.m_node) : nullptr)
{
}

PlistTree &PlistTree::operator=(const PlistTree &other)
{
    // The copy is finished in a temporary before the move assignment frees the old tree. The self
    // check spares a needless deep copy.
    if (this != &other)
        *this = PlistTree(other);
    return *this;
}

PlistTree::PlistTree(PlistTree &&other) noexcept
    : m_node(other.release())
{
}

PlistTree &PlistTree::operator=(PlistTree &&other) noexcept
{
    // Without the self check, a self-move would free the tree and then take back the pointer just
    // freed.
    if (this != &other) {
        if (m_node)
            plist_free(m_node);
        m_node = other.release();
    }
    return *this;
}

PlistTree::~PlistTree()
{
    if (m_node)
        plist_free(m_node);
}

plist_t PlistTree::release()
{
    return std::exchange(m_node, nullptr);
}

void PlistTree::append(plist_t item)
{
    // libplist's array takes ownership of the node appended to it, so it is given a copy and the
    // caller keeps its own.
    if (PlistNode::isArray(m_node) && item)
        plist_array_append_item(m_node, plist_copy(item));
}

void PlistTree::append(PlistTree item)
{
    // Ownership passes to the array only here. When the check fails, the by-value parameter still
    // owns its node and frees it on return.
    if (PlistNode::isArray(m_node) && item)
        plist_array_append_item(m_node, item.release());
}

namespace PlistNode {

bool isArray(plist_t node)
{
    return node && plist_get_node_type(node) == PLIST_ARRAY;
}

bool isDict(plist_t node)
{
    return node && plist_get_node_type(node) == PLIST_DICT;
}

QList<plist_t> elements(plist_t node)
{
    QList<plist_t> items;
    if (!isArray(node))
        return items;
    // The listed pointers belong to the array, so the list must not outlive it.
    const uint32_t count = plist_array_get_size(node);
    items.reserve(qsizetype(count));
    for (uint32_t i = 0; i < count; ++i)
        items.append(plist_array_get_item(node, i));
    return items;
}

plist_t item(plist_t dict, const char *key)
{
    return isDict(dict) ? plist_dict_get_item(dict, key) : nullptr;
}

bool hasKey(plist_t dict, const char *key)
{
    return item(dict, key) != nullptr;
}

std::optional<QString> string(plist_t dict, const char *key)
{
    plist_t value = item(dict, key);
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    return plistText(value);
}

bool isNonEmptyArray(plist_t node)
{
    return isArray(node) && plist_array_get_size(node) > 0;
}

bool deeperThan(plist_t node, int levels)
{
    if (!isArray(node) && !isDict(node))
        return false;
    // A container met with no levels left is already too deep, even when empty. With levels 1, an
    // array of strings passes, but an array holding another array reaches the inner one with 0 and
    // returns true.
    if (levels <= 0)
        return true;
    if (isArray(node)) {
        for (plist_t element : elements(node)) {
            if (deeperThan(element, levels - 1))
                return true;
        }
        return false;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    bool deeper = false;
    plist_t value = nullptr;
    while (qivo_plist_dict_next(node, iter, nullptr, nullptr, &value)) {
        if (deeperThan(value, levels - 1)) {
            deeper = true;
            // Breaking instead of returning lets the iterator, which is allocated for the caller,
            // be freed below.
            break;
        }
    }
    std::free(iter);
    return deeper;
}

namespace {

// False once more than `left` values were met.
bool countWithin(plist_t node, qsizetype &left)
{
    // The budget is shared by reference across the whole recursion, and each node pays for itself
    // first. With 2 left, an array of two strings counts 1, 0, -1 and fails at the second string.
    if (--left < 0)
        return false;
    if (isArray(node)) {
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            if (!countWithin(plist_array_get_item(node, i), left))
                return false;
        }
        return true;
    }
    if (!isDict(node))
        return true;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    bool within = true;
    plist_t value = nullptr;
    // The flag is tested before the iterator advances, so nothing more is read once the budget is
    // spent.
    while (within && qivo_plist_dict_next(node, iter, nullptr, nullptr, &value))
        within = countWithin(value, left);
    std::free(iter);
    return within;
}

} // namespace

bool holdsMoreThan(plist_t node, qsizetype count)
{
    // No node means no values, so the answer is false even for a count of 0, where a single scalar
    // would already be too many.
    if (!node)
        return false;
    qsizetype left = count;
    return !countWithin(node, left);
}

std::optional<QByteArray> toXml(plist_t node, PlistFault *why)
{
    return plistXml(node, why);
}

} // namespace PlistNode

} // namespace Qivo
