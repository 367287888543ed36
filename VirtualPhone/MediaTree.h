// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A media area for the file-transfer tests and benches: the default phone's,
// with downloads and recordings of every kind the page draws, and helpers
// that grow the served folder in place (sparse big files, a deep tree, a
// wide folder) without holding their bytes in memory.
#include "Phone.h"
#include "Profile.h"

#include <QString>

namespace VirtualPhone {

// The default profile plus Downloads (Manual.pdf, notes.txt, Archive.zip,
// Film.mkv of 300,000 bytes), Recordings (Walk.m4a, Note.caf) and a
// com.apple.foo folder at the root, which the media root hides.
Profile transferMediaProfile(const QString &udid = {});

// Made in the phone's served folder while it is attached; paths relative
// to the media root.
bool addSparseFile(Phone &phone, const QString &path, qint64 size);
// `levels` nested folders "d1/d2/…" under `path`, a small file at the bottom.
bool addDeepTree(Phone &phone, const QString &path, int levels);
// `count` small files "f00000.txt" … in one folder.
bool addWideFolder(Phone &phone, const QString &path, int count, qint64 bytesEach = 16);
// A file whose GetFileInfo carries no st_mtime.
bool addUndatedFile(Phone &phone, const QString &path, const QByteArray &bytes);
// A symbolic link at `path` to `target` (as the link stores it, e.g.
// "../DCIM"): listed as S_IFLNK with its target, never followed.
bool addLink(Phone &phone, const QString &path, const QString &target);

} // namespace VirtualPhone
