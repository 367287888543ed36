// SPDX-License-Identifier: GPL-3.0-or-later
// Four large CJK font collections sent to the virtual phone as one font
// profile: the time to build and send it against the limit of the same
// socket path (the same request, already encoded, written straight to the
// service's connection), and the peak memory of building it against the
// fonts' bytes (goal: at most 3.5). One run; prints its ratios.
#include "Tools/FontProfile.h"
#include "Tools/ProfileManager.h"
#include "VirtualPhone/Harness.h"
#include "VirtualPhone/Plist.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/resource.h>

#include <cstdio>

using namespace Qivo;

namespace {

const QStringList fonts { QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
    QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"),
    QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"),
    QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc") };

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

qint64 peakBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// The request as the client frames it, written and answered on a fresh
// connection of the service: the socket path alone.
double rawSend(const QString &udid, const QByteArray &frame)
{
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    idevice_connection_t connection = nullptr;
    double seconds = -1;
    if (idevice_new(&device, udid.toUtf8().constData()) == IDEVICE_E_SUCCESS
        && lockdownd_client_new_with_handshake(device, &lockdown, "qivo") == LOCKDOWN_E_SUCCESS
        && lockdownd_start_service(lockdown, "com.apple.mobile.MCInstall", &service) == LOCKDOWN_E_SUCCESS
        && idevice_connect(device, service->port, &connection) == IDEVICE_E_SUCCESS) {
        QElapsedTimer timer;
        timer.start();
        qint64 sent = 0;
        while (sent < frame.size()) {
            uint32_t wrote = 0;
            if (idevice_connection_send(connection, frame.constData() + sent, uint32_t(frame.size() - sent), &wrote)
                    != IDEVICE_E_SUCCESS
                || wrote == 0)
                break;
            sent += wrote;
        }
        char header[4];
        uint32_t got = 0;
        if (sent == frame.size()
            && idevice_connection_receive_timeout(connection, header, 4, &got, 30000) == IDEVICE_E_SUCCESS)
            seconds = timer.nsecsElapsed() / 1e9;
    }
    if (connection)
        idevice_disconnect(connection);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
    if (device)
        idevice_free(device);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 fontBytes = 0;
    for (const QString &path : fonts) {
        if (!QFileInfo::exists(path)) {
            std::printf("fonts-noto-cjk is not installed: nothing measured\n");
            return 0;
        }
        fontBytes += QFileInfo(path).size();
    }
    VirtualPhone::Harness harness;
    if (!harness.isReady())
        return 1;
    const QString udid = harness.phone().udid();

    const qint64 baseline = residentBytes();
    QElapsedTimer timer;
    timer.start();
    FontProfile::Built built = FontProfile::makeFontProfile(fonts);
    const double buildSeconds = timer.nsecsElapsed() / 1e9;
    const qint64 buildPeak = peakBytes();
    if (!std::holds_alternative<QByteArray>(built)) {
        std::printf("the profile was not built\n");
        return 1;
    }
    const QByteArray profile = std::get<QByteArray>(std::move(built));
    timer.restart();
    const DeviceResult<ProfileManager::InstallResult> result = ProfileManager::installProfile(udid, profile);
    const double sendSeconds = timer.nsecsElapsed() / 1e9;
    const qint64 peak = peakBytes();
    if (!result || result->kind != ProfileManager::InstallResult::Kind::WaitingOnPhone) {
        std::printf("the phone did not take the profile\n");
        return 1;
    }

    const QByteArray body = VirtualPhone::Plist::fromVariant(
        QVariantMap { { QStringLiteral("RequestType"), QStringLiteral("InstallProfile") },
            { QStringLiteral("Payload"),
                profile } }).toXml();
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(quint32(body.size()), frame.data());
    frame += body;
    const double rawSeconds = rawSend(udid, frame);

    std::printf("fonts: %.1f MB in 4 files, profile %.1f MB\n", fontBytes / 1e6, profile.size() / 1e6);
    std::printf("build %.0f ms, send %.0f ms, raw socket send of the same request %.0f ms\n", buildSeconds * 1000,
        sendSeconds * 1000, rawSeconds * 1000);
    std::printf("build and send over raw send: %.2f\n", (buildSeconds + sendSeconds) / rawSeconds);
    // The phone runs in this process, so the send's peak also holds what
    // the phone received and parsed; the build's is the client's alone.
    std::printf("peak memory of the build over font bytes: %.2f (goal <= 3.5)\n",
        double(buildPeak - baseline) / double(fontBytes));
    std::printf("peak memory with the send, the in-process phone included, over font bytes: %.2f\n",
        double(peak - baseline) / double(fontBytes));
    return 0;
}
