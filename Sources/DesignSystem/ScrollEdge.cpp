// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/ScrollEdge.h"

#include <QMetaObject>

namespace Qivo::DesignSystem {

// Decides at once whether content lies below, but queues the report, so belowChanged is emitted
// from a later event-loop pass and not inside the caller's measurement.
void ScrollBottomReporter::measure(qreal distanceBelow)
{
    const bool answer = distanceBelow > 1.0;
    QMetaObject::invokeMethod(
        this, [this, answer] { report(answer); }, Qt::QueuedConnection);
}

void ScrollBottomReporter::report(bool answer)
{
    // m_last starts empty, so the first answer is emitted even when it is false.
    if (m_last == answer)
        return;
    m_last = answer;
    Q_EMIT belowChanged();
}

} // namespace Qivo::DesignSystem

#include "moc_ScrollEdge.cpp"
