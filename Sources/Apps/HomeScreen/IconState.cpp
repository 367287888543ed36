// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/IconState.h"

namespace Qivo::HomeScreenLayout {

namespace {

// Sorts one icon-state dictionary into widget, folder or app by comparing a few string values and
// checking which keys it has. The widget test takes precedence over the folder test, and the
// movable-app test narrows the app-icon test.
bool textIs(plist_t item, const char *key, const char *text)
{
    const auto value = PlistNode::string(item, key);
    return value && *value == QLatin1String(text);
}

} // namespace

bool isWidget(plist_t item)
{
    if (!PlistNode::isDict(item))
        return false;
    // A "custom" icon needs a non-empty "elements" to count as a widget; without one it can still
    // be classed as a folder.
    return textIs(item, Key::elementType, "widget") || textIs(item, Key::iconType, "widget")
        || (textIs(item, Key::iconType, "custom") && PlistNode::isNonEmptyArray(PlistNode::item(item, Key::elements)));
}

bool isFolder(plist_t item)
{
    return PlistNode::isDict(item) && !isWidget(item)
        && (textIs(item, Key::listType, "folder") || textIs(item, Key::iconType, "folder"));
}

bool isAppIcon(plist_t item)
{
    if (!PlistNode::isDict(item) || bundleIdentifier(item).isEmpty())
        return false;
    // An empty "iconLists" does not rule an app out, whereas the keys below do so by being
    // present, whatever their value.
    if (PlistNode::isNonEmptyArray(PlistNode::item(item, Key::iconLists)))
        return false;
    for (const char *key : { Key::elementType, Key::elements, Key::listType, Key::containerBundleIdentifier,
             Key::widgetIdentifier, Key::gridSize }) {
        if (PlistNode::hasKey(item, key))
            return false;
    }
    return true;
}

bool isMovableApp(plist_t item)
{
    if (!isAppIcon(item))
        return false;
    const auto iconType = PlistNode::string(item, Key::iconType);
    const auto displayId = PlistNode::string(item, Key::displayIdentifier);
    // Both keys are optional: only a value that contradicts a plain app, such as a different
    // display identifier, pins the icon.
    return (!iconType || *iconType == QLatin1String("app")) && (!displayId || *displayId == bundleIdentifier(item));
}

QString bundleIdentifier(plist_t item)
{
    return PlistNode::string(item, Key::bundleIdentifier).value_or(QString());
}

QString displayName(plist_t item)
{
    const auto name = PlistNode::string(item, Key::displayName);
    return name && !name->isEmpty() ? *name : bundleIdentifier(item);
}

} // namespace Qivo::HomeScreenLayout
