// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Pages/MediaPageTypes.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace Qivo {

// Hands the filters' list to a page part in C++, now and at each change.
// Bound in QML instead, every list made passes through a script wrapper
// that holds it until the engine next collects its garbage: a whole copy
// of the filtered list for each one made since.
class FilteredItemsFeed
{
public:
    using Take = std::function<void(const MediaItemView &)>;

    MediaFiltersSource *filters() const { return m_filters; }
    // Follows these filters (none: nothing), for as long as `owner` lives;
    // false when they are the ones followed already.
    bool follow(QObject *owner, MediaFiltersSource *filters, Take take)
    {
        if (filters == m_filters)
            return false;
        QObject::disconnect(m_connection);
        m_filters = filters;
        if (!m_filters)
            return true;
        const auto read = [filters = m_filters, take = std::move(take)] {
            if (filters)
                take(itemsFromVariant(filters->filteredItemsValue()));
        };
        m_connection = QObject::connect(m_filters, &MediaFiltersSource::filteredItemsChanged, owner, read);
        read();
        return true;
    }

private:
    QPointer<MediaFiltersSource> m_filters;
    QMetaObject::Connection m_connection;
};

} // namespace Qivo
