// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/ToolFileChooser.h"

namespace Qivo {

// Holds at most one pending file request and pairs it with the answer of the application's file
// chooser. Asking stores the request, raises its number and opens the dialog; the answer returns
// through choose or cancel. Both take the request out before running a callback, so a request is
// answered at most once and a callback may ask again.
void ToolFileChooser::ask(Request request)
{
    if (std::optional<Request> earlier = take(); earlier && earlier->onCancelled)
        earlier->onCancelled();
    m_request = std::move(request);
    ++m_number;
    Q_EMIT requestChanged();
    FileChoiceRequest choice;
    choice.kind = m_request->allowsMultiple ? FileChoiceRequest::Kind::Files : FileChoiceRequest::Kind::File;
    choice.title = m_request->title;
    choice.acceptLabel = m_request->acceptLabel;
    choice.nameFilters = m_request->nameFilters;
    // If request 1 is replaced by request 2, the late answer to 1 carries the old number and is
    // dropped instead of answering 2.
    const int number = m_number;
    FileChooser::application().ask(choice, this, [this, number](const std::optional<QStringList> &paths) {
        if (number != m_number)
            return;
        if (!paths) {
            cancel();
            return;
        }
        QList<QUrl> files;
        for (const QString &path : *paths)
            files.append(QUrl::fromLocalFile(path));
        choose(files);
    });
}

std::optional<ToolFileChooser::Request> ToolFileChooser::take()
{
    std::optional<Request> request = std::move(m_request);
    // Moving out of an optional leaves it engaged, so only the reset makes pending() false.
    m_request.reset();
    return request;
}

void ToolFileChooser::choose(const QList<QUrl> &files)
{
    std::optional<Request> request = take();
    if (!request)
        return;
    Q_EMIT requestChanged();
    QStringList paths;
    for (const QUrl &url : files) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (!request->allowsMultiple && paths.size() > 1)
        paths = paths.mid(0, 1);
    if (paths.isEmpty()) {
        if (request->onCancelled)
            request->onCancelled();
        return;
    }
    if (request->onChosen)
        request->onChosen(paths);
}

void ToolFileChooser::cancel()
{
    std::optional<Request> request = take();
    if (!request)
        return;
    Q_EMIT requestChanged();
    if (request->onCancelled)
        request->onCancelled();
}

} // namespace Qivo

#include "moc_ToolFileChooser.cpp"
