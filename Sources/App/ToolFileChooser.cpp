#include "App/ToolFileChooser.h"

namespace Qivo {

void ToolFileChooser::ask(Request request)
{
    if (std::optional<Request> earlier = take(); earlier && earlier->onCancelled)
        earlier->onCancelled();
    m_request = std::move(request);
    ++m_number;
    Q_EMIT requestChanged();
}

std::optional<ToolFileChooser::Request> ToolFileChooser::take()
{
    std::optional<Request> request = std::move(m_request);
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
