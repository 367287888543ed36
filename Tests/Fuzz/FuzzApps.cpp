// SPDX-License-Identifier: GPL-3.0-or-later
// Harnesses over the home screen's icon state and the app catalogue. Seeds
// and every input that ever crashed one are in corpus/<name>.
#include "FuzzTarget.h"

#include "Apps/HomeScreen/IconState.h"
#include "Apps/Model/CatalogDocument.h"

#include <QByteArray>

using namespace Qivo;

namespace {

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Every element of an icon state, classified and named as the planners do.
void walkIconState(plist_t node, int depth)
{
    if (depth > maxIconStateDepth)
        return;
    for (plist_t element : PlistNode::elements(node)) {
        HomeScreenLayout::isWidget(element);
        HomeScreenLayout::isFolder(element);
        HomeScreenLayout::isMovableApp(element);
        HomeScreenLayout::displayName(element);
        walkIconState(element, depth + 1);
        walkIconState(PlistNode::item(element, HomeScreenLayout::Key::iconLists), depth + 1);
    }
}

} // namespace

QIVO_FUZZ_TARGET(iconstate)
{
    const IconState state = IconState::parse(bytesOf(data, size));
    if (!PlistNode::isArray(state.get()) || PlistNode::holdsMoreThan(state.get(), maxIconStateValues)
        || PlistNode::deeperThan(state.get(), maxIconStateDepth))
        return 0;
    walkIconState(state.get(), 0);
    PlistNode::toXml(state.get());
    return 0;
}

QIVO_FUZZ_TARGET(appcatalog)
{
    const QByteArray bytes = bytesOf(data, size);
    CatalogDocument::parseCatalog(bytes);
    CatalogDocument::decodeManifest(bytes);
    CatalogDocument::applyDelta(bytes, QByteArrayLiteral("{}"));
    return 0;
}
