// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/LightPreviewModel.h"

#include "DesignSystem/Tile.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/WhenReady.h"
#include "Platform/Workspace/FileManager.h"
#include "Previews/LightPreviewRules.h"
#include "Previews/PictureDecoder.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

namespace Rules = LightPreviewRules;

namespace {

// The default reader, run on a worker. A size with a side of 0 gives none, which also keeps the
// division sound; 1600 × 900 gives about 1.78.
std::optional<double> pictureAspect(const QString &path)
{
    const auto size = PictureDecoder::shownSize(path);
    if (!size || size->width() <= 0 || size->height() <= 0)
        return std::nullopt;
    return double(size->width()) / size->height();
}

} // namespace

LightPreviewModel::LightPreviewModel(QObject *parent)
    : QObject(parent)
    , m_readAspect(pictureAspect)
    , m_reveal([](const QString &path) { FileManager::reveal(path); })
{
}

// A URL that is not a local file is ignored.
void LightPreviewModel::reveal()
{
    if (m_fileUrl.isLocalFile())
        m_reveal(m_fileUrl.toLocalFile());
}

void LightPreviewModel::setFileUrl(const QUrl &url)
{
    if (m_fileUrl == url)
        return;
    const bool first = m_fileUrl.isEmpty();
    m_fileUrl = url;
    if (!first) {
        // Set directly because applyZoom ignores files that do not zoom, and such a file would
        // then inherit the previous card's zoom.
        m_zoomScale = Rules::minimumZoomScale;
        m_zoomAnimated = false;
    }
    // Must come before readAspect, which may fill the ratio at once from the cache. Until a worker
    // answers, the card has the size for an unknown ratio, not the previous file's.
    m_aspect.reset();
    readAspect();
    Q_EMIT fileUrlChanged();
    Q_EMIT layoutChanged();
}

void LightPreviewModel::setSize(qint64 bytes)
{
    if (m_size == bytes)
        return;
    m_size = bytes;
    Q_EMIT sizeChanged();
}

void LightPreviewModel::setContainerSize(QSizeF size)
{
    if (m_container == size)
        return;
    m_container = size;
    Q_EMIT layoutChanged();
}

// The zoom is capped again here for the current container, while m_zoomScale stays as it was: a
// card shrunk with its container grows back with it.
QSizeF LightPreviewModel::cardSize() const
{
    return Rules::cardSize(m_container, m_aspect, m_zoomScale);
}

bool LightPreviewModel::isZoomable() const
{
    return Rules::isZoomable(m_fileUrl.path());
}

bool LightPreviewModel::usesPlainWheelZoom() const
{
    return Rules::usesPlainWheelZoom(m_fileUrl.path());
}

QString LightPreviewModel::sizeText() const
{
    return DesignSystem::sizeText(m_size);
}

QString LightPreviewModel::closeTitle() const
{
    return localized(u"common.close");
}

double LightPreviewModel::limit() const
{
    return Rules::fitLimit(m_container, Rules::baseSize(m_container, m_aspect));
}

// Every zoom gesture and key ends here, so the bounds and the check for a zoomable file are kept
// in one place.
void LightPreviewModel::applyZoom(double requested, bool animated)
{
    if (!isZoomable())
        return;
    const double value = Rules::boundedZoom(requested, limit());
    // At a bound, repeated requests signal nothing. A change of the animation flag alone is still
    // signalled.
    if (value == m_zoomScale && animated == m_zoomAnimated)
        return;
    m_zoomScale = value;
    m_zoomAnimated = animated;
    Q_EMIT layoutChanged();
}

void LightPreviewModel::magnify(double delta)
{
    applyZoom(m_zoomScale * Rules::magnifyFactor(delta), false);
}

void LightPreviewModel::commandScroll(double delta)
{
    applyZoom(m_zoomScale * Rules::scrollZoomFactor(delta), false);
}

