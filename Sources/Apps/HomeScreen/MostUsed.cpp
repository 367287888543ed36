// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/LayoutItems.h"
#include "Apps/HomeScreen/LayoutPlans.h"

#include <algorithm>

namespace Qivo::HomeScreenLayout {

using namespace Detail;

namespace {

// Builds a layout with the most opened apps on the first page. The top apps are picked from all
// pages and folders and taken out of their old places; they then queue for the first page's
// movable places, followed by what stood there. What the queue has left over fills the holes on
// later pages. The plan runs this up to twice and accepts a result only if the widgets kept their
// positions.
bool isMovable(plist_t item)
{
    return isMovableApp(item) || isFolder(item);
}

// Every movable app of the pages in order; a folder's apps at its place.
Items appList(const QList<Items> &pages)
{
    Items apps;
    for (const Items &page : pages) {
        for (const IconState &item : page) {
            if (isMovableApp(item.get())) {
                apps.append(item);
            } else if (isFolder(item.get())) {
                // Goes one level deep: a folder inside a folder is not opened.
                for (const Items &folderPage : folderPagesOf(item.get())) {
                    for (const IconState &inner : folderPage) {
                        if (isMovableApp(inner.get()))
                            apps.append(inner);
                    }
                }
            }
        }
    }
    return apps;
}

bool holdsWidget(const Items &page)
{
    return std::any_of(page.cbegin(), page.cend(), [](const IconState &item) { return isWidget(item.get()); });
}

// The top apps, most opened first; equal counts keep the order they stand in.
Items topApps(const Items &apps, const OpenCounts &opens, qsizetype count)
{
    struct Opened
    {
        IconState item;
        qint64 opens;
        qsizetype firstIndex;
    };
    QList<Opened> opened;
    // Icons of one app share the index of the first, which keeps them together among equal counts:
    // a, b, a with 5 opens each come out as a, a, b.
    QHash<QString, qsizetype> firstIndex;
    for (const IconState &app : apps) {
        const QString id = bundleIdentifier(app.get());
        const qint64 count = opens.value(id, 0);
        // An app that was never opened is no candidate, so the result can be shorter than asked
        // for.
        if (count <= 0)
            continue;
        if (!firstIndex.contains(id))
            firstIndex.insert(id, opened.size());
        opened.append({ app, count, firstIndex.value(id) });
    }
    std::stable_sort(opened.begin(), opened.end(), [](const Opened &a, const Opened &b) {
        return a.opens != b.opens ? a.opens > b.opens : a.firstIndex < b.firstIndex;
    });
    Items top;
    for (qsizetype i = 0; i < opened.size() && i < count; ++i)
        top.append(opened.at(i).item);
    return top;
}

// The movable positions of the new first page: the displaced items first in
// their order, then the top apps by decreasing rank, so that the most opened
// app stands last, nearest the thumb.
void orderFirstPage(Items &page, const QHash<QString, qsizetype> &rank)
{
    // Every movable item adds one position and goes into exactly one of the two other lists, so
    // after joining them there is an item for each position. With A most opened, B second and a
    // folder F, the movable places read F, B, A.
    QList<qsizetype> positions;
    Items others;
    QList<std::pair<qsizetype, IconState>> ranked;
    for (qsizetype i = 0; i < page.size(); ++i) {
        plist_t item = page.at(i).get();
        if (!isMovable(item))
            continue;
        positions.append(i);
        const QString id = bundleIdentifier(item);
        // The movability test keeps a folder that happens to carry a ranked bundle identifier
        // among the others.
        if (isMovableApp(item) && rank.contains(id))
            ranked.append({ rank.value(id), page.at(i) });
        else
            others.append(page.at(i));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &entry : ranked)
        others.append(entry.second);
    for (qsizetype i = 0; i < positions.size(); ++i)
        page[positions.at(i)] = others.at(i);
}

// The pages after the first: each hole takes the next overflow item, the
// holes left over and the pages left empty go, the last page (without a
// widget) is topped up to a full page, and what remains makes new pages.
QList<Items> laterPages(const QList<QList<std::optional<IconState>>> &later, const Items &overflow, int pageSize)
{
    qsizetype next = 0;
    QList<Items> pages;
    for (const auto &page : later) {
        Items filled;
        for (const auto &item : page) {
            // An empty entry marks an app or folder that was taken out. With one overflow item f,
            // [x, hole, y] becomes [x, f, y]; with none left it closes up to [x, y], which can
            // shift a widget behind the hole.
            if (item)
                filled.append(*item);
            else if (next < overflow.size())
                filled.append(overflow.at(next++));
        }
        if (!filled.isEmpty())
            pages.append(filled);
    }
    // Must follow the hole filling, since the last page is known only once emptied pages are gone.
    // If it holds a widget, the rest goes onto new pages.
    if (!pages.isEmpty() && !holdsWidget(pages.last())) {
        Items &last = pages.last();
        while (last.size() < pageSize && next < overflow.size())
            last.append(overflow.at(next++));
    }
    while (next < overflow.size()) {
        Items page;
        while (page.size() < pageSize && next < overflow.size())
            page.append(overflow.at(next++));
        pages.append(page);
    }
    return pages;
}

} // namespace

std::optional<IconState> arrangeMostUsed(
    const IconState &state, const OpenCounts &opens, int pageSize, bool fillFirstPage)
{
    if (elementCount(state) < 2)
        return std::nullopt;
    if (pageSize < 1)
        pageSize = defaultPageSize;
    const QList<Items> pages = pagesOf(state);
    // Exists because the state has at least two elements.
    const Items &first = pages.first();
    QList<qsizetype> slots;
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (isMovable(first.at(i).get()))
            slots.append(i);
    }
    // With a page size of 24 and 20 items on the first page this is 4. It is 0 for a page holding
    // a widget, and the maximum keeps an overfull page from giving a negative number.
    const qsizetype freeRoom
        = fillFirstPage && !holdsWidget(first) ? std::max<qsizetype>(pageSize - first.size(), 0) : 0;
    // Limited to the places the first page can offer, so that every top app lands there.
    const Items top = topApps(appList(pages), opens, slots.size() + freeRoom);
    if (top.isEmpty())
        return std::nullopt;
    QSet<QString> topIds;
    QHash<QString, qsizetype> rank;
    for (qsizetype i = 0; i < top.size(); ++i) {
        const QString id = bundleIdentifier(top.at(i).get());
        topIds.insert(id);
        // The first, best rank counts when an app is in the list twice.
        if (!rank.contains(id))
            rank.insert(id, i);
    }

