// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Platform/FileChooser/FileChooser.h"

#include <QObject>
#include <QPointer>

class QPlatformFileDialogHelper;
class QWindow;

namespace Qivo {

// The desktop's native dialog where Qt's platform theme has one (the GTK or
// KDE theme of the desktop, or the portal theme): the theme's file dialog
// helper, the one Qt's own dialogs use. available() is false under a theme
// without one (a plain X session), where Qt would draw its own dialog.
class NativeFileChooser : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~NativeFileChooser() override;

    static bool available();
    // Shows the theme's dialog over `window` (may be null); `done` is told
    // the paths or none, later, only while `receiver` lives. False, with
    // `done` untouched, when the theme gives no dialog after all.
    bool ask(const FileChoiceRequest &request, QWindow *window, QObject *receiver, FileChoiceDone &done);

private:
    void finish(const std::optional<QStringList> &paths);

    // Owned; handed to deleteLater when its dialog ends.
    QPlatformFileDialogHelper *m_helper = nullptr;
    FileChoiceRequest::Kind m_kind = FileChoiceRequest::Kind::Folder;
    QPointer<QObject> m_receiver;
    FileChoiceDone m_done;
};

} // namespace Qivo