void LightPreviewModel::smartMagnify()
{
    // The margin of 0.01 lets a zoom barely above the minimum count as unzoomed. From 1 the
    // request is 1 + 2 × 0.35 = 1.7, or less if the fit limit is lower.
    if (m_zoomScale > Rules::minimumZoomScale + 0.01)
        applyZoom(Rules::minimumZoomScale, true);
    else
        applyZoom(m_zoomScale + 2 * Rules::zoomStep, true);
}

void LightPreviewModel::zoomIn()
{
    applyZoom(m_zoomScale + Rules::zoomStep, true);
}

void LightPreviewModel::zoomOut()
{
    applyZoom(m_zoomScale - Rules::zoomStep, true);
}

void LightPreviewModel::zoomReset()
{
    applyZoom(Rules::minimumZoomScale, true);
}

// The close keys are tested before the zoomable check so that they work on every file.
LightPreviewModel::KeyAction LightPreviewModel::keyAction(int key, Qt::KeyboardModifiers modifiers, bool zoomable)
{
    if (key == Qt::Key_Escape)
        return KeyAction::Close;
    if (key == Qt::Key_W && modifiers.testFlag(Qt::ControlModifier))
        return KeyAction::Close;
    if (!zoomable)
        return KeyAction::NotHandled;
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return KeyAction::ZoomIn;
    case Qt::Key_Minus:
        return KeyAction::ZoomOut;
    case Qt::Key_0:
        return KeyAction::ZoomReset;
    case Qt::Key_Insert: // keypad 0 with Num Lock off
        // Without the keypad modifier this is the real Insert key, which is left alone.
        return modifiers.testFlag(Qt::KeypadModifier) ? KeyAction::ZoomReset : KeyAction::NotHandled;
    default:
        return KeyAction::NotHandled;
    }
}

// A zoom key counts as handled even when the zoom is already at its bound and nothing changes.
bool LightPreviewModel::handleKey(int key, int modifiers)
{
    switch (keyAction(key, Qt::KeyboardModifiers(modifiers), isZoomable())) {
    case KeyAction::NotHandled:
        return false;
    case KeyAction::Close:
        Q_EMIT closeRequested();
        return true;
    case KeyAction::ZoomIn:
        zoomIn();
        return true;
    case KeyAction::ZoomOut:
        zoomOut();
        return true;
    case KeyAction::ZoomReset:
        zoomReset();
        return true;
    }
    return false;
}

bool LightPreviewModel::wheel(int modifiers, double pixelDeltaY, double angleDeltaY)
{
    // The keypad flag is dropped so that it cannot spoil the comparison with no modifier below.
    // Ctrl may be joined by other keys, but Shift alone makes no zoom turn.
    const auto held = Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier;
    const bool zoomTurn = held.testFlag(Qt::ControlModifier) || (held == Qt::NoModifier && usesPlainWheelZoom());
    if (!zoomTurn)
        return false;
    commandScroll(Rules::wheelPoints(pixelDeltaY, angleDeltaY));
    return true;
}

void LightPreviewModel::readAspect()
{
    // Counted up even when there is no path to read, so that an answer still on its way for the
    // previous file is outdated.
    const quint64 token = ++m_aspectToken;
    const QString path = m_fileUrl.toLocalFile();
    if (path.isEmpty())
        return;
    // The cache also holds none for files whose ratio could not be read, so these are not tried
    // again. No layout signal is needed here, as setFileUrl sends it afterwards.
    if (const auto cached = m_aspects.constFind(path); cached != m_aspects.cend()) {
        m_aspect = *cached;
        return;
    }
    whenReady(QtConcurrent::run(m_readAspect, path), this, [this, token, path](std::optional<double> aspect) {
        // Stored before the token check, so even a late answer saves a second read. If A is asked
        // with token 1 and B with 2, A's answer reaches the cache but not the card.
        m_aspects.insert(path, aspect);
        if (token != m_aspectToken)
            return;
        m_aspect = aspect;
        Q_EMIT layoutChanged();
    });
}

} // namespace Qivo

#include "moc_LightPreviewModel.cpp"
