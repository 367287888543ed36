// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/AdoptedCamera.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/ScannerCatalog.h"
#include "Platform/Time/Clock.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

class ScannerBridge;

// The duplicate scan's thumbnails: a stream fed by a few phone requests at
// a time. Nothing of it is stored: not in the items, the memory or the
// disk. Main thread only.
class ScannerThumbnailStream : public QObject
{
    Q_OBJECT

public:
    struct Element
    {
        QString id;
        std::optional<QByteArray> data; // none when no thumbnail could be had
    };
    // The stream's writing end: `yield` for each element as its fetch ends
    // (not in list order), then `finish` once. Both on the main thread.
    struct Continuation
    {
        std::function<void(const Element &)> yield;
        std::function<void()> finish;
    };
    static constexpr qint64 streamRequestTimeoutMs = 20000;
    static constexpr qint64 restrictedRetryMs = 500;

    ScannerThumbnailStream(Clock &clock, const AdoptedCamera &adopted, const ScannerCatalog &catalog,
        std::weak_ptr<ScannerBridge> bridge, QObject *parent = nullptr);

    // Fetches the ids' thumbnails, at most `concurrency` at a time (at least
    // one), starting them in list order, while `generation` stays current;
    // while the phone is locked or untrusted each fetch waits and asks
    // again. Returns at once. The reader cancels the returned token when it
    // stops reading: no further requests are sent, and the stream finishes
    // once the requests under way have ended (each at its answer or its 20 s).
    std::shared_ptr<Cancellation> start(
        Continuation continuation, const QStringList &ids, int concurrency, const QUuid &generation);
    // One id's thumbnail data, or none; `done` runs once on the main thread.
    void fetch(const QString &id, const QUuid &generation, std::shared_ptr<Cancellation> cancellation,
        std::function<void(const std::optional<QByteArray> &)> done);
    // The phone's own thumbnail of the file, or none on error or when
    // `timeoutMs` passes first (a later answer is dropped).
    void requestData(const Camera::CameraFilePtr &file, qint64 timeoutMs,
        std::function<void(const std::optional<QByteArray> &)> done);

    QUuid generation() const { return m_adopted.generation; }

private:
    Clock &m_clock;
    const AdoptedCamera &m_adopted;
    const ScannerCatalog &m_catalog;
    std::weak_ptr<ScannerBridge> m_bridge;
};

} // namespace Qivo
