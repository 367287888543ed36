// SPDX-License-Identifier: GPL-3.0-or-later
// What the network and the daemon send the network-phone layer: an
// announcement's instance name and TXT record, and a multiplexer frame's
// plist (a daemon's reply the front reads and extends). Seeds in
// corpus/networkannouncement.
#include "FuzzTarget.h"

#include "Platform/NetworkPhones/MuxWire.h"
#include "Platform/NetworkPhones/ServiceName.h"

#include <QByteArray>
#include <QList>
#include <QString>

using namespace Qivo::NetworkPhones;

QIVO_FUZZ_TARGET(networkannouncement)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    macFromInstanceName(QString::fromUtf8(bytes));
    isWellFormedTxt(bytes.split('\n'));
    MuxWire::Frame frame;
    frame.body = bytes;
    if (MuxWire::Plist dictionary = MuxWire::parseDictionary(frame)) {
        MuxWire::stringItem(dictionary.get(), "MessageType");
        MuxWire::integerItem(dictionary.get(), "Number");
        if (plist_t devices = plist_dict_get_item(dictionary.get(), "DeviceList");
            devices && plist_get_node_type(devices) == PLIST_ARRAY)
            plist_array_append_item(devices, plist_new_dict());
        MuxWire::plistFrame(0, dictionary.get());
    }
    return 0;
}
