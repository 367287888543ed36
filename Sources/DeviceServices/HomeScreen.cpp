// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/HomeScreen.h"

#include <QVariantMap>

namespace Qivo::HomeScreenLayout {

namespace {

// Tells app icons and folders apart among raw icon-state entries, going only by each value's
// stored type and the dictionary's keys. A missing key reads as an invalid QVariant, so it fails
// these type checks like a value of the wrong type. An entry may match neither test, as a widget
// does.
bool isText(const QVariant &value, const char *text)
{
    return value.typeId() == QMetaType::QString && value.toString() == QLatin1String(text);
}

bool isNonEmptyList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList && !value.toList().isEmpty();
}

} // namespace

bool isAppIcon(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = entry.toMap();
    const QVariant bundleId = map.value(QStringLiteral("bundleIdentifier"));
    if (bundleId.typeId() != QMetaType::QString || bundleId.toString().isEmpty())
        return false;
    if (isNonEmptyList(map.value(QStringLiteral("iconLists"))))
        return false;
    // The key's presence is enough to rule the entry out, even when its value is empty.
    for (const char *key :
        { "elementType", "elements", "listType", "containerBundleIdentifier", "widgetIdentifier", "gridSize" }) {
        if (map.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

bool isFolder(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = entry.toMap();
    const QVariant elementType = map.value(QStringLiteral("elementType"));
    const QVariant iconType = map.value(QStringLiteral("iconType"));
    // A "custom" icon counts as a widget only with a non-empty "elements" list, and being a widget
    // outweighs a "listType" of "folder".
    const bool widget = isText(elementType, "widget") || isText(iconType, "widget")
        || (isText(iconType, "custom") && isNonEmptyList(map.value(QStringLiteral("elements"))));
    return !widget && (isText(map.value(QStringLiteral("listType")), "folder") || isText(iconType, "folder"));
}

} // namespace Qivo::HomeScreenLayout
