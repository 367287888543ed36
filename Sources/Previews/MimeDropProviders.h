#pragma once

#include "Previews/ItemProvider.h"

class QMimeData;

namespace Qivo {

// The item providers of a drop as Qt delivers it: one per dropped URL (a
// file URL item), or, when the source offers only a picture's data, one
// that hands it over as a temporary PNG file. Loads answer at once, on the
// calling thread.
ItemProviders itemProvidersFromMimeData(const QMimeData &data);

} // namespace Qivo
