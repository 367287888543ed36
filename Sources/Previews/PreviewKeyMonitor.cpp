// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PreviewKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace Qivo {

PreviewKeyMonitor::PreviewKeyMonitor(QObject *parent)
    : QObject(parent)
{
    refresh();
}

PreviewKeyMonitor::~PreviewKeyMonitor()
{
    if (m_installed)
        QCoreApplication::instance()->removeEventFilter(this);
}

void PreviewKeyMonitor::setModel(LightPreviewModel *model)
{
    if (m_model == model)
        return;
    m_model = model;
    refresh();
    Q_EMIT modelChanged();
}

void PreviewKeyMonitor::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    refresh();
    Q_EMIT enabledChanged();
}

void PreviewKeyMonitor::refresh()
{
    const bool wanted = m_enabled && m_model && QCoreApplication::instance();
    if (wanted == m_installed)
        return;
    if (wanted)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
    m_installed = wanted;
}

bool PreviewKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches the window first and then, through the same
    // application, each item it is delivered to: judge it once, at the window.
    // The shortcut check before it is sent once, to the focused object.
    if (!m_model)
        return false;
    if (event->type() == QEvent::KeyPress) {
        if (!watched->isWindowType())
            return false;
    } else if (event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    auto *key = static_cast<QKeyEvent *>(event);
    const auto action = LightPreviewModel::keyAction(key->key(), key->modifiers(), m_model->isZoomable());
    if (action == LightPreviewModel::KeyAction::NotHandled)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claiming the key here keeps the window's shortcuts from taking it;
        // the press that follows is the one acted on.
        event->accept();
        return true;
    }
    m_model->handleKey(key->key(), int(key->modifiers()));
    return true;
}

} // namespace Qivo

#include "moc_PreviewKeyMonitor.cpp"
