// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace Qivo {

// The scanner's thumbnail stream as the duplicate scan uses it: thumbnails of
// the given ids with up to `limit` requests open, each id answered once with
// its bytes or none (a miss), in the order the answers arrive, then the end.
// The stream ends early when the scanner's generation moves on from the one
// given, and when the reader cancels it. Answers and the end arrive on the
// main thread, never before open() returns.
struct DuplicateThumbnailStream
{
    using Element = std::function<void(const QString &id, const std::optional<QByteArray> &bytes)>;
    using Finished = std::function<void()>;
    // Stops the stream: no answer and no end arrive after it.
    using Cancel = std::function<void()>;

    std::function<QUuid()> generation;
    std::function<Cancel(const QStringList &ids, int limit, const QUuid &generation, Element, Finished)> open;
};

} // namespace Qivo
