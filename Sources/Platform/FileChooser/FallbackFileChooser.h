// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FileChooser.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

// The chooser of our own, for a desktop that offers none: holds the request
// that the window's chooser panel (FileChooserPanel in the design system)
// shows while `pending`, and hands the panel's choice or cancel back to the
// asker. One at a time: a new request cancels the pending one. Main thread.
class FallbackFileChooser : public QObject, public FileChooser
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's desktop chooser holds the fallback")
    Q_PROPERTY(bool pending READ pending NOTIFY requestChanged)
    Q_PROPERTY(int requestNumber READ requestNumber NOTIFY requestChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY requestChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY requestChanged)
    Q_PROPERTY(QString startFolder READ startFolder NOTIFY requestChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY requestChanged)
    Q_PROPERTY(QString proposedName READ proposedName NOTIFY requestChanged)

public:
    // FileChoiceRequest::Kind, for QML.
    enum class Mode { Folder, File, Files, FilesAndFolders, SaveFile };
    Q_ENUM(Mode)

    using QObject::QObject;

    void ask(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done) override;

    bool pending() const { return m_request.has_value(); }
    int requestNumber() const { return m_number; }
    Mode mode() const;
    QString title() const { return m_request ? m_request->title : QString(); }
    QString acceptLabel() const { return m_request ? m_request->acceptLabel : QString(); }
    QString startFolder() const;
    QStringList nameFilters() const { return m_request ? m_request->nameFilters : QStringList(); }
    QString proposedName() const { return m_request ? m_request->proposedName : QString(); }

    // From the panel: local paths (an empty list counts as a cancel).
    Q_INVOKABLE void choose(const QStringList &paths);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void requestChanged();

private:
    void finish(const std::optional<QStringList> &paths);

    std::optional<FileChoiceRequest> m_request;
    QPointer<QObject> m_receiver;
    FileChoiceDone m_done;
    int m_number = 0;
};

} // namespace Qivo
