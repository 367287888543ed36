// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>

namespace Qivo {

// How one catalogue download is bounded. `armDeadline` is handed a callable
// that aborts the request (safe from any thread) when the whole request has
// taken too long; the default arms a timer of `wholeRequestMs` on the
// fetching thread. Tests keep the callable and call it themselves.
struct CatalogFetchLimits
{
    qint64 maxBytes = 32ll * 1024 * 1024;
    int transferTimeoutMs = 30 * 1000; // no data for this long ends the request
    int wholeRequestMs = 120 * 1000;
    std::function<void(std::function<void()> expire)> armDeadline;
};

// One GET with a network manager of its own (no cache, no cookies, nothing
// kept afterwards): the body of a 200 reply; none for an invalid URL, a
// transport or TLS error, another status, a time-out or a body over the
// limit, each leaving one warning in "qivo.apps" (the host and the reason,
// never the body). Blocks the calling thread, which runs its own event loop
// meanwhile: call it on a worker.
std::optional<QByteArray> fetchCatalogFile(const QUrl &url, const CatalogFetchLimits &limits = {});

} // namespace Qivo
