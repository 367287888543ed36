// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitCopier.h"

#include <QFile>
#include <QStringList>

namespace Qivo::FileConduit {

// A local file or folder copied onto the phone under a free name, all or
// nothing.

// Whether an upload's unanswered last step was carried out: the final name
// is there, a file of the size sent or the folder with its hidden name gone. The final name was free
// just before, so what holds it is the upload.
bool landed(AfcFileSystem &afc, const UnansweredLanding &step);

// While one lives, it gathers the upload temporaries that copies on this
// thread could not remove (the connection was cut first), so that the
// caller can remove them through a new session when the phone is still
// there. Copies run on one thread from start to end.
class UploadLeftovers
{
public:
    UploadLeftovers();
    ~UploadLeftovers();
    UploadLeftovers(const UploadLeftovers &) = delete;
    UploadLeftovers &operator=(const UploadLeftovers &) = delete;

    const QStringList &paths() const { return m_paths; }
    // Hands a phone path to the innermost gatherer of this thread, if any.
    static void add(const QString &path);

private:
    QStringList m_paths;
    UploadLeftovers *m_outer;
};

// The local file's bytes into a new phone file at `path`, checked for the
// size the phone kept. On failure the file is closed and removed, and the
// cause is in the context.
bool writeRemoteFile(CopyContext &context, QFile &file, const QString &path);

// False on failure, with the cause in `context.error` (see FileConduit::upload for the errors).
bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level = 0);

} // namespace Qivo::FileConduit
