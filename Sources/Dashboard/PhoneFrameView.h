// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Dashboard/PhoneFrame.h"

#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

// Tells QML (and its tools) the properties of the phone record the views
// read from the dashboard model and hand to the drawn phone.
struct DeviceInfoForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::DeviceInfo)
    QML_ANONYMOUS
};

// The drawn phone as a view item. It fits the phone into its own size; the
// clocks of the drawn screens move on every 30 s. A battery change repaints
// only the battery's layer, over the rest kept from the last paint.
class PhoneFrameView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::DeviceInfo info READ info WRITE setInfo NOTIFY inputsChanged)
    // A BatteryInfo, or undefined to hide the battery glyph.
    Q_PROPERTY(QVariant battery READ battery WRITE setBattery NOTIFY inputsChanged)
    // A QImage; a variant because QML declares no image type.
    Q_PROPERTY(QVariant screenshot READ screenshotValue WRITE setScreenshotValue NOTIFY inputsChanged)
    // A HomeScreen, or undefined.
    Q_PROPERTY(QVariant homeScreen READ homeScreen WRITE setHomeScreen NOTIFY inputsChanged)
    Q_PROPERTY(bool drawsCrease READ drawsCrease WRITE setDrawsCrease NOTIFY inputsChanged)

public:
    explicit PhoneFrameView(QQuickItem *parent = nullptr);

    // The clock's time source; tests pin it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    DeviceInfo info() const { return m_inputs.info; }
    void setInfo(const DeviceInfo &info);
    QVariant battery() const;
    void setBattery(const QVariant &battery);
    QImage screenshot() const { return m_inputs.screenshot; }
    void setScreenshot(const QImage &image);
    QVariant screenshotValue() const { return screenshot(); }
    void setScreenshotValue(const QVariant &image) { setScreenshot(image.value<QImage>()); }
    QVariant homeScreen() const;
    void setHomeScreen(const QVariant &homeScreen);
    bool drawsCrease() const { return m_inputs.drawsCrease; }
    void setDrawsCrease(bool draws);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void inputsChanged();

private:
    void changed();

    PhoneFrameInputs m_inputs;
    PhoneFrameCache m_cache;
    QTimer m_clock;
};

} // namespace Qivo
