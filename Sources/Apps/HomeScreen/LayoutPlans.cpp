// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/LayoutPlans.h"

#include "Apps/HomeScreen/LayoutItems.h"

#include <QCollator>

#include <algorithm>
#include <map>

namespace Qivo::HomeScreenLayout {

using namespace Detail;

// Plans a sort by name and a grouping into category folders, and provides the folder filling and
// app removal used for such plans. Each plan takes the pages apart into copies, decides on those,
// and puts the result behind the untouched dock. Grouping runs in two passes: the first collects
// every category's apps over all pages, the second rebuilds the pages. Both passes must use the
// same zone and movability tests, or an app could be put in a folder and also stay on its page, or
// vanish.
std::optional<IconState> planSortByName(const IconState &state, const QLocale &locale)
{
    if (elementCount(state) < 2)
        return std::nullopt;
    QList<Items> pages = pagesOf(state);
    struct Position
    {
        qsizetype page, index;
    };
    // Runs parallel to `apps`: entry i is the place where app i stood.
    QList<Position> positions;
    Items apps;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        for (qsizetype i = 0; i < pages.at(p).size(); ++i) {
            if (isMovableApp(pages.at(p).at(i).get())) {
                positions.append({ p, i });
                apps.append(pages.at(p).at(i));
            }
        }
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Puts "App 2" before "App 10".
    collator.setNumericMode(true);
    Items sorted = apps;
    // Stable, so apps with equal names keep their order and an already sorted layout is not seen
    // as changed.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const IconState &a, const IconState &b) {
        return collator.compare(displayName(a.get()), displayName(b.get())) < 0;
    });
    bool moved = false;
    for (qsizetype i = 0; i < apps.size() && !moved; ++i)
        moved = bundleIdentifier(apps.at(i).get()) != bundleIdentifier(sorted.at(i).get());
    if (!moved)
        return std::nullopt;
    // The i-th app in name order goes to the i-th place an app held, so [Notes, widget, Clock]
    // becomes [Clock, widget, Notes] and no page changes its length.
    for (qsizetype i = 0; i < positions.size(); ++i)
        pages[positions.at(i).page][positions.at(i).index] = sorted.at(i);
    return assemble(dockOf(state), pages);
}

QList<IconState> fillFolderPages(const QList<IconState> &pages, const QList<IconState> &apps)
{
    QList<Items> kept;
    for (const IconState &page : pages) {
        Items items = itemsOf(page.get());
        if (!items.isEmpty())
            kept.append(items);
    }
    qsizetype next = 0;
    if (!kept.isEmpty()) {
        // Only the last page is topped up; gaps in earlier pages stay. With pages of 9 and 7 apps
        // and 4 to add, two go here and two onto a new page.
        Items &last = kept.last();
        while (last.size() < folderPageSize && next < apps.size())
            last.append(apps.at(next++));
    }
    while (next < apps.size()) {
        Items page;
        while (page.size() < folderPageSize && next < apps.size())
            page.append(apps.at(next++));
        kept.append(page);
    }
    QList<IconState> result;
    for (const Items &page : kept)
        result.append(arrayOf(page));
    return result;
}

namespace {

IconState folderWith(plist_t folder, const Items &apps)
{
    // Converted to arrays and back because fillFolderPages() takes and returns its pages as icon
    // states.
    QList<IconState> existing;
    for (const Items &page : folderPagesOf(folder))
        existing.append(arrayOf(page));
    QList<Items> filled;
    for (const IconState &page : fillFolderPages(existing, apps))
        filled.append(itemsOf(page.get()));
    return withFolderPages(folder, filled);
}

IconState newFolder(const QString &name, const Items &apps)
{
    IconState folder = IconState::newDict();
    plist_dict_set_item(folder.get(), Key::displayName, plist_new_string(name.toUtf8().constData()));
    // This value is what makes isFolder() recognize the new item. The dictionary takes ownership
    // of both string nodes.
    plist_dict_set_item(folder.get(), Key::listType, plist_new_string("folder"));
    return folderWith(folder.get(), apps);
}

// The index after the page's last widget: 2 for [app, widget, app, app], 0 without a widget, and
// the page size when a widget stands last, which leaves nothing to group. Apps before a widget are
// left alone because taking them out would shift it.
qsizetype groupingZoneStart(const Items &page)
{
    for (qsizetype i = page.size() - 1; i >= 0; --i) {
        if (isWidget(page.at(i).get()))
            return i + 1;
    }
    return 0;
}

// The first folder of each name, and the movable apps of each category
// that stand after the last widget of their page.
struct Groups
{
    std::map<QString, std::pair<qsizetype, qsizetype>> existing; // name → (page, index)
    QHash<QString, Items> groups;
};

Groups collectGroups(const QList<Items> &pages, const CategoryMap &categories)
{
    Groups found;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const Items &page = pages.at(p);
        for (qsizetype i = 0; i < page.size(); ++i) {
            const auto name = PlistNode::string(page.at(i).get(), Key::displayName);
            // Folders are looked for on the whole page, even before a widget, since adding apps to
            // one does not move it. The first of a name wins.
            if (isFolder(page.at(i).get()) && name && !found.existing.count(*name))
                found.existing[*name] = { p, i };
        }
        for (qsizetype i = groupingZoneStart(page); i < page.size(); ++i) {
            if (!isMovableApp(page.at(i).get()))
                continue;
            // Only items directly on the page are looked at; apps already inside a folder stay
            // there.
            const QString name = categories.value(bundleIdentifier(page.at(i).get()));
            if (!name.isEmpty())
                found.groups[name].append(page.at(i));
        }
    }
    return found;
}

} // namespace

