// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/NativeFileChooser.h"

#include <QDir>
#include <QUrl>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformdialoghelper.h>
#include <QtGui/qpa/qplatformtheme.h>

namespace Qivo {

// Runs the file dialog of Qt's platform theme for one request at a time. ask() creates a helper,
// copies the request into its options and shows it; the helper's accept or reject signal later
// leads to finish(), which lets the helper go and calls the asker back. If no helper can be made
// or shown, ask() returns false and the caller still holds its callback for another chooser.
// Destroying the object closes an open dialog without telling the asker.
NativeFileChooser::~NativeFileChooser()
{
    if (m_helper) {
        m_helper->hide();
        delete m_helper;
    }
}

bool NativeFileChooser::available()
{
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

bool NativeFileChooser::ask(const FileChoiceRequest &request, QWindow *window, QObject *receiver, FileChoiceDone &done)
{
    // A set m_done marks a request as open, so the earlier asker is told none before its state is
    // overwritten.
    if (m_done)
        finish(std::nullopt);
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    m_helper = theme
        ? static_cast<QPlatformFileDialogHelper *>(theme->createPlatformDialogHelper(QPlatformTheme::FileDialog))
        : nullptr;
    if (!m_helper)
        return false;
    // The callback is moved only once a helper exists, so the return above leaves the caller's
    // `done` as it was.
    m_receiver = receiver;
    m_done = std::move(done);
    m_kind = request.kind;

    using Kind = FileChoiceRequest::Kind;
    using Options = QFileDialogOptions;
    const QSharedPointer<Options> options = Options::create();
    options->setWindowTitle(request.title);
    options->setAcceptMode(request.kind == Kind::SaveFile ? Options::AcceptSave : Options::AcceptOpen);
    switch (request.kind) {
    case Kind::Folder:
        options->setFileMode(Options::Directory);
        options->setOption(Options::ShowDirsOnly);
        break;
    case Kind::File:
        options->setFileMode(Options::ExistingFile);
        break;
    // Native dialogs choose files or a folder, never both: a mixed request
    // chooses files.
    case Kind::Files:
    case Kind::FilesAndFolders:
        options->setFileMode(Options::ExistingFiles);
        break;
    case Kind::SaveFile:
        options->setFileMode(Options::AnyFile);
        break;
    }
    // An empty label is not passed on, which leaves the dialog its own button text.
    if (!request.acceptLabel.isEmpty())
        options->setLabelText(Options::Accept, request.acceptLabel);
    if (!request.nameFilters.isEmpty() && request.kind != Kind::Folder)
        options->setNameFilters(request.nameFilters);
    const QString folder = request.startFolder.isEmpty() ? QDir::homePath() : request.startFolder;
    options->setInitialDirectory(QUrl::fromLocalFile(folder));
    if (request.kind == Kind::SaveFile && !request.proposedName.isEmpty())
        options->setInitiallySelectedFiles({ QUrl::fromLocalFile(QDir(folder).filePath(request.proposedName)) });
    m_helper->setOptions(options);

    // The handlers keep the helper they belong to. One that was replaced lives on until its
    // deferred deletion, and a late signal from it must not answer the newer request.
    QPlatformFileDialogHelper *helper = m_helper;
    connect(helper, &QPlatformDialogHelper::accept, this, [this, helper] {
        if (helper != m_helper)
            return;
        QStringList urls;
        for (const QUrl &url : helper->selectedFiles())
            urls.append(url.toString());
        finish(FileChoice::localPaths(m_kind, urls));
    });
    connect(helper, &QPlatformDialogHelper::reject, this, [this, helper] {
        if (helper == m_helper)
            finish(std::nullopt);
    });
    if (!helper->show(Qt::Dialog, Qt::ApplicationModal, window)) {
        // Not shown: the asker gets our own chooser instead.
        done = std::move(m_done);
        // A moved-from std::function is left in an unspecified state. It is set to null because
        // ask() reads m_done to see whether a request is open.
        m_done = nullptr;
        m_receiver.clear();
        m_helper->deleteLater();
        m_helper = nullptr;
        return false;
    }
    return true;
}

void NativeFileChooser::finish(const std::optional<QStringList> &paths)
{
    // The callback and receiver move into locals and the members are reset first, so the callback
    // may call ask() again without its new request being cleared here.
    FileChoiceDone done = std::move(m_done);
    m_done = nullptr;
    const QPointer<QObject> receiver = m_receiver;
    m_receiver.clear();
    if (m_helper) {
        m_helper->hide();
        // Not deleted here: this may run inside the helper's own signal.
        m_helper->deleteLater();
        m_helper = nullptr;
    }
    if (done && receiver)
        done(paths);
}

} // namespace Qivo

#include "moc_NativeFileChooser.cpp"
