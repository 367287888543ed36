// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaItemIndex.h"

#include <QHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Qivo;

namespace {

MediaItem itemWithID(const QString &id)
{
    MediaItem item;
    item.id = id;
    return item;
}

// What a hash of ids gave: each id's first position.
QHash<QString, int> firstPositions(const QList<MediaItem> &items)
{
    QHash<QString, int> first;
    for (int i = 0; i < items.size(); ++i)
        if (!first.contains(items[i].id))
            first.insert(items[i].id, i);
    return first;
}

void expectSameAnswers(const MediaItemIndex &index, const QList<MediaItem> &items, const QStringList &absent)
{
    const QHash<QString, int> first = firstPositions(items);
    EXPECT_EQ(index.size(), first.size());
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        ASSERT_EQ(index.indexOf(items, it.key()), it.value()) << qPrintable(it.key());
    for (const QString &id : absent)
        ASSERT_EQ(index.indexOf(items, id), -1) << qPrintable(id);
}

} // namespace

// Generated lists of every length up to a few hundred, with repeated ids
// (next to each other and far apart), empty ids and ids that differ in one
// character.
TEST(MediaItemIndexTest, FindsEachIdsFirstItemAsAHashOfIdsDid)
{
    std::mt19937 random(62);
    const auto pick = [&](int below) { return int(random() % unsigned(below)); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int length = pick(round < 100 ? 40 : 700);
        QList<MediaItem> items;
        for (int i = 0; i < length; ++i) {
            if (i > 0 && pick(6) == 0)
                items.append(items[pick(i)]);
            else if (pick(50) == 0)
                items.append(itemWithID(QString()));
            else
                items.append(itemWithID(QStringLiteral("/DCIM/%1APPLE/IMG_%2.HEIC").arg(100 + pick(3)).arg(i)));
        }
        const QStringList absent { QStringLiteral("/DCIM/100APPLE/IMG_%1.HEIC").arg(length + 5),
            QStringLiteral("/DCIM/103APPLE/IMG_0.HEIC"), QStringLiteral("IMG_1.HEIC") };

        MediaItemIndex whole;
        whole.rebuild(items);
        expectSameAnswers(whole, items, absent);

        // Built over a part and extended burst by burst (a table that grows
        // past its slots among them), as a listing's bursts append.
        MediaItemIndex grown;
        qsizetype known = pick(length + 1);
        grown.rebuild(items.first(known));
        while (known < length) {
            known = std::min<qsizetype>(length, known + 1 + pick(round < 100 ? 10 : 200));
            const QList<MediaItem> part = items.first(known);
            grown.extend(part);
            expectSameAnswers(grown, part, absent);
        }
        grown.extend(items);
        expectSameAnswers(grown, items, absent);
        // Extended with a shorter list (the owner replaced it): built afresh.
        if (length > 0) {
            const QList<MediaItem> shorter = items.first(pick(length));
            grown.extend(shorter);
            expectSameAnswers(grown, shorter, absent);
        }
    }
}

TEST(MediaItemIndexTest, AnEmptyOrClearedTableFindsNothing)
{
    const QList<MediaItem> items { itemWithID(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC")) };
    MediaItemIndex index;
    EXPECT_EQ(index.indexOf(items, items[0].id), -1);
    index.rebuild(items);
    EXPECT_EQ(index.indexOf(items, items[0].id), 0);
    index.clear();
    EXPECT_EQ(index.indexOf(items, items[0].id), -1);
    EXPECT_EQ(index.size(), 0);
    // Asked with a shorter list than the one it was built over (the owner
    // changed it before renewing the table): no position past its end.
    index.rebuild(items);
    EXPECT_EQ(index.indexOf({}, items[0].id), -1);
    // A cleared table extended holds the whole list, not only its end.
    index.clear();
    const QList<MediaItem> more { items[0], itemWithID(QStringLiteral("/DCIM/100APPLE/IMG_0002.HEIC")) };
    index.extend(more);
    EXPECT_EQ(index.indexOf(more, more[0].id), 0);
    EXPECT_EQ(index.indexOf(more, more[1].id), 1);
}
