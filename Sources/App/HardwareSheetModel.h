// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Device/DeviceState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace Qivo {

class HardwareCheckModel;

// What the hardware check sheet shows of the hardware check model: the
// reading or failure text, or the report's sections with the capacity trend.
// Every opening inspects the phone afresh, and so does a phone plugged in
// again while the sheet is open. Made once by the state's wiring; main
// thread only.
class HardwareSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application state")
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(Content content READ content NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QVariantList trendPoints READ trendPoints NOTIFY changed)
    Q_PROPERTY(QString trendFirstDate READ trendFirstDate NOTIFY changed)
    Q_PROPERTY(QString trendFirstPercent READ trendFirstPercent NOTIFY changed)
    Q_PROPERTY(QString trendLastDate READ trendLastDate NOTIFY changed)
    Q_PROPERTY(QString trendLastPercent READ trendLastPercent NOTIFY changed)

public:
    enum class Content { Reading, Failed, Nothing, Report };
    Q_ENUM(Content)
    // The kinds and tones of the rows, as the view tells them apart.
    enum class RowKind { Detail, Status, Part, Trend, Text };
    Q_ENUM(RowKind)
    enum class Tone { Positive, Destructive, Caution, Tertiary };
    Q_ENUM(Tone)

    // What the sheet reads; filled by whoever makes it (the application's
    // wiring, or a test).
    struct Environment
    {
        // None: the sheet shows nothing and inspects nothing.
        QPointer<HardwareCheckModel> hardware;
        std::function<DeviceState()> deviceState;
        // A new value: another connection of a phone, a replug too.
        std::function<QUuid()> connectionID;
    };

    explicit HardwareSheetModel(Environment environment = {}, QObject *parent = nullptr);

    const Environment &environment() const { return m_environment; }

    QString subtitle() const;
    Content content() const;
    QString message() const;
    // One map per section: title and rows (kind, label, value, tone, badge, badgeTone).
    QVariantList sections() const;
    // The trend's points in the unit square, 0 at the bottom.
    QVariantList trendPoints() const;
    QString trendFirstDate() const;
    QString trendFirstPercent() const;
    QString trendLastDate() const;
    QString trendLastPercent() const;

    // The trend's points scaled to a chart of this size, y downwards.
    Q_INVOKABLE QVariantList trendPath(qreal width, qreal height) const;
    // Called when the sheet shows: inspects the phone of this connection.
    Q_INVOKABLE void inspect();
    // Called when the sheet goes: nothing is inspected until it shows again.
    Q_INVOKABLE void dismiss();
    // The phone's state changed: a new connection under the open sheet is
    // inspected again.
    void phoneChanged();

Q_SIGNALS:
    void changed();

private:
    void refresh();

    Environment m_environment;
    ConnectedDevice m_device;
    QUuid m_inspected; // the connection the last inspection was for
    QVariantList m_sections;
    QVariantList m_trendPoints;
    QString m_trendFirstDate, m_trendFirstPercent, m_trendLastDate, m_trendLastPercent;
};

} // namespace Qivo
