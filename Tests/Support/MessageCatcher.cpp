// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageCatcher.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace QivoTest {
namespace {

// Qt's message handler is a plain function with no context pointer, so what it catches lives here,
// shared by every catcher; the mutex is needed because Qt calls the handler on whichever thread
// logs.
QMutex mutex;
QStringList collected;
// Parallel to `collected`: entry i is the category of message i, so both lists change under one
// lock.
QStringList categories;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // Qt aborts once the handler returns: say why first, or the test ends
    // as a bare abort.
    if (type == QtFatalMsg)
        std::fprintf(stderr, "fatal: %s\n", qUtf8Printable(message));
    QMutexLocker lock(&mutex);
    collected.append(message);
    categories.append(QString::fromLatin1(context.category ? context.category : "default"));
}

} // namespace

MessageCatcher::MessageCatcher()
{
    // Emptied before the handler goes in: an earlier catcher's messages go, and none caught by
    // this one is lost.
    clear();
    m_previous = qInstallMessageHandler(collect);
}

MessageCatcher::~MessageCatcher()
{
    qInstallMessageHandler(m_previous);
}

QStringList MessageCatcher::warnings() const
{
    QMutexLocker lock(&mutex);
    return collected;
}

QStringList MessageCatcher::warningsIn(const char *category) const
{
    QMutexLocker lock(&mutex);
    QStringList matching;
    for (qsizetype i = 0; i < collected.size(); ++i) {
        // The whole name must match: "qivo" does not find "qivo.services".
        if (categories.at(i) == QLatin1String(category))
            matching.append(collected.at(i));
    }
    return matching;
}

void MessageCatcher::clear()
{
    QMutexLocker lock(&mutex);
    collected.clear();
    categories.clear();
}

} // namespace QivoTest
