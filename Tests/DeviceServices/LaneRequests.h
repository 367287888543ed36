// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitItems.h"
#include "VirtualPhone/Phone.h"

#include <gtest/gtest.h>

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace QivoTest {

// The AFC requests a folder copy sent, read back connection by connection
// (the virtual phone numbers each connection in its record), for tests of
// a copy over several connections at once.
class LaneRequests
{
public:
    explicit LaneRequests(const QList<VirtualPhone::Received> &received)
    {
        for (const VirtualPhone::Received &request : received) {
            const QVariantMap message = request.message.toMap();
            m_requests[message.value(QStringLiteral("connection")).toULongLong()].append(
                { request.command, message.value(QStringLiteral("path")).toString() });
        }
    }

    // The connections that carried one request kind (of a path that ends so).
    QSet<qulonglong> connectionsOf(const char *command, const QString &pathEnd = {}) const
    {
        QSet<qulonglong> connections;
        for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
            for (const Request &request : it.value()) {
                if (request.command == QLatin1String(command) && request.path.endsWith(pathEnd))
                    connections.insert(it.key());
            }
        }
        return connections;
    }

    // Whether every connection copied one file at a time: no file opened
    // while its last one was still open.
    bool oneFileAtATime() const
    {
        for (const QList<Request> &requests : m_requests) {
            bool open = false;
            for (const Request &request : requests) {
                if (request.command == QLatin1String("FileOpen") && open)
                    return false;
                if (request.command == QLatin1String("FileOpen"))
                    open = true;
                else if (request.command == QLatin1String("FileClose"))
                    open = false;
            }
        }
        return true;
    }

    // The connections whose last file was opened and never closed: a copy
    // that failed leaves at most the failed file so, every other file of
    // every connection finished with its checks.
    QSet<qulonglong> leftOpen() const
    {
        QSet<qulonglong> connections;
        for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
            for (auto request = it.value().crbegin(); request != it.value().crend(); ++request) {
                if (request->command == QLatin1String("FileClose"))
                    break;
                if (request->command == QLatin1String("FileOpen")) {
                    connections.insert(it.key());
                    break;
                }
            }
        }
        return connections;
    }

private:
    struct Request
    {
        QString command;
        QString path;
    };
    QMap<qulonglong, QList<Request>> m_requests;
};

// For a cut of a folder copy's own file-service connection after so many
// bytes: each of the copy's `sides` side sessions waits, before the phone
// answers its start, until no connection of the service is open, so the
// copy's own connection carries every file and reaches the cut wherever it
// lies. With the side sessions at work its share of the files, and so of
// the bytes, is as large as the scheduler makes it: a busy machine let
// them carry so much that a cut late in the copy never came.
inline void holdSideSessionsUntilTheFirstCloses(VirtualPhone::Phone &phone, const QString &service, int sides)
{
    // The copy's own start is the first from here on (the copy opens a
    // session of its own); a side session's, later, finds it open until
    // it is cut.
    for (int start = 2; start <= 1 + sides; ++start) {
        phone.beforeOperation(QLatin1String(VirtualPhone::Services::lockdown), QStringLiteral("StartService"), start,
            [&phone, service] { phone.waitForConnections(service, 0); });
    }
}

// How a phone gives a folder copy fewer sessions than it asks for, each with
// the sessions the copy then has: every side session refused once the copy's
// first request of `firstStep` arrives, or at most one, two or three file-
// service connections at a time.
struct SessionRefusal
{
    const char *name;
    std::function<void()> arm;
    int sessions;
};

inline std::vector<SessionRefusal> sessionRefusals(
    VirtualPhone::Phone &phone, const QString &service, const QString &firstStep)
{
    return {
        { "every side session refused",
            [&phone, service, firstStep] {
                phone.beforeOperation(service, firstStep, 1, [&phone, service] { phone.refuseService(service); });
            },
            1 },
        { "one session at a time", [&phone, service] { phone.limitConnections(service, 1); }, 1 },
        { "two sessions at a time", [&phone, service] { phone.limitConnections(service, 2); }, 2 },
        { "three sessions at a time", [&phone, service] { phone.limitConnections(service, 3); }, 3 },
    };
}

// A folder copy's reports, in the order they came: none counts more copied
// than found, and the copied counts never go back.
inline void expectTalliesOnlyGrow(const QList<Qivo::FolderTally> &tallies)
{
    for (qsizetype i = 0; i < tallies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(tallies[i].filesCopied, tallies[i].filesFound);
        EXPECT_LE(tallies[i].bytesCopied, tallies[i].bytesFound);
        if (i > 0) {
            EXPECT_GE(tallies[i].filesCopied, tallies[i - 1].filesCopied);
            EXPECT_GE(tallies[i].bytesCopied, tallies[i - 1].bytesCopied);
        }
    }
}

} // namespace QivoTest
