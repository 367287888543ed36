// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the phone benchmarks share: the cables a run paces the virtual phone
// as, and the plain read of a phone file over AFC that the conduit's copies
// are measured against. Header only: a bench that includes it links
// qivo_virtualphone and libimobiledevice itself.

#include "VirtualPhone/Link.h"

#include <libimobiledevice/afc.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <unistd.h>

namespace QivoTest {

struct BenchLink
{
    const char *name; // as the results print it
    const char *key; // as QIVO_BENCH_LINK or a --link argument names it
    VirtualPhone::Link link;
};

// The cables a phone is benchmarked on, the slower first.
inline const std::array<BenchLink, 2> &benchLinks()
{
    static const std::array<BenchLink, 2> links { { { "USB 2", "usb2", VirtualPhone::Link::usb2() },
        { "USB 3", "usb3", VirtualPhone::Link::usb3() } } };
    return links;
}

// The cable `key` names; none for any other name (the phone unpaced).
inline std::optional<BenchLink> benchLink(const QString &key)
{
    for (const BenchLink &link : benchLinks()) {
        if (key == QLatin1String(link.key))
            return link;
    }
    return std::nullopt;
}

inline double seconds(std::chrono::nanoseconds duration)
{
    return double(duration.count()) / 1e9;
}

// The least time the phone's own service of `requests` requests takes when
// they come over `connections` connections: each request is served on one
// of its workers, and no more of them at a time than it has workers or than
// there are connections (it serves one connection's requests in turn).
inline double serviceFloorSeconds(const VirtualPhone::Link &link, double requests, int connections)
{
    const int atOnce = std::max(1, std::min(connections, link.workers));
    return requests * seconds(link.service) / atOnce;
}

// Reads one phone file with requests of the buffer's size, into memory or,
// with a sink, into a local file synced at the end: the bytes read, or -1.
inline qint64 afcReadAll(afc_client_t afc, const QString &path, QByteArray &buffer, QFile *sink = nullptr)
{
    uint64_t handle = 0;
    if (afc_file_open(afc, path.toUtf8().constData(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
        return -1;
    qint64 total = 0;
    for (;;) {
        uint32_t got = 0;
        if (afc_file_read(afc, handle, buffer.data(), uint32_t(buffer.size()), &got) != AFC_E_SUCCESS) {
            total = -1;
            break;
        }
        if (got == 0)
            break;
        if (sink && sink->write(buffer.constData(), got) != qint64(got)) {
            total = -1;
            break;
        }
        total += got;
    }
    afc_file_close(afc, handle);
    if (sink && (!sink->flush() || ::fsync(sink->handle()) != 0))
        return -1;
    return total;
}

} // namespace QivoTest