std::optional<IconState> planGroupByCategory(const IconState &state, const CategoryMap &categories)
{
    if (elementCount(state) < 2)
        return std::nullopt;
    const QList<Items> pages = pagesOf(state);
    const Groups found = collectGroups(pages, categories);
    const auto &existing = found.existing;
    const auto &groups = found.groups;
    QSet<QString> qualifying;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // One app is enough to join a folder that exists, but a new folder needs two. The count
        // runs over all pages, so the two may stand on different ones.
        if (it.value().size() >= (existing.count(it.key()) ? 1 : 2))
            qualifying.insert(it.key());
    }
    if (qualifying.isEmpty())
        return std::nullopt;
    QSet<QString> created;
    QList<Items> rebuilt;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const Items &page = pages.at(p);
        const qsizetype zone = groupingZoneStart(page);
        Items items;
        for (qsizetype i = 0; i < page.size(); ++i) {
            plist_t item = page.at(i).get();
            const auto folderName = PlistNode::string(item, Key::displayName);
            // The position is compared so that a second folder of the same name does not receive
            // the apps again. at() finds its key, as the first pass recorded every named folder.
            if (isFolder(item) && folderName && qualifying.contains(*folderName)
                && existing.at(*folderName) == std::pair { p, i }) {
                items.append(folderWith(item, groups.value(*folderName)));
                continue;
            }
            const QString category = isMovableApp(item) ? categories.value(bundleIdentifier(item)) : QString();
            // An empty category does not qualify, because the first pass skips empty names; this
            // covers folders, widgets and apps without a category.
            if (i < zone || !qualifying.contains(category)) {
                items.append(page.at(i));
                continue;
            }
            // The app is already in its folder's group, so leaving it out here completes the move.
            if (existing.count(category) || created.contains(category))
                continue;
            // Takes the whole group at once, including apps from later pages, which are skipped
            // when their turn comes.
            items.append(newFolder(category, groups.value(category)));
            created.insert(category);
        }
        // A page whose apps all went into folders elsewhere is dropped.
        if (!items.isEmpty())
            rebuilt.append(items);
    }
    return assemble(dockOf(state), rebuilt);
}

std::optional<IconState> removingApps(plist_t item, const QSet<QString> &bundleIds)
{
    if (isMovableApp(item) && bundleIds.contains(bundleIdentifier(item)))
        return std::nullopt;
    if (isFolder(item) && PlistNode::isArray(PlistNode::item(item, Key::iconLists))) {
        QList<Items> pages;
        for (const Items &page : folderPagesOf(item)) {
            Items kept;
            for (const IconState &inner : page) {
                // The same movability test as for a single item: an icon shown under another
                // identifier stays in the folder even when its bundle identifier is listed.
                if (!(isMovableApp(inner.get()) && bundleIds.contains(bundleIdentifier(inner.get()))))
                    kept.append(inner);
            }
            if (!kept.isEmpty())
                pages.append(kept);
        }
        // Also reached by a folder that held no items to begin with.
        if (pages.isEmpty())
            return std::nullopt;
        return withFolderPages(item, pages);
    }
    return IconState::copyOf(item);
}

QList<QList<int>> widgetPositions(const IconState &state)
{
    QList<QList<int>> positions;
    const QList<plist_t> elements = PlistNode::elements(state.get());
    for (qsizetype p = 1; p < elements.size(); ++p) {
        QList<int> widgets;
        const QList<plist_t> items = PlistNode::elements(elements.at(p));
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (isWidget(items.at(i)))
                widgets.append(int(i));
        }
        // Page numbers are not recorded, so two layouts still compare equal when a page without
        // widgets was added or dropped between them.
        if (!widgets.isEmpty())
            positions.append(widgets);
    }
    return positions;
}

} // namespace Qivo::HomeScreenLayout
