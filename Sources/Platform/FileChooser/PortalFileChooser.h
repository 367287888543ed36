// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FileChooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

namespace Qivo {

// The desktop's own chooser through the XDG desktop portal's FileChooser
// interface (org.freedesktop.portal.FileChooser on the session bus): OpenFile
// for folders and files, SaveFile for a file to write. The portal answers
// through the Response signal of a request object whose path we predict from
// our unique name and a token, so we listen before we call and no answer can
// be missed. One request at a time; a new one closes the open one.
class PortalFileChooser : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        enum class Outcome {
            Chosen,
            Cancelled,
            // No portal answers on this bus (no bus, no portal, no FileChooser
            // interface): the caller uses another chooser.
            Unavailable,
        };
        Outcome outcome = Outcome::Cancelled;
        QStringList paths;
    };
    using Done = std::function<void(const Answer &answer)>;

    explicit PortalFileChooser(QDBusConnection bus, QObject *parent = nullptr);
    ~PortalFileChooser() override;

    // `parentWindow` is the portal's window identifier ("x11:1a00007") or
    // empty. The answer comes later on this thread, only while `receiver`
    // lives.
    void ask(const FileChoiceRequest &request, const QString &parentWindow, QObject *receiver, Done done);

    // The method call for a request, with its handle token.
    static QDBusMessage call(const FileChoiceRequest &request, const QString &parentWindow, const QString &token);
    // The request object's path the portal makes for `token`, as the portal
    // derives it from the caller's unique bus name.
    static QString requestPath(const QString &uniqueName, const QString &token);

private Q_SLOTS:
    void response(uint code, const QVariantMap &results);

private:
    void listen(const QString &path);
    void stopListening();
    void finish(const Answer &answer);

    QDBusConnection m_bus;
    QString m_path;
    FileChoiceRequest::Kind m_kind = FileChoiceRequest::Kind::Folder;
    QPointer<QObject> m_receiver;
    Done m_done;
    int m_serial = 0;
};

} // namespace Qivo
