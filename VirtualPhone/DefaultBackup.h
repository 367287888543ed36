// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

namespace VirtualPhone {

struct InstalledProfile;

// What the default phone backs up: the databases the backup browser reads
// (real SQLite files: messages with a write-ahead log, address book, call
// history, bookmarks, notes, voice-memo titles), camera-roll photos, a video
// and an edit sidecar, voice recordings of both domains, an app's documents
// and its group container, and folders; the app domains are named after the
// given app.
FileTree defaultBackupContent(const QString &appId);

// What a phone backs up of its own state, so that a backup, the phone's
// media area and its app list agree: CameraRollDomain holds "Media/<path>"
// for every entry under DCIM/ and PhotoData/ of the media area, each
// installed user app has its AppDomain with its container, HomeDomain holds
// the home screen (Library/SpringBoard/IconState.plist) beside the system
// domains' databases of the default content.
FileTree phoneBackupContent(const Profile &profile);
// Where a phone's backup keeps its home screen, in HomeDomain, and the file
// SpringBoard keeps of an icon state (a binary property list of the dock,
// "buttonBar", and the pages, "iconLists").
inline constexpr char iconStateFilePath[] = "Library/SpringBoard/IconState.plist";
QByteArray iconStateFile(const QVariantList &iconState);

// Where a phone keeps its configuration profiles in a backup: the system
// group container of the profile service.
inline constexpr char configurationProfilesDomain[]
    = "SysSharedContainerDomain-systemgroup.com.apple.configurationprofiles";
// The files a phone backs up of its installed configuration profiles,
// "<relativePath>" in configurationProfilesDomain → bytes: for each one
// "Library/ConfigurationProfiles/profile-<SHA-256 hex of its identifier>.stub",
// a binary property list of the profile as the profile service lists it
// (PayloadIdentifier, PayloadType Configuration and the metadata of
// GetProfileList), without its payloads.
FileTree configurationProfileFiles(const QList<InstalledProfile> &profiles);

} // namespace VirtualPhone
