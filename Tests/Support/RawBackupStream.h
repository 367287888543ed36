// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The backup service's raw stream received as the backup engine receives it,
// for the benches that measure the socket path beside the engine: lockdown
// with the escrow bag, the version exchange, a request for a stream, one
// buffer of the engine's size, the bytes dropped.

#include <QByteArray>
#include <QtGlobal>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace QivoTest {

// The phone streams its payload in blocks of 32 KiB, each behind a 5-byte
// header, then ends with one device-link message.
inline qint64 receiveRawBackupStream(const QByteArray &udid, qint64 payload)
{
    constexpr qint64 blockPayload = 32 * 1024;
    constexpr qint64 blockHeader = 5;
    idevice_t device = nullptr;
    if (idevice_new(&device, udid.constData()) != IDEVICE_E_SUCCESS)
        return -1;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    mobilebackup2_client_t client = nullptr;
    qint64 received = -1;
    if (lockdownd_client_new_with_handshake(device, &lockdown, "qivo-bench") == LOCKDOWN_E_SUCCESS
        && lockdownd_start_service_with_escrow_bag(lockdown, "com.apple.mobilebackup2", &service) == LOCKDOWN_E_SUCCESS
        && mobilebackup2_client_new(device, service, &client) == MOBILEBACKUP2_E_SUCCESS) {
        double versions[] = { 2.0, 2.1 };
        double remote = 0;
        if (mobilebackup2_version_exchange(client, versions, 2, &remote) == MOBILEBACKUP2_E_SUCCESS
            && mobilebackup2_send_request(client, "Backup", udid.constData(), udid.constData(), nullptr)
                == MOBILEBACKUP2_E_SUCCESS) {
            const qint64 blocks = (payload + blockPayload - 1) / blockPayload;
            const qint64 expected = payload + blocks * blockHeader;
            std::vector<char> buffer(256 * 1024);
            received = 0;
            while (received < expected) {
                uint32_t got = 0;
                const uint32_t wanted = uint32_t(std::min<qint64>(qint64(buffer.size()), expected - received));
                if (mobilebackup2_receive_raw(client, buffer.data(), wanted, &got) != MOBILEBACKUP2_E_SUCCESS
                    || got == 0)
                    break;
                received += got;
            }
            plist_t message = nullptr;
            char *name = nullptr;
            mobilebackup2_receive_message(client, &message, &name);
            if (message)
                plist_free(message);
            free(name);
            if (received != expected)
                received = -1;
        }
    }
    if (client)
        mobilebackup2_client_free(client);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
    idevice_free(device);
    return received;
}

} // namespace QivoTest
