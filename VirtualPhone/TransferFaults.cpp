// SPDX-License-Identifier: GPL-3.0-or-later
// What the transfer tests make a phone do: one-shot answers of AFC requests
// (a refused link, write, rename or new folder, then service as usual), a
// request carried out whose answer never comes, a cable pulled after so
// many bytes received or at a given write, reads slowed to a rate,
// entries that come without a modification time, and entries that vanish
// once listed.
#include "Phone.h"

#include <QDir>

namespace VirtualPhone {

void Phone::failNextOperation(const QString &service, const QString &operation, quint64 status)
{
    std::lock_guard lock(m_mutex);
    m_operationFaults[{ service, operation }] = status;
}

std::optional<quint64> Phone::takeOperationFault(const QString &service, const QString &operation)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_operationFaults.find({ service, operation });
    if (it == m_operationFaults.end())
        return std::nullopt;
    const quint64 status = it->second;
    m_operationFaults.erase(it);
    return status;
}

void Phone::cutAfterNextOperation(const QString &service, const QString &operation, int count)
{
    std::lock_guard lock(m_mutex);
    m_cutAfterOperations[{ service, operation }] = std::max(count, 1);
}

bool Phone::takeCutAfterOperation(const QString &service, const QString &operation)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_cutAfterOperations.find({ service, operation });
    if (it == m_cutAfterOperations.end() || --it->second > 0)
        return false;
    m_cutAfterOperations.erase(it);
    return true;
}

void Phone::failAfterBytesReceived(const QString &service, qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_faults[service].dropAfterBytesReceived = bytes;
}

void Phone::detachAtFileWrite(const QString &service, int writes)
{
    std::lock_guard lock(m_mutex);
    m_detachAtWrite[service] = std::max(writes, 1);
}

bool Phone::takeDetachAtFileWrite(const QString &service)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_detachAtWrite.find(service);
    if (it == m_detachAtWrite.end() || --it->second > 0)
        return false;
    m_detachAtWrite.erase(it);
    return true;
}

void Phone::limitReadRate(const QString &service, qint64 bytesPerSecond, LinkPacer::Timing timing)
{
    std::lock_guard lock(m_mutex);
    if (bytesPerSecond <= 0) {
        m_readRates.erase(service);
        return;
    }
    auto pacer = std::make_shared<LinkPacer>(std::move(timing));
    pacer->setLink({ bytesPerSecond, std::chrono::nanoseconds(0) });
    m_readRates[service] = std::move(pacer);
}

// The wait happens outside the phone's lock, so other connections and the
// test's own verbs go on meanwhile.
void Phone::paceRead(const QString &service, qint64 bytes)
{
    std::shared_ptr<LinkPacer> pacer;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_readRates.find(service);
        if (it == m_readRates.end())
            return;
        pacer = it->second;
    }
    pacer->phoneSends(bytes, false);
}

void Phone::omitModificationTime(const QString &mediaPath)
{
    std::lock_guard lock(m_mutex);
    m_undated.insert(QDir::cleanPath(m_work + QStringLiteral("/media/") + mediaPath));
}

bool Phone::omitsModificationTime(const QString &localPath) const
{
    std::lock_guard lock(m_mutex);
    return m_undated.contains(QDir::cleanPath(localPath));
}

void Phone::vanishAfterListing(const QString &service, const QString &phonePath)
{
    std::lock_guard lock(m_mutex);
    m_vanishing.emplace(service, phonePath);
}

QStringList Phone::vanishingEntries(const QString &service) const
{
    std::lock_guard lock(m_mutex);
    QStringList paths;
    for (auto [it, end] = m_vanishing.equal_range(service); it != end; ++it)
        paths.append(it->second);
    return paths;
}

bool Phone::takeVanishing(const QString &service, const QString &phonePath)
{
    std::lock_guard lock(m_mutex);
    for (auto [it, end] = m_vanishing.equal_range(service); it != end; ++it) {
        if (it->second == phonePath) {
            m_vanishing.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace VirtualPhone
