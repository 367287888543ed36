// SPDX-License-Identifier: GPL-3.0-or-later
// Harnesses over what a backup holds: file records, the keybag, note and
// message bodies. Seeds and every input that ever crashed one are in
// corpus/<name>.
#include "FuzzTarget.h"

#include "Backup/Archive/ArchivedFile.h"
#include "Backup/Archive/BackupKeybag.h"
#include "Backup/Archive/MessagesReader.h"
#include "Backup/Archive/NotesReader.h"

#include <QByteArray>

using namespace Qivo;

namespace {

QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace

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
