// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Previews/LightPreviewModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// While enabled, every key press of the application passes through the
// card's key rules first, wherever the keyboard focus is: Escape and Ctrl+W
// close the card, the zoom keys zoom it. A key the card handles goes no
// further (a shortcut of the page bound to it does not fire); any other key
// continues as usual.
class PreviewKeyMonitor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::LightPreviewModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit PreviewKeyMonitor(QObject *parent = nullptr);
    ~PreviewKeyMonitor() override;

    LightPreviewModel *model() const { return m_model; }
    void setModel(LightPreviewModel *model);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isInstalled() const { return m_installed; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void modelChanged();
    void enabledChanged();

private:
    void refresh();

    QPointer<LightPreviewModel> m_model;
    bool m_enabled = true;
    bool m_installed = false;
};

} // namespace Qivo
