// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/MediaFacts.h"

#include <QDateTime>

#include <array>

namespace Qivo::Camera {

// A file's facts as the camera's cache of read facts holds them, one a file
// listed for as long as the application runs: 20 bytes beside the key's 16,
// where MediaFacts itself takes 32. The date is kept as milliseconds in two
// halves, so that nothing aligns an entry to eight bytes; it comes back as a
// UTC date (the readers make no other). The orientation is EXIF's, 0 to 8.
class KeptFacts
{
public:
    explicit KeptFacts(const MediaFacts &facts)
        : m_width(facts.width)
        , m_height(facts.height)
        , m_orientation(qint8(facts.orientation))
        , m_date(!facts.captureDate              ? None
                  : facts.captureDate->isValid() ? Valid
                                                 : Invalid)
    {
        const quint64 msecs = m_date == Valid ? quint64(facts.captureDate->toMSecsSinceEpoch()) : 0;
        m_msecs = { quint32(msecs), quint32(msecs >> 32) };
    }

    MediaFacts facts() const
    {
        MediaFacts facts;
        if (m_date == Invalid)
            facts.captureDate = QDateTime();
        else if (m_date == Valid)
            facts.captureDate
                = QDateTime::fromMSecsSinceEpoch(qint64(quint64(m_msecs[0]) | quint64(m_msecs[1]) << 32), Qt::UTC);
        facts.width = m_width;
        facts.height = m_height;
        facts.orientation = m_orientation;
        return facts;
    }

private:
    enum Date : quint8 { None, Invalid, Valid };

    std::array<quint32, 2> m_msecs {};
    qint32 m_width = 0;
    qint32 m_height = 0;
    qint8 m_orientation = 0;
    Date m_date = None;
};
static_assert(sizeof(KeptFacts) == 20 && alignof(KeptFacts) == 4);

} // namespace Qivo::Camera
