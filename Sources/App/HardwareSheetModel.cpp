// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/HardwareSheetModel.h"

#include "Device/DeviceAppearance.h"
#include "Hardware/HardwareCheckModel.h"
#include "Hardware/HardwareSheetRows.h"

namespace Qivo {

// Turns the hardware check model's state into plain values the sheet can bind to. inspect() notes
// the phone and its connection and starts an inspection; phoneChanged() repeats that once the
// connection differs. The check model's signals all lead to refresh(), which rebuilds the cached
// sections and trend, then emits the one changed() that every property shares. content() and
// message() are not cached but read from the check model at each call.
HardwareSheetModel::HardwareSheetModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (HardwareCheckModel *model = m_environment.hardware) {
        // refresh() reads a value behind each of these signals. One loop can connect them because
        // they share a single member pointer type.
        for (auto signal : { &HardwareCheckModel::phaseChanged, &HardwareCheckModel::reportChanged,
                 &HardwareCheckModel::changedPartsChanged, &HardwareCheckModel::recordedDatesChanged,
                 &HardwareCheckModel::batteryHistoryChanged })
            connect(model, signal, this, &HardwareSheetModel::refresh);
    }
    // The check model may already hold a report; without this call the sheet would stay empty
    // until its next signal.
    refresh();
}

void HardwareSheetModel::phoneChanged()
{
    const QUuid connection = m_environment.connectionID ? m_environment.connectionID() : QUuid();
    // A null m_inspected means no inspection to follow up, so a closed sheet starts none. An
    // unchanged id is ignored, or each state change of the same phone would read it again.
    if (!m_inspected.isNull() && connection != m_inspected)
        inspect();
}

void HardwareSheetModel::inspect()
{
    if (!m_environment.hardware || !m_environment.deviceState)
        return;
    const DeviceState current = m_environment.deviceState();
    const ConnectedDevice *connected = connectedDevice(current);
    if (!connected)
        return;
    // Copied because subtitle() reads it long after this call: the title keeps naming this phone
    // until the next inspection.
    m_device = *connected;
    // Noted before the inspection starts, so a phoneChanged() arriving meanwhile finds the
    // connection already handled.
    m_inspected = m_environment.connectionID ? m_environment.connectionID() : QUuid();
    m_environment.hardware->runInspection(m_device.info.udid);
    refresh();
}

void HardwareSheetModel::dismiss()
{
    m_inspected = QUuid();
}

QString HardwareSheetModel::subtitle() const
{
    QStringList parts { DeviceAppearance::resolve(m_device.info).modelName, m_device.info.name };
    // A null and an empty QString compare equal, so this drops both kinds: a phone without a name
    // shows its model alone, with no stray separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

HardwareSheetModel::Content HardwareSheetModel::content() const
{
    if (!m_environment.hardware)
        return Content::Nothing;
    const HardwareCheckModel &model = *m_environment.hardware;
    // Running and failed are tested before the report, so a report still held from earlier is not
    // shown in their place.
    if (model.phase().isRunning())
        return Content::Reading;
    if (model.phase().kind() == DesignSystem::OperationPhase::Kind::Failed)
        return Content::Failed;
    return model.report() ? Content::Report : Content::Nothing;
}

QString HardwareSheetModel::message() const
{
    // Content::Failed is returned only when the check model exists, which makes this dereference
    // valid.
    return content() == Content::Failed ? m_environment.hardware->phase().message() : QString();
}

QVariantList HardwareSheetModel::sections() const
{
    return m_sections;
}

QVariantList HardwareSheetModel::trendPoints() const
{
    return m_trendPoints;
}

QVariantList HardwareSheetModel::trendPath(qreal width, qreal height) const
{
    QVariantList path;
    for (const QVariant &point : m_trendPoints) {
        const QPointF unit = point.toPointF();
        // Flips the axis as it scales: in a 200 by 100 chart the point (0.5, 0.25) becomes (100,
        // 75).
        path.append(QPointF(unit.x() * width, (1.0 - unit.y()) * height));
    }
    return path;
}

QString HardwareSheetModel::trendFirstDate() const
{
    return m_trendFirstDate;
}

QString HardwareSheetModel::trendFirstPercent() const
{
    return m_trendFirstPercent;
}

QString HardwareSheetModel::trendLastDate() const
{
    return m_trendLastDate;
}

QString HardwareSheetModel::trendLastPercent() const
{
    return m_trendLastPercent;
}

void HardwareSheetModel::refresh()
{
    m_sections.clear();
    m_trendPoints.clear();
    m_trendFirstDate = m_trendFirstPercent = m_trendLastDate = m_trendLastPercent = QString();
    if (content() == Content::Report) {
        const HardwareCheckModel &model = *m_environment.hardware;
        // Worked out before the sections, which need to know whether there is a trend.
        const std::optional<HardwareSheet::Trend> trend = HardwareSheet::capacityTrend(model.batteryHistory());
        if (trend) {
            for (const QPointF &point : trend->points)
                m_trendPoints.append(point);
            m_trendFirstDate = trend->firstDate;
            m_trendFirstPercent = trend->firstPercent;
            m_trendLastDate = trend->lastDate;
            m_trendLastPercent = trend->lastPercent;
        }
        for (const HardwareSheet::Section &section :
            HardwareSheet::sections(*model.report(), model.changedParts(), model.recordedDates(), trend.has_value())) {
            QVariantList rows;
            for (const HardwareSheet::Row &row : section.rows) {
                // Kind and tones cross as bare numbers with no mapping, so their order must match
                // RowKind and Tone.
                rows.append(
                    QVariantMap { { QStringLiteral("kind"), int(row.kind) }, { QStringLiteral("label"), row.label },
                        { QStringLiteral("value"), row.value }, { QStringLiteral("tone"), int(row.tone) },
                        { QStringLiteral("badge"), row.badge }, { QStringLiteral("badgeTone"), int(row.badgeTone) } });
            }
            m_sections.append(
                QVariantMap { { QStringLiteral("title"), section.title }, { QStringLiteral("rows"), rows } });
        }
    }
    Q_EMIT changed();
}

} // namespace Qivo

#include "moc_HardwareSheetModel.cpp"
