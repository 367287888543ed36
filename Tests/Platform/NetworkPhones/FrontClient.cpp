// SPDX-License-Identifier: GPL-3.0-or-later
// A phone library client in a process of its own, for the front's tests:
// connects to the lockdown port of the cable phone given, through whatever
// USBMUXD_SOCKET_ADDRESS names, and prints the socket its tunnel ends at and
// lockdown's answer over it.
#include "TunnelProbe.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s UDID\n", argv[0]);
        return 2;
    }
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, argv[1], IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return 1;
    idevice_connection_t connection = nullptr;
    int status = 1;
    if (idevice_connect(device, QivoTest::lockdownPort, &connection) == IDEVICE_E_SUCCESS) {
        int fd = -1;
        idevice_connection_get_fd(connection, &fd);
        std::printf("peer %s\n", QivoTest::peerPath(fd).c_str());
        std::printf("type %s\n", QivoTest::queryType(connection).c_str());
        idevice_disconnect(connection);
        status = 0;
    }
    idevice_free(device);
    return status;
}
