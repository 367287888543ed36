#pragma once

#include "Backup/Service/BackupRecord.h"

#include <QUuid>

namespace Qivo {

// One opened backup: its manifest and files, read in place. Held open by the
// browser while the user looks into it.
class BackupArchive
{
public:
    explicit BackupArchive(BackupRecord record)
        : m_record(std::move(record))
    {
    }
    QUuid id() const { return m_id; }
    const BackupRecord &record() const { return m_record; }

private:
    QUuid m_id = QUuid::createUuid();
    BackupRecord m_record;
};

} // namespace Qivo
