// SPDX-License-Identifier: GPL-3.0-or-later
// Harnesses over the property-list bridge and the software-version
// catalogue: what a phone and the catalogue host send. Seeds and every input
// that ever crashed one are in corpus/<name>.
#include "FuzzTarget.h"

#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Platform/Plist/PlistCheck.h"

#include <QByteArray>

#include <limits>

using namespace Qivo;

namespace {

struct Tree
{
    plist_t node = nullptr;
    ~Tree() { plist_free(node); }
};

} // namespace

// Bytes as libimobiledevice would parse them, then our checks and readers.
QIVO_FUZZ_TARGET(propertylist)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    qivo_plist_binary_is_sound(data, size);
    // Past the texts' check, as a library would parse them without it, so
    // the tree readers meet every tree libplist makes of texts the gate
    // refuses; never past the bounds, which every parse of the application
    // keeps (libplist would recurse over them without end).
    const bool bounded = qivo_plist_check_bounds(data, size) == QIVO_PLIST_SOUND;
    Tree raw { bounded ? qivo_plist_parse_unchecked(reinterpret_cast<const char *>(data), size) : nullptr };
    if (raw.node) {
        plistText(raw.node);
        plistXml(raw.node);
        if (const auto value = plistToFoundation(raw.node)) {
            Tree back { foundationToPlist(*value) };
            plistXml(back.node);
        }
        // libimobiledevice hands lockdown values and replies back as copies,
        // whose texts end at a U+0000 but keep their length.
        Tree copy { plist_copy(raw.node) };
        plistToFoundation(copy.node);
        plistXml(copy.node);
    }
    Tree checked { parsePropertyList(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))) };
    return 0;
}

QIVO_FUZZ_TARGET(softwarecatalog)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SoftwareUpdateCatalog::parseReleases(bytes);
    SoftwareUpdateCatalog::decodeReleases(bytes);
    return 0;
}
