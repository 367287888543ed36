// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

namespace VirtualPhone {

class Channel;
class Phone;

// com.apple.mobile.installation_proxy (Installation.cpp): Browse, Lookup and
// Uninstall; see docs/virtual-phone.md.
void serveInstallation(Phone &phone, Channel &channel);

// 30 store apps in the shapes a phone's installation service gives
// (StoreApps.cpp): metadata as binary property lists with every field the
// app list reads, one malformed, one with a numeric purchase date, one with
// none; SDKs 17.5 and 18.0; one app without DynamicDiskUsage; one without
// an icon. The icon state names every app (some under a display name of
// their own) with its modification date.
QList<App> storeApps();
// An icon as a store app's looks: a white mark on a coloured plate, square
// (the phone rounds its corners), PNG; each index its own colour and mark.
QByteArray storeAppIconPng(int index, int side = 120);
// Plain: the tests' one-colour squares; Drawn: storeAppIconPng's.
enum class StoreIcons { Plain, Drawn };
// The profile with those apps in place of its own user apps (its system apps
// stay) and their icon state; the app without an icon gets the placeholder,
// as on a phone.
Profile withStoreApps(Profile profile, StoreIcons icons = StoreIcons::Plain);

} // namespace VirtualPhone
