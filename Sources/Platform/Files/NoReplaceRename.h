// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Qivo {

// Gives `from` the name `to` only while nothing has that name, and never
// replaces what does (EEXIST then). 0, or the errno of the step that failed.
//
// Some drivers refuse the kernel's no-replace flag (exFAT and NTFS through
// FUSE answer EINVAL, fusefat ENOSYS) while a plain rename works. There the
// name is claimed first: a hard link and the old name's removal for a file
// where the volume links, else an empty folder of ours (or, where the driver
// will not rename over one, an existence check) and a plain rename. The
// claimed names are ones this process alone writes (fresh hidden names, a
// phone's folder while its run holds it), so the check holds the guarantee.
//
// A driver that renames a folder but loses what it holds (fusefat does) is
// found by a probe beside `from` before a folder is moved that way, and the
// move is refused with ENOTSUP: the folder stays where it was, whole.
int renameWithoutReplacing(const QString &from, const QString &to);

} // namespace Qivo
