// The harnesses: each feeds the bytes to one parser of what a phone, a backup
// or the network sends, and walks what comes out the way the application
// would. Seeds and every input that ever crashed one are in corpus/<name>.
#include "FuzzTarget.h"

#include "Apps/HomeScreen/IconState.h"
#include "Apps/Model/AppCatalog.h"
#include "Backup/Archive/ArchivedFile.h"
#include "Backup/Archive/BackupKeybag.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"
#include "DeviceServices/PlistCheck.h"
#include "DeviceServices/PropertyListBridge.h"
#include "DeviceServices/SoftwareUpdateCatalog.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Platform/Imaging/ImageSource.h"

#include <QByteArray>

#include <limits>

using namespace Qivo;

namespace {

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

struct Tree
{
    plist_t node = nullptr;
    ~Tree() { plist_free(node); }
};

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

// Bytes as libimobiledevice would parse them, then our checks and readers.
QIVO_FUZZ_TARGET(propertylist)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    qivo_plist_binary_is_sound(data, size);
    Tree raw;
    plist_from_memory(reinterpret_cast<const char *>(data), uint32_t(size), &raw.node);
    if (raw.node) {
        plistText(raw.node);
        plistXml(raw.node);
        if (const auto value = plistToFoundation(raw.node)) {
            Tree back { foundationToPlist(*value) };
            plistXml(back.node);
        }
    }
    Tree checked { parsePropertyList(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))) };
    return 0;
}

QIVO_FUZZ_TARGET(filerecord)
{
    decodeFileMetadata(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

QIVO_FUZZ_TARGET(keybag)
{
    BackupKeybag::parse(bytesOf(data, size));
    return 0;
}

QIVO_FUZZ_TARGET(notebody)
{
    BackupContents::noteBodyText(bytesOf(data, size));
    return 0;
}

QIVO_FUZZ_TARGET(messagebody)
{
    BackupContents::messageBodyText(bytesOf(data, size));
    return 0;
}

QIVO_FUZZ_TARGET(iconstate)
{
    const IconState state = IconState::parse(bytesOf(data, size));
    if (!PlistNode::isArray(state.get()) || PlistNode::deeperThan(state.get(), maxIconStateDepth))
        return 0;
    walkIconState(state.get(), 0);
    PlistNode::toXml(state.get());
    return 0;
}

QIVO_FUZZ_TARGET(appcatalog)
{
    const QByteArray bytes = bytesOf(data, size);
    AppCatalog::parseCatalog(bytes);
    AppCatalog::decodeManifest(bytes);
    AppCatalog::applyDelta(bytes, QByteArrayLiteral("{}"));
    return 0;
}

QIVO_FUZZ_TARGET(softwarecatalog)
{
    const QByteArray bytes = bytesOf(data, size);
    SoftwareUpdateCatalog::parseReleases(bytes);
    SoftwareUpdateCatalog::decodeReleases(bytes);
    return 0;
}

// JPEG, PNG and HEIF pictures, at full size and as a thumbnail.
QIVO_FUZZ_TARGET(image)
{
    const Imaging::ImageSource source = Imaging::ImageSource::fromBytes(bytesOf(data, size));
    Imaging::decodeImage(source, { 64, true });
    Imaging::decodeImage(source, { 0, false });
    return 0;
}
