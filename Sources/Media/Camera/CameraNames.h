// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the camera names and groups the phone's numbered files.
namespace Qivo::Camera::Names {

enum class Kind { Photo, Video, Sidecar, Other };

// By the extension, without regard to case: the media files the camera lists,
// the .AAE adjustments it hangs off them, and everything else it skips.
Kind kindOf(const QString &fileName);
std::optional<QString> utiOf(const QString &fileName);
// Every type utiOf gives, each once: a file keeps its type as a place in it.
const QStringList &utiTable();
// "IMG_0001.HEIC", "IMG_E0001.HEIC", "IMG_0001.MOV", "IMG_O0001.AAE" → "0001".
std::optional<QString> numberOf(const QString &fileName);
// The edit of a numbered photo ("IMG_E0001.HEIC").
bool isEdit(const QString &fileName);

} // namespace Qivo::Camera::Names
