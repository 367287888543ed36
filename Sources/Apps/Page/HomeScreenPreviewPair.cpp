// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Page/HomeScreenPreviewPair.h"

#include "Device/DeviceAppearance.h"
#include "Device/DeviceErrorText.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

// Presents one home-screen preview to QML as a content state, two pages and their captions,
// derived on demand from the phase of the load it owns. Each phase change is passed on as
// contentChanged, which makes QML read the dependent properties again, so nothing is cached beside
// the phase. canApply is the shared test: content uses it to tell a pair from an unchanged screen,
// and the confirmation uses it to enable Apply.
HomeScreenPreviewPair::HomeScreenPreviewPair(
    DeviceInfo info, QString afterCaption, QString unchangedLine, bool offersDelete, QObject *parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_afterCaption(std::move(afterCaption))
    , m_unchangedLine(std::move(unchangedLine))
    , m_offersDelete(offersDelete)
    , m_load(new HomeScreenPreviewLoad(this))
{
    connect(m_load, &HomeScreenPreviewLoad::phaseChanged, this, &HomeScreenPreviewPair::contentChanged);
}

bool HomeScreenPreviewPair::canApply() const
{
    const auto *ready = std::get_if<HomeScreenPreviewLoad::Ready>(&m_load->phase());
    return ready && ready->preview.after.has_value();
}

HomeScreenPreviewPair::Content HomeScreenPreviewPair::content() const
{
    const HomeScreenPreviewLoad::Phase &phase = m_load->phase();
    if (std::holds_alternative<HomeScreenPreviewLoad::Loading>(phase))
        return Content::Loading;
    if (std::holds_alternative<HomeScreenPreviewLoad::Failed>(phase))
        return Content::Failed;
    // Loading and failure are ruled out above, so a preview without a page after the change is
    // what remains as Unchanged.
    return canApply() ? Content::Pair : Content::Unchanged;
}

QVariant HomeScreenPreviewPair::before() const
{
    if (const auto *ready = std::get_if<HomeScreenPreviewLoad::Ready>(&m_load->phase()))
        return QVariant::fromValue(ready->preview.before);
    return {};
}

QVariant HomeScreenPreviewPair::after() const
{
    // A preview that changes nothing has a page before but none after, so this stays an invalid
    // QVariant while before() holds a value.
    if (const auto *ready = std::get_if<HomeScreenPreviewLoad::Ready>(&m_load->phase()); ready && ready->preview.after)
        return QVariant::fromValue(*ready->preview.after);
    return {};
}

QString HomeScreenPreviewPair::loadingText() const
{
    return localized(u"homeScreen.preview.loading");
}

QString HomeScreenPreviewPair::failedText() const
{
    // Outside the failed phase there is no cause to add, and the general line is returned.
    if (const auto *failed = std::get_if<HomeScreenPreviewLoad::Failed>(&m_load->phase()))
        return failureText(localized(u"homeScreen.preview.failed"), failed->cause);
    return localized(u"homeScreen.preview.failed");
}

QString HomeScreenPreviewPair::nowCaption() const
{
    return localized(u"homeScreen.preview.now");
}

qreal HomeScreenPreviewPair::pictureHeight() const
{
    const DeviceGeometry geometry = DeviceAppearance::resolve(m_info).geometry;
    const double width = geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing;
    const double height = geometry.screenSize.height() + geometry.bezel.top + geometry.bezel.bottom;
    // Avoids dividing by zero and falls back to a 140 by 140 square. An outline of 400 by 860
    // gives 140 * 860 / 400 = 301.
    if (width <= 0)
        return pictureWidthPoints;
    return pictureWidthPoints * height / width;
}

} // namespace Qivo

#include "moc_HomeScreenPreviewPair.cpp"
