// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test helpers over the libimobiledevice client: RAII holders so every test
// frees its handles in reverse order on every path, and the phone fixture.
#include <libimobiledevice/afc.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/service.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include "PhoneTest.h"
#include "PrintTo.h"

namespace QivoTest {

// The notifications a client's observer was handed, in arrival order; the
// library calls the callback on its own thread.
struct NotificationInbox
{
    std::mutex mutex;
    std::condition_variable arrived;
    QStringList names;

    np_error_t listen(np_client_t client)
    {
        return np_set_notify_callback(
            client,
            [](const char *name, void *data) {
                auto *box = static_cast<NotificationInbox *>(data);
                std::lock_guard lock(box->mutex);
                box->names.append(QString::fromUtf8(name));
                box->arrived.notify_all();
            },
            this);
    }
    // Blocks until at least `count` notifications arrived; what arrived so far.
    QStringList waitFor(qsizetype count = 1)
    {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return names.size() >= count; });
        return names;
    }
};

struct DeviceFree
{
    void operator()(idevice_t d) const { idevice_free(d); }
};
struct LockdownFree
{
    void operator()(lockdownd_client_t c) const { lockdownd_client_free(c); }
};
using Device = std::unique_ptr<std::remove_pointer_t<idevice_t>, DeviceFree>;
using Lockdown = std::unique_ptr<std::remove_pointer_t<lockdownd_client_t>, LockdownFree>;

inline Device openDevice(const QString &udid)
{
    idevice_t device = nullptr;
    const auto options = idevice_options(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK);
    if (idevice_new_with_options(&device, udid.toUtf8().constData(), options) != IDEVICE_E_SUCCESS)
        return nullptr;
    return Device(device);
}

struct Handshake
{
    lockdownd_error_t result = LOCKDOWN_E_UNKNOWN_ERROR;
    Lockdown client;
};

inline Handshake handshake(idevice_t device, const char *label = "qivo")
{
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t result = lockdownd_client_new_with_handshake(device, &client, label);
    return { result, Lockdown(client) };
}

struct AfcFree
{
    void operator()(afc_client_t c) const { afc_client_free(c); }
};
struct HouseArrestFree
{
    void operator()(house_arrest_client_t c) const { house_arrest_client_free(c); }
};
using Afc = std::unique_ptr<std::remove_pointer_t<afc_client_t>, AfcFree>;
using HouseArrest = std::unique_ptr<std::remove_pointer_t<house_arrest_client_t>, HouseArrestFree>;

// Names in a directory listing, without "." and "..".
inline QStringList afcList(afc_client_t afc, const char *path, afc_error_t *error = nullptr)
{
    char **list = nullptr;
    const afc_error_t result = afc_read_directory(afc, path, &list);
    if (error)
        *error = result;
    QStringList names;
    for (char **at = list; at && *at; ++at) {
        if (qstrcmp(*at, ".") != 0 && qstrcmp(*at, "..") != 0)
            names.append(QString::fromUtf8(*at));
    }
    afc_dictionary_free(list);
    return names;
}

// The key/value pairs of a file-info or device-info reply.
inline QMap<QString, QString> afcPairs(char **info)
{
    QMap<QString, QString> map;
    for (char **at = info; at && at[0] && at[1]; at += 2)
        map.insert(QString::fromUtf8(at[0]), QString::fromUtf8(at[1]));
    afc_dictionary_free(info);
    return map;
}

inline QMap<QString, QString> afcInfo(afc_client_t afc, const char *path, afc_error_t *error = nullptr)
{
    char **info = nullptr;
    const afc_error_t result = afc_get_file_info(afc, path, &info);
    if (error)
        *error = result;
    return afcPairs(info);
}

struct DescriptorFree
{
    void operator()(lockdownd_service_descriptor_t d) const { lockdownd_service_descriptor_free(d); }
};
using Descriptor = std::unique_ptr<std::remove_pointer_t<lockdownd_service_descriptor_t>, DescriptorFree>;

// Starts a service through a fresh lockdown session, as the application's
// services do; the session is closed once the service runs.
inline Descriptor startService(idevice_t device, const char *service)
{
    Handshake session = handshake(device);
    if (!session.client)
        return nullptr;
    lockdownd_service_descriptor_t descriptor = nullptr;
    lockdownd_start_service(session.client.get(), service, &descriptor);
    return Descriptor(descriptor);
}

// A paired phone on the cable and an open device handle for it.
class DeviceTest : public QivoTest::PhoneTest
{
public:
    void SetUp() override
    {
        QivoTest::PhoneTest::SetUp();
        device = openDevice(phone().udid());
        ASSERT_TRUE(device);
    }

    Device device;
};

} // namespace QivoTest
