// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace QivoTest {

// Gathers each accepted socket's bytes until the blank line that ends the headers, then writes one
// reply built from the stored status, headers and body. These are read at that moment, so setReply
// must run before a request's headers are complete. The count and the last request are updated
// just before the reply is written.
LoopbackHttpServer::LoopbackHttpServer()
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection())
            serve(socket);
    });
}

void LoopbackHttpServer::setReply(int status, QByteArray body, QByteArray extraHeaders)
{
    m_status = status;
    m_body = std::move(body);
    m_extraHeaders = std::move(extraHeaders);
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    url.setPath(path);
    return url;
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    // Outlives this call inside the handler, so headers split over several reads still add up.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
        received->append(socket->readAll());
        if (!received->contains("\r\n\r\n"))
            return;
        ++m_requests;
        m_lastRequest = *received;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + " Canned\r\n";
        reply += "Content-Type: application/json\r\n";
        reply += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
        // Inserted as is, so each extra header must bring its own line end, as in "X-A: 1\r\n".
        reply += m_extraHeaders;
        reply += "Connection: close\r\n\r\n";
        reply += m_body;
        socket->write(reply);
        // Closes only after the pending reply bytes are written; disconnected then deletes the
        // socket.
        socket->disconnectFromHost();
    });
}

} // namespace QivoTest
