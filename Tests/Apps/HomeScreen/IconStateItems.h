// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small icon states written as Qt values, for tables of cases.
#include "Apps/HomeScreen/IconState.h"
#include "DeviceServices/PropertyListBridge.h"

#include <QVariant>

namespace QivoTest {

// Turns short Qt literals into icon states, so that a test can write a whole home screen in a line
// or two. The item builders return plain maps, state wraps lists of them, and tree converts the
// result to the plist that an IconState holds; value goes the other way for comparisons.
inline QVariantMap app(const QString &id, const QString &name = {})
{
    QVariantMap map { { QStringLiteral("bundleIdentifier"), id }, { QStringLiteral("displayIdentifier"), id } };
    // An empty name leaves the key out altogether.
    if (!name.isEmpty())
        map.insert(QStringLiteral("displayName"), name);
    return map;
}

// A folder of these folder pages.
inline QVariantMap folder(const QString &name, const QList<QVariantList> &pages)
{
    QVariantList lists;
    // The QVariant wrapper keeps the page as one entry; appending a bare QVariantList would add
    // its items one by one.
    for (const QVariantList &page : pages)
        lists.append(QVariant(page));
    return { { QStringLiteral("displayName"), name }, { QStringLiteral("listType"), QStringLiteral("folder") },
        { QStringLiteral("iconLists"), lists } };
}

inline QVariantMap widget(const QString &id = QStringLiteral("com.example.widget"))
{
    return { { QStringLiteral("elementType"), QStringLiteral("widget") },
        { QStringLiteral("gridSize"), QStringLiteral("small") }, { QStringLiteral("widgetIdentifier"), id } };
}

inline QVariantMap webClip(const QString &id)
{
    return { { QStringLiteral("displayIdentifier"), id }, { QStringLiteral("displayName"), id } };
}

inline Qivo::IconState tree(const QVariant &value)
{
    return Qivo::IconState::adopt(Qivo::foundationToPlist(value));
}

// An icon state from its dock and pages.
inline Qivo::IconState state(const QList<QVariantList> &elements)
{
    QVariantList list;
    // Wrapped for the same reason as the pages of a folder.
    for (const QVariantList &element : elements)
        list.append(QVariant(element));
    return tree(list);
}

inline QVariant value(const Qivo::IconState &tree)
{
    // A tree that cannot be converted gives an invalid QVariant.
    return Qivo::plistToFoundation(tree.get()).value_or(QVariant());
}

} // namespace QivoTest
