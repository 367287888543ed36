// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/LayoutItems.h"
#include "Apps/HomeScreen/LayoutPlans.h"

namespace Qivo::HomeScreenLayout {

using namespace Detail;

// Reduces layouts to lists of text signatures so that two can be compared, and adapts a stored
// layout to the apps found in a current one. The comparison first discards what the expected
// layout does not know, then requires equality. The adapting functions both begin by collecting
// the bundle identifiers of a state: one takes out items the current state lacks, the other
// appends apps the given state lacks.
QString signature(plist_t item)
{
    if (!PlistNode::isDict(item))
        return QStringLiteral("?");
    if (isFolder(item)) {
        // Folder pages are run together, so a folder "Work" with pages [a, b] and [c] gives
        // "folder:Work:a,b,c", the same as with one page [a, b, c]. Only the order of its items
        // counts, not where its pages break.
        QStringList inner;
        for (plist_t page : PlistNode::elements(PlistNode::item(item, Key::iconLists))) {
            for (plist_t entry : PlistNode::elements(page))
                inner.append(signature(entry));
        }
        return QStringLiteral("folder:") + PlistNode::string(item, Key::displayName).value_or(QString())
            + QLatin1Char(':') + inner.join(QLatin1Char(','));
    }
    if (const auto id = PlistNode::string(item, Key::bundleIdentifier))
        return *id;
    // The key may be present with a value that is not a string, which also ends as "?".
    if (PlistNode::hasKey(item, Key::displayIdentifier))
        return PlistNode::string(item, Key::displayIdentifier).value_or(QStringLiteral("?"));
    return QStringLiteral("?");
}

QList<QStringList> signatures(const IconState &state)
{
    QList<QStringList> lists;
    for (plist_t element : PlistNode::elements(state.get())) {
        QStringList list;
        for (plist_t item : PlistNode::elements(element))
            list.append(signature(item));
        lists.append(list);
    }
    return lists;
}

bool sameLayout(const IconState &expected, const IconState &actual)
{
    const QList<QStringList> wanted = signatures(expected);
    // One set for all lists: an expected item that turns up on the wrong page is still kept below,
    // and so shows as a difference.
    QSet<QString> known;
    for (const QStringList &list : wanted) {
        for (const QString &entry : list)
            known.insert(entry);
    }
    QList<QStringList> seen;
    for (const QStringList &list : signatures(actual)) {
        QStringList kept;
        // A folder is looked up by its whole signature. With one extra app inside it becomes
        // unknown and is dropped here, and the gap it leaves makes the comparison fail.
        for (const QString &entry : list) {
            if (known.contains(entry))
                kept.append(entry);
        }
        seen.append(kept);
    }
    // Pages at the end that held only unknown items are now empty and may go: with 3 lists wanted
    // and 4 seen, an empty fourth is removed. An emptied page between expected ones stays and
    // counts as a difference.
    while (seen.size() > wanted.size()) {
        if (!seen.last().isEmpty())
            return false;
        seen.removeLast();
    }
    return seen == wanted;
}

namespace {

void collectIdentifiers(plist_t node, QSet<QString> &ids)
{
    if (PlistNode::isArray(node)) {
        for (plist_t element : PlistNode::elements(node))
            collectIdentifiers(element, ids);
        return;
    }
    if (!PlistNode::isDict(node))
        return;
    // Taken from any dictionary, not just app icons, so a widget or other item with this key adds
    // its identifier too.
    if (const auto id = PlistNode::string(node, Key::bundleIdentifier))
        ids.insert(*id);
    collectIdentifiers(PlistNode::item(node, Key::iconLists), ids);
}

// The items of one list without the apps that are gone; folders keep their
// place with what is left of them, or go when nothing is.
Items restrictItems(const Items &items, const QSet<QString> &installed)
{
    Items kept;
    for (const IconState &item : items) {
        plist_t node = item.get();
        // Decided by the array alone, not by isFolder(), so any item with "iconLists" is filtered
        // inside and its own bundle identifier is not checked.
        if (PlistNode::isDict(node) && PlistNode::isArray(PlistNode::item(node, Key::iconLists))) {
            QList<Items> pages;
            for (const Items &page : folderPagesOf(node)) {
                Items inner = restrictItems(page, installed);
                if (!inner.isEmpty())
                    pages.append(inner);
            }
            if (!pages.isEmpty())
                kept.append(withFolderPages(node, pages));
            continue;
        }
        // An item without a bundle identifier cannot be matched against the phone and is kept.
        const auto id = PlistNode::string(node, Key::bundleIdentifier);
        if (id && !installed.contains(*id))
            continue;
        kept.append(item);
    }
    return kept;
}

// Walks one list in order and descends into "iconLists" at any depth. The apps are copied, so the
// result does not depend on the tree it came from.
void collectApps(plist_t node, Items &apps)
{
    for (plist_t item : PlistNode::elements(node)) {
        if (isAppIcon(item))
            apps.append(IconState::copyOf(item));
        else if (PlistNode::isDict(item))
            for (plist_t page : PlistNode::elements(PlistNode::item(item, Key::iconLists)))
                collectApps(page, apps);
    }
}

} // namespace

QSet<QString> bundleIdentifiers(const IconState &state)
{
    QSet<QString> ids;
    collectIdentifiers(state.get(), ids);
    return ids;
}

IconState restrictToInstalled(const IconState &stored, const IconState &current)
{
    const QSet<QString> installed = bundleIdentifiers(current);
    IconState result = IconState::newArray();
    // Unlike a folder page, a home page left empty here stays as an empty array, so the elements
    // keep their numbers and the dock stays element 0.
    for (plist_t element : PlistNode::elements(stored.get()))
        result.append(arrayOf(restrictItems(itemsOf(element), installed)));
    return result;
}

IconState addingMissingApps(const IconState &state, const IconState &current, int pageSize)
{
    if (pageSize < 1)
        pageSize = defaultPageSize;
    QSet<QString> present = bundleIdentifiers(state);
    Items missing;
    Items apps;
    // Starts at element 0, so an app that stands in the current dock but is missing from the state
    // is added to a page, not to the dock.
    for (plist_t element : PlistNode::elements(current.get()))
        collectApps(element, apps);
    for (const IconState &app : apps) {
        const QString id = bundleIdentifier(app.get());
        if (!present.contains(id)) {
            // Recorded at once, so an app that stands twice in the current layout is added a
            // single time.
            present.insert(id);
            missing.append(app);
        }
    }
    if (missing.isEmpty())
        return state;
    QList<Items> pages = pagesOf(state);
    qsizetype next = 0;
    if (!pages.isEmpty()) {
        Items &last = pages.last();
        // With a page size of 24, a last page of 22 items and 5 missing apps, two go here and
        // three onto a new page. A last page already at or above the size takes none.
        while (last.size() < pageSize && next < missing.size())
            last.append(missing.at(next++));
    }
    while (next < missing.size()) {
        Items page;
        while (page.size() < pageSize && next < missing.size())
            page.append(missing.at(next++));
        pages.append(page);
    }
    return assemble(dockOf(state), pages);
}

} // namespace Qivo::HomeScreenLayout
