// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo::DesignSystem {

// Whether more content lies below the visible part of a scroll view. Fed
// with the distance between the visible bottom and the content's bottom on
// every scroll, resize and content change; a distance of 1 pt or less is no
// content below. Reports come in a later main-thread step, and an unchanged
// answer is never reported twice.
class ScrollBottomReporter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool below READ below NOTIFY belowChanged)

public:
    using QObject::QObject;

    bool below() const { return m_last.value_or(false); }
    bool hasReported() const { return m_last.has_value(); }
    // No scroll view around the content: reports false once.
    Q_INVOKABLE void measureWithoutScrollView() { measure(0); }
    Q_INVOKABLE void measure(qreal distanceBelow);

Q_SIGNALS:
    void belowChanged();

private:
    void report(bool answer);

    std::optional<bool> m_last;
};

} // namespace Qivo::DesignSystem
