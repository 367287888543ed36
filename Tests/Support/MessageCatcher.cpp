#include "MessageCatcher.h"

#include <QMutex>
#include <QMutexLocker>

namespace QivoTest {
namespace {

QMutex mutex;
QStringList collected;

void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    QMutexLocker lock(&mutex);
    collected.append(message);
}

} // namespace

MessageCatcher::MessageCatcher()
{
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

void MessageCatcher::clear()
{
    QMutexLocker lock(&mutex);
    collected.clear();
}

} // namespace QivoTest
