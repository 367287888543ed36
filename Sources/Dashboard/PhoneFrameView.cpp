// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/PhoneFrameView.h"

#include "Platform/Properties/SetIfChanged.h"

#include <QPainter>

namespace Qivo {

// Holds the inputs of the drawn phone for QML and asks for a repaint when they change. A setter
// stores a value that differs, announces it through inputsChanged and requests an update; paint()
// copies the inputs, stamps the copy with the time source's current time and hands it to the
// cache. The timer requests a repaint without any input change, so the drawn clock can move on.
PhoneFrameView::PhoneFrameView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    m_clock.setInterval(30 * 1000);
    connect(&m_clock, &QTimer::timeout, this, [this] { update(); });
    m_clock.start();
}

void PhoneFrameView::changed()
{
    Q_EMIT inputsChanged();
    update();
}

void PhoneFrameView::setInfo(const DeviceInfo &info)
{
    if (m_inputs.info == info)
        return;
    m_inputs.info = info;
    changed();
}

QVariant PhoneFrameView::battery() const
{
    return m_inputs.battery ? QVariant::fromValue(*m_inputs.battery) : QVariant();
}

void PhoneFrameView::setBattery(const QVariant &battery)
{
    std::optional<BatteryInfo> value;
    // Both tests must pass: a variant that could merely be converted to a BatteryInfo leaves the
    // value empty, which hides the glyph.
    if (battery.canConvert<BatteryInfo>() && battery.metaType() == QMetaType::fromType<BatteryInfo>())
        value = battery.value<BatteryInfo>();
    if (!setIfChanged(this, m_inputs.battery, value, &PhoneFrameView::inputsChanged))
        return;
    // Nothing else on the item changes: the scene graph keeps the rest of
    // its picture and clips the paint to this part.
    const QRectF part = batteryLayerRect(m_inputs, size());
    // An empty part means a screenshot hides the battery, so no repaint is needed. Aligning rounds
    // outwards, which keeps partly covered edge pixels in the update.
    if (!part.isEmpty())
        update(part.toAlignedRect());
}

void PhoneFrameView::setScreenshot(const QImage &image)
{
    // Compares cache keys, not pixels: cheap, but an equal picture held in separate image data
    // counts as new.
    if (m_inputs.screenshot.cacheKey() == image.cacheKey())
        return;
    m_inputs.screenshot = image;
    changed();
}

QVariant PhoneFrameView::homeScreen() const
{
    return m_inputs.homeScreen ? QVariant::fromValue(*m_inputs.homeScreen) : QVariant();
}

void PhoneFrameView::setHomeScreen(const QVariant &homeScreen)
{
    std::optional<HomeScreen> value;
    if (homeScreen.metaType() == QMetaType::fromType<HomeScreen>())
        value = homeScreen.value<HomeScreen>();
    if (m_inputs.homeScreen == value)
        return;
    m_inputs.homeScreen = value;
    changed();
}

void PhoneFrameView::setDrawsCrease(bool draws)
{
    if (m_inputs.drawsCrease == draws)
        return;
    m_inputs.drawsCrease = draws;
    changed();
}

void PhoneFrameView::paint(QPainter *painter)
{
    PhoneFrameInputs inputs = m_inputs;
    inputs.now = now();
    m_cache.paint(*painter, size(), inputs);
}

} // namespace Qivo

#include "moc_PhoneFrameView.cpp"
