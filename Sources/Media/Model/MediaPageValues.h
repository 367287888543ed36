// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parts' values as the page's QML carries them: lists of the library's
// values back from QML, id sets as sorted text, folders as file URLs.
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"

#include <QJSValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <type_traits>

namespace Qivo::MediaPageValues {

// A list of the library's values as it comes back from QML: the list itself,
// or the script array QML made of it.
template <typename T> QList<T> listOf(const QVariant &value)
{
    if constexpr (std::is_same_v<T, MediaItem>)
        if (value.metaType() == QMetaType::fromType<MediaItemList>())
            return value.value<MediaItemList>().items.toList();
    if (value.metaType() == QMetaType::fromType<QList<T>>())
        return value.value<QList<T>>();
    const QVariantList elements = value.metaType() == QMetaType::fromType<QJSValue>()
        ? value.value<QJSValue>().toVariant().toList()
        : value.toList();
    QList<T> list;
    for (const QVariant &element : elements)
        if (element.metaType() == QMetaType::fromType<T>())
            list.append(element.value<T>());
    return list;
}

inline QStringList sortedList(const QSet<QString> &ids)
{
    QStringList list(ids.cbegin(), ids.cend());
    list.sort();
    return list;
}

inline QVariantMap resourceMap(const MediaPreviewResource &resource)
{
    return {
        { QStringLiteral("id"), resource.id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(resource.fileURL) },
        { QStringLiteral("type"), rawValue(resource.type) },
        { QStringLiteral("itemName"), resource.itemName },
        { QStringLiteral("itemPath"), resource.itemPath },
        { QStringLiteral("size"), double(resource.size) },
    };
}

inline std::optional<QString> folderOf(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return std::nullopt;
    return url.toLocalFile();
}

inline std::optional<QString> idOf(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace Qivo::MediaPageValues