    // Removed items stay as empty entries instead of closing up, so that laterPages() can put
    // displaced items exactly there.
    QList<QList<std::optional<IconState>>> later;
    for (qsizetype p = 1; p < pages.size(); ++p) {
        QList<std::optional<IconState>> page;
        for (const IconState &item : pages.at(p))
            page.append(removingApps(item.get(), topIds));
        later.append(page);
    }
    // The top apps come first so that they get the first page's places; the page's former items
    // follow and are the ones to overflow.
    Items queue = top;
    for (qsizetype slot : slots) {
        if (auto kept = removingApps(first.at(slot).get(), topIds))
            queue.append(*kept);
    }
    qsizetype next = 0;
    Items newFirst;
    for (qsizetype i = 0; i < first.size(); ++i) {
        // Items that cannot move are copied at their turn. If the queue runs out, for example
        // because an empty folder was dropped, those behind close up.
        if (!slots.contains(i))
            newFirst.append(first.at(i));
        else if (next < queue.size())
            newFirst.append(queue.at(next++));
    }
    for (qsizetype added = 0; added < freeRoom && next < queue.size(); ++added)
        newFirst.append(queue.at(next++));
    // Runs after the free room is filled, so that the added items are ordered along with the rest.
    orderFirstPage(newFirst, rank);

    QList<Items> result { newFirst };
    result += laterPages(later, queue.mid(next), pageSize);
    return assemble(dockOf(state), result);
}

std::optional<IconState> planMostUsedFirst(const IconState &state, const OpenCounts &opens, int pageSize)
{
    if (elementCount(state) < 2)
        return std::nullopt;
    auto arranged = arrangeMostUsed(state, opens, pageSize, true);
    if (!arranged)
        return std::nullopt;
    const auto widgets = widgetPositions(state);
    // Filling free room takes more apps from later pages than it sends back. If two apps before a
    // widget at index 3 leave with nothing to replace them, the widget ends at index 1. The second
    // try takes no more apps than the first page has movable places.
    if (widgetPositions(*arranged) != widgets) {
        arranged = arrangeMostUsed(state, opens, pageSize, false);
        if (!arranged || widgetPositions(*arranged) != widgets)
            return std::nullopt;
    }
    // The arranging step can return the layout it was given, for instance when the top apps
    // already stand in order. Signatures ignore folder page breaks, so a change in those alone
    // also counts as none.
    if (signatures(*arranged) == signatures(state))
        return std::nullopt;
    return arranged;
}

} // namespace Qivo::HomeScreenLayout
