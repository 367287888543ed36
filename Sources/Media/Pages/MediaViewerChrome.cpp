// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's controls: shown while the pointer moves, hidden with the
// pointer after a pause (not while the preview file is still coming), and
// the fade out that ends in closed().
#include "Media/Pages/MediaPhotoViewerModel.h"

namespace Qivo {

void MediaPhotoViewerModel::appear()
{
    if (!m_isShown) {
        m_isShown = true;
        Q_EMIT isShownChanged();
    }
    restartAutoHide();
}

void MediaPhotoViewerModel::noteActivity()
{
    if (m_pointerHidden) {
        m_pointerHidden = false;
        if (hidePointer)
            hidePointer(false);
    }
    restartAutoHide();
    setChromeVisible(true);
}

void MediaPhotoViewerModel::setClock(Clock *next)
{
    if (!next || next == clock)
        return;
    const bool pending = m_hideWait != 0;
    clock->cancel(m_hideWait);
    m_hideWait = 0;
    clock = next;
    if (pending)
        restartAutoHide();
}

void MediaPhotoViewerModel::notePointer(QPointF scenePosition)
{
    // The window repeats hover events at a pointer that rests whenever the
    // scene under it changes (the controls fading are such a change): only
    // a new position is a move. The first report is where the pointer was.
    const std::optional<QPointF> last = m_pointerPosition;
    m_pointerPosition = scenePosition;
    if (last && *last != scenePosition)
        noteActivity();
}

void MediaPhotoViewerModel::restartAutoHide()
{
    clock->cancel(m_hideWait);
    m_hideWait = clock->wait(autoHideMs, this, [this] {
        m_hideWait = 0;
        if (!m_chromeVisible || m_previewRunning)
            return;
        setChromeVisible(false);
        if (!m_pointerHidden) {
            m_pointerHidden = true;
            if (hidePointer)
                hidePointer(true);
        }
    });
}

void MediaPhotoViewerModel::setChromeVisible(bool visible)
{
    if (visible == m_chromeVisible)
        return;
    m_chromeVisible = visible;
    Q_EMIT chromeVisibleChanged();
}

void MediaPhotoViewerModel::close()
{
    if (m_closing)
        return;
    m_closing = true;
    if (m_isShown) {
        m_isShown = false;
        Q_EMIT isShownChanged();
    }
    clock->cancel(m_hideWait);
    if (m_reduceMotion) {
        Q_EMIT closed();
        return;
    }
    m_closeWait = clock->wait(fadeMs, this, [this] {
        m_closeWait = 0;
        Q_EMIT closed();
    });
}

void MediaPhotoViewerModel::reveal()
{
    if (hasResource() && revealFile)
        revealFile(m_resourcePath);
}

} // namespace Qivo
