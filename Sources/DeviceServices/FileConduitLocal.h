// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pieces the copier, the download and the upload share: this
// computer's failures in the phone's vocabulary, the hidden temporaries'
// names, the phone file's handle and the pace of progress reports. Only the
// file conduit's own sources include it.
#include "DeviceServices/FileConduitCopier.h"

#include <QFileDevice>

namespace Qivo::FileConduit {

// The context's monotonic milliseconds; 0 without a clock.
inline qint64 uptime(const CopyContext &context)
{
    return context.uptimeMs ? context.uptimeMs() : 0;
}
// Whether a request that started at `startedMs` took under half the
// progress interval, so that the next may be twice as large
// (largestRequest). Never without a clock.
inline bool tookLittle(const CopyContext &context, qint64 startedMs)
{
    return context.uptimeMs && (context.uptimeMs() - startedMs) * 2 < progressIntervalMs;
}

// The first chunk of a file is always reported, then the last one, and in
// between at most one report per interval.
class ProgressReporter
{
public:
    ProgressReporter(CopyContext &context, qint64 total)
        : m_context(context)
        , m_total(total)
    {
    }

    void copied(qint64 bytes)
    {
        m_context.inHand(bytes, m_total);
        if (!m_context.progress)
            return;
        const qint64 now = uptime(m_context);
        if (m_reported && bytes != m_total && now - m_lastReport < progressIntervalMs)
            return;
        m_reported = true;
        m_lastReport = now;
        m_context.progress(bytes, m_total);
    }

private:
    CopyContext &m_context;
    qint64 m_total;
    bool m_reported = false;
    qint64 m_lastReport = 0;
};

// A computer-side failure in the same vocabulary as the phone's.
DeviceError localError(const QFileDevice &file, const QString &operation);
DeviceError errnoError(int error, const QString &operation);
// Fails the copy as cancelled; always false.
bool cancelled(CopyContext &context);
QString localParent(const QString &path);
// ".qivo-<id><suffix>", a fresh id from the context.
QString temporaryName(CopyContext &context, const char *suffix);
bool localExists(const QString &path);

// Closes the phone file on every path once it was opened.
struct RemoteFile
{
    AfcFileSystem &afc;
    uint64_t handle = 0;
    bool open = false;
    afc_error_t close()
    {
        if (!open)
            return AFC_E_SUCCESS;
        open = false;
        return afc.closeFile(handle);
    }
    ~RemoteFile() { close(); }
};

// A refusal that rests on an answer not yet confirmed: given only once the
// phone answers one more request, else the connection's loss is the cause.
bool failUnlessUnanswered(CopyContext &context, const QString &phonePath, DeviceError refusal);

} // namespace Qivo::FileConduit
