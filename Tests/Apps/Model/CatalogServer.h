// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace QivoTest {

// An HTTP/1.1 server on 127.0.0.1 answering each path with its own canned
// reply (404 for paths it does not know); a path marked silent is read and
// never answered. Lives on the test's thread.
class CatalogServer : public QTcpServer
{
public:
    CatalogServer()
    {
        // Port 0 lets the system choose a free port, which base() reads back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    // The path must match the request line exactly, with the leading "/apps/" and any query. A
    // second call for the same path replaces the reply.
    void route(const QString &path, int status, const QByteArray &body) { m_routes.insert(path, { status, body }); }
    // Silence wins over a route for the same path, because serve() checks it first.
    void silence(const QString &path) { m_silent.insert(path, true); }
    QUrl base() const
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(serverPort());
        // The closing slash keeps "apps" when a relative name is resolved against this URL.
        url.setPath(QStringLiteral("/apps/"));
        return url;
    }
    int requests(const QString &path) const { return m_requests.value(path); }

private:
    struct Reply
    {
        int status;
        QByteArray body;
    };

    void serve(QTcpSocket *socket)
    {
        // Shared by the handler's calls for this connection, since a request head may arrive in
        // pieces.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            if (!received->contains("\r\n\r\n"))
                return;
            const QString path = QString::fromLatin1(received->split(' ').value(1));
            // Counted before the reply is chosen, so silent and unknown paths count too.
            m_requests[path] += 1;
            if (m_silent.value(path))
                return;
            const Reply reply = m_routes.value(path, Reply { 404, QByteArrayLiteral("missing") });
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += reply.body;
            socket->write(out);
            // Pending bytes are still sent before the socket closes.
            socket->disconnectFromHost();
        });
    }

    QHash<QString, Reply> m_routes;
    QHash<QString, bool> m_silent;
    QHash<QString, int> m_requests;
};

} // namespace QivoTest
