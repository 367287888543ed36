#include "Media/Model/MediaViewModel.h"

namespace Qivo {

MediaViewModel::MediaViewModel(QObject *parent)
    : QObject(parent)
{
}

void MediaViewModel::setActiveWriteCount(int count)
{
    if (count == m_activeWriteCount)
        return;
    m_activeWriteCount = count;
    Q_EMIT activeWriteCountChanged();
}

void MediaViewModel::resetMediaSession(const std::optional<QString> &udid)
{
    m_session = QUuid::createUuid();
    m_udid = udid;
    Q_EMIT sessionChanged();
}

void MediaViewModel::activate(const QString &udid)
{
    // The library scan of the phone joins here once the scanner exists; until
    // then the session only knows its phone.
    if (m_udid == udid)
        return;
    m_session = QUuid::createUuid();
    m_udid = udid;
    Q_EMIT sessionChanged();
}

} // namespace Qivo
