// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/FallbackFileChooser.h"

#include <QDir>
#include <QFileInfo>

namespace Qivo {

// Keeps one request at a time for a panel to show and passes the panel's answer back to the asker.
// ask() stores the request, receiver and callback and raises the number before it signals the
// change. choose(), cancel() and a newer ask() all end the open request through finish().
void FallbackFileChooser::ask(const FileChoiceRequest &request, QObject *receiver, FileChoiceDone done)
{
    if (m_request)
        finish(std::nullopt);
    m_request = request;
    m_receiver = receiver;
    m_done = std::move(done);
    ++m_number;
    Q_EMIT requestChanged();
}

FallbackFileChooser::Mode FallbackFileChooser::mode() const
{
    // The cast goes by position, so Mode must list its values in the order of
    // FileChoiceRequest::Kind.
    return m_request ? Mode(int(m_request->kind)) : Mode::Folder;
}

QString FallbackFileChooser::startFolder() const
{
    // A folder that is gone (a drive unplugged since) opens at home.
    if (!m_request || m_request->startFolder.isEmpty() || !QFileInfo(m_request->startFolder).isDir())
        return QDir::homePath();
    return QDir::cleanPath(m_request->startFolder);
}

void FallbackFileChooser::choose(const QStringList &paths)
{
    if (!m_request)
        return;
    finish(FileChoice::localPaths(m_request->kind, paths));
}

void FallbackFileChooser::cancel()
{
    if (m_request)
        finish(std::nullopt);
}

void FallbackFileChooser::finish(const std::optional<QStringList> &paths)
{
    m_request.reset();
    // All state is cleared before the signal and the callback, so an ask() made from either finds
    // the slot free.
    FileChoiceDone done = std::move(m_done);
    m_done = nullptr;
    const QPointer<QObject> receiver = m_receiver;
    m_receiver.clear();
    Q_EMIT requestChanged();
    if (done && receiver)
        done(paths);
}

} // namespace Qivo

#include "moc_FallbackFileChooser.cpp"
