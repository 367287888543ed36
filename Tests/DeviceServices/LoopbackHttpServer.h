// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

namespace QivoTest {

// An HTTP/1.1 server on 127.0.0.1 with a port the system picks, answering
// every request with one canned reply and closing the connection. Lives on
// the test's thread; replies are sent from its event loop.
class LoopbackHttpServer : public QTcpServer
{
public:
    LoopbackHttpServer();

    void setReply(int status, QByteArray body, QByteArray extraHeaders = {});

    QUrl url(const QString &path) const;
    int requestCount() const { return m_requests; }
    QByteArray lastRequest() const { return m_lastRequest; }

private:
    void serve(QTcpSocket *socket);

    int m_status = 200;
    QByteArray m_body;
    QByteArray m_extraHeaders;
    int m_requests = 0;
    QByteArray m_lastRequest;
};

} // namespace QivoTest
