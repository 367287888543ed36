// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateScannerStream.h"

#include "Media/Library/MediaScanner.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace Qivo {

// Adapts the scanner's thumbnail stream to plain callbacks: each open creates one shared flag that
// its element, finish and cancel closures test or clear, so the end is reported at most once.
DuplicateThumbnailStream scannerThumbnailStream(MediaScanner &scanner)
{
    // Turns null when the scanner is destroyed, so the closures may outlive it where a captured
    // reference would dangle.
    QPointer<MediaScanner> target(&scanner);
    DuplicateThumbnailStream stream;
    stream.generation = [target] { return target ? target->generation() : QUuid(); };
    stream.open = [target](const QStringList &ids, int limit, const QUuid &generation,
                      DuplicateThumbnailStream::Element element,
                      DuplicateThumbnailStream::Finished finished) -> DuplicateThumbnailStream::Cancel {
        // Cleared by the reader's cancel or by the end: nothing is delivered after either.
        auto open = std::make_shared<bool>(true);
        if (!target) {
            // Queued rather than called here: on the application's thread the caller holds its
            // cancel before finished runs, and cancelling in between suppresses it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [open, finished] {
                    if (std::exchange(*open, false))
                        finished();
                },
                Qt::QueuedConnection);
            return [open] { *open = false; };
        }
        ScannerThumbnailStream::Continuation continuation;
        continuation.yield = [open, element](const ScannerThumbnailStream::Element &answer) {
            if (*open)
                element(answer.id, answer.data);
        };
        continuation.finish = [open, finished] {
            // Cleared before the call, so an element arriving while finished runs is dropped.
            if (std::exchange(*open, false))
                finished();
        };
        const auto token = target->thumbnailStream().start(std::move(continuation), ids, limit, generation);
        // The scanner may be gone when the last reader closes at exit.
        return [open, token, owner = target] {
            *open = false;
            // The flag is already false, so whatever the token delivers during its own cancel is
            // dropped.
            if (owner)
                token->cancel();
        };
    };
    return stream;
}

} // namespace Qivo
