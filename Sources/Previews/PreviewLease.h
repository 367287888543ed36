// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/PhotoLibrary/PreviewCache.h"

#include <QMetaType>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Qivo {

// A preview-cache lease as QML carries it: a copyable handle sharing the one
// lease, so the cached file stays protected from the cache's sweep while any
// copy lives (a view showing the file keeps one). An empty handle holds no
// lease. Two handles are equal when both are empty or both lease the same
// file, as leases compare.
class PreviewLease
{
    Q_GADGET
    QML_VALUE_TYPE(previewLease)
    Q_PROPERTY(bool isValid READ isValid CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)

public:
    PreviewLease() = default;
    explicit PreviewLease(std::shared_ptr<PreviewCache::Lease> lease)
        : m_lease(std::move(lease))
    {
    }

    bool isValid() const { return m_lease != nullptr; }
    QString path() const { return m_lease ? m_lease->path() : QString(); }
    const std::shared_ptr<PreviewCache::Lease> &lease() const { return m_lease; }
    // Whether this handle shares that very lease object (not merely its file).
    bool sharesObject(const PreviewLease &other) const { return m_lease == other.m_lease; }

    bool operator==(const PreviewLease &other) const
    {
        if (!m_lease || !other.m_lease)
            return !m_lease && !other.m_lease;
        return *m_lease == *other.m_lease;
    }

private:
    std::shared_ptr<PreviewCache::Lease> m_lease;
};

} // namespace Qivo

Q_DECLARE_METATYPE(Qivo::PreviewLease)
