// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a client can tell of a tunnel to a phone's lockdown port: the socket
// its connection ends at, and the lockdown's answer over it. Shared by the
// tests and the client they run in a process of its own; no Qt.

#include <libimobiledevice/libimobiledevice.h>
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace QivoTest {

inline constexpr unsigned short lockdownPort = 62078;

// The path of the UNIX socket the descriptor is connected to; empty for
// anything else.
inline std::string peerPath(int fd)
{
    sockaddr_un address {};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sun_family != AF_UNIX
        || length <= offsetof(sockaddr_un, sun_path))
        return {};
    return std::string(address.sun_path);
}

inline bool receiveExactly(idevice_connection_t connection, char *data, uint32_t size)
{
    while (size > 0) {
        uint32_t got = 0;
        // A bound for a broken run, not a wait: the phone answers at once.
        if (idevice_connection_receive_timeout(connection, data, size, &got, 30000) != IDEVICE_E_SUCCESS || got == 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

// Lockdown's "Type" for a QueryType sent over the connection (framed as
// lockdown frames its plists: a big-endian length before the XML); empty
// when nothing sensible came back.
inline std::string queryType(idevice_connection_t connection)
{
    plist_t request = plist_new_dict();
    plist_dict_set_item(request, "Label", plist_new_string("qivo-test"));
    plist_dict_set_item(request, "Request", plist_new_string("QueryType"));
    char *xml = nullptr;
    uint32_t xmlSize = 0;
    plist_to_xml(request, &xml, &xmlSize);
    plist_free(request);
    const uint32_t length = htonl(xmlSize);
    uint32_t sent = 0;
    const bool asked
        = idevice_connection_send(connection, reinterpret_cast<const char *>(&length), 4, &sent) == IDEVICE_E_SUCCESS
        && sent == 4 && idevice_connection_send(connection, xml, xmlSize, &sent) == IDEVICE_E_SUCCESS
        && sent == xmlSize;
    std::free(xml);
    uint32_t replyLength = 0;
    if (!asked || !receiveExactly(connection, reinterpret_cast<char *>(&replyLength), 4))
        return {};
    std::string reply(ntohl(replyLength), '\0');
    if (reply.empty() || reply.size() > 65536 || !receiveExactly(connection, reply.data(), uint32_t(reply.size())))
        return {};
    plist_t answer = nullptr;
    plist_from_xml(reply.data(), uint32_t(reply.size()), &answer);
    std::string type;
    if (plist_t item = answer ? plist_dict_get_item(answer, "Type") : nullptr) {
        char *value = nullptr;
        plist_get_string_val(item, &value);
        if (value)
            type = value;
        std::free(value);
    }
    if (answer)
        plist_free(answer);
    return type;
}

} // namespace QivoTest
