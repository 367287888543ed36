// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FileChooser.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// The file choice a phone tool waits for. The tool asks; the application's
// file chooser shows while the request is pending and hands back the chosen
// files or a cancel; the tool's continuation then runs on the main thread.
// One at a time: a new request cancels the one still pending.
class ToolFileChooser : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state owns the one chooser")
    Q_PROPERTY(bool pending READ pending NOTIFY requestChanged)
    Q_PROPERTY(int requestNumber READ requestNumber NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY requestChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY requestChanged)
    Q_PROPERTY(bool allowsMultiple READ allowsMultiple NOTIFY requestChanged)

public:
    struct Request
    {
        QString title; // the dialog's message line
        QString acceptLabel;
        QStringList nameFilters; // "Fonts (*.ttf *.otf)"
        bool allowsMultiple = false;
        // Local paths in the order chosen; never empty.
        std::function<void(const QStringList &paths)> onChosen;
        std::function<void()> onCancelled;
    };

    using QObject::QObject;

    void ask(Request request);

    bool pending() const { return m_request.has_value(); }
    int requestNumber() const { return m_number; }
    QString title() const { return m_request ? m_request->title : QString(); }
    QString acceptLabel() const { return m_request ? m_request->acceptLabel : QString(); }
    QStringList nameFilters() const { return m_request ? m_request->nameFilters : QStringList(); }
    bool allowsMultiple() const { return m_request && m_request->allowsMultiple; }

    // The chooser's answer. No file (or none that is local) counts as a cancel; a
    // single-file request keeps the first.
    Q_INVOKABLE void choose(const QList<QUrl> &files);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void requestChanged();

private:
    std::optional<Request> take();

    std::optional<Request> m_request;
    int m_number = 0;
};

} // namespace Qivo
