#pragma once

#include <QString>

namespace Qivo {

class Clock;
class DuplicateScanner;
class MediaViewModel;

// Installs the duplicate scan on the media model: a DuplicateScanner over the
// model's own scanner, its state and its library facts, owned by the model.
// Each run writes only while the model still holds its session and run id; a
// new run stops the one before. `cacheDirectory` empty: the user's caches
// folder. Main thread.
DuplicateScanner *installDuplicateScan(MediaViewModel &media, Clock &clock, const QString &cacheDirectory = {});

} // namespace Qivo
