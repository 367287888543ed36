// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/LayoutItems.h"

namespace Qivo::HomeScreenLayout::Detail {

// Splits an icon state into a dock and lists of copied items, and builds a new state from such
// lists. Callers edit the lists between pagesOf() and assemble(), and folders go the same way
// through folderPagesOf() and withFolderPages(), so the source state is left as it was.
Items itemsOf(plist_t element)
{
    Items items;
    for (plist_t item : PlistNode::elements(element))
        items.append(IconState::copyOf(item));
    return items;
}

QList<Items> pagesOf(const IconState &state)
{
    QList<Items> pages;
    const QList<plist_t> elements = PlistNode::elements(state.get());
    for (qsizetype i = 1; i < elements.size(); ++i)
        pages.append(itemsOf(elements.at(i)));
    return pages;
}

IconState dockOf(const IconState &state)
{
    const QList<plist_t> elements = PlistNode::elements(state.get());
    // An empty state still yields an array, so that assemble() has a dock to put at element 0 and
    // the pages start at 1.
    return elements.isEmpty() ? IconState::newArray() : IconState::copyOf(elements.first());
}

IconState arrayOf(const Items &items)
{
    IconState array = IconState::newArray();
    for (const IconState &item : items)
        array.append(item.get());
    return array;
}

IconState assemble(const IconState &dock, const QList<Items> &pages)
{
    IconState state = IconState::newArray();
    state.append(dock.get());
    for (const Items &page : pages)
        state.append(arrayOf(page));
    return state;
}

QList<Items> folderPagesOf(plist_t folder)
{
    QList<Items> pages;
    for (plist_t page : PlistNode::elements(PlistNode::item(folder, Key::iconLists)))
        pages.append(itemsOf(page));
    return pages;
}

IconState withFolderPages(plist_t folder, const QList<Items> &pages)
{
    IconState copy = IconState::copyOf(folder);
    IconState lists = IconState::newArray();
    for (const Items &page : pages)
        lists.append(arrayOf(page));
    // The dictionary takes ownership of the node, hence release(); an "iconLists" already in the
    // copy is replaced.
    plist_dict_set_item(copy.get(), Key::iconLists, lists.release());
    return copy;
}

int elementCount(const IconState &state)
{
    // The planners read a count below 2 as a state without pages, which includes one that is not
    // an array.
    return PlistNode::isArray(state.get()) ? int(plist_array_get_size(state.get())) : 0;
}

} // namespace Qivo::HomeScreenLayout::Detail
