// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateDetector.h"

#include "Duplicates/DuplicateLog.h"

#include <QThreadStorage>

#include <tesseract/capi.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace Qivo::DuplicateDetector {

namespace {

// Tesseract fans each line out over OpenMP threads, which spin instead of
// working when the machine is busy (a 640-px page went from 0.3 s to over
// 30 s under load), and the scan already reads on several workers. So its
// parallel regions are made inactive on each reading thread: libgomp is in
// the process already (Qt's hashing brings it) and reads its thread limit
// only once, when it loads, so the active-levels limit is what is left.
// The library is opened at run time through its C interface, whose calls are
// few and stable.
struct TextLibrary
{
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPIInit3) init = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPISetSourceResolution) setResolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessResultIteratorConfidence) confidence = nullptr;
    decltype(&TessResultIteratorGetPageIteratorConst) pageIterator = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    bool loaded = false;
};

constexpr int minimumTextSide = 480;

template <typename T> bool bind(void *handle, const char *name, T &slot)
{
    slot = reinterpret_cast<T>(dlsym(handle, name));
    return slot != nullptr;
}

const TextLibrary &library()
{
    static TextLibrary lib;
    static std::once_flag once;
    std::call_once(once, [] {
        void *handle = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            qCWarning(lcDuplicates) << "The text reader is missing:" << dlerror();
            return;
        }
        lib.loaded = bind(handle, "TessBaseAPICreate", lib.create) && bind(handle, "TessBaseAPIDelete", lib.destroy)
            && bind(handle, "TessBaseAPISetVariable", lib.setVariable) && bind(handle, "TessBaseAPIInit3", lib.init)
            && bind(handle, "TessBaseAPISetImage", lib.setImage)
            && bind(handle, "TessBaseAPISetSourceResolution", lib.setResolution)
            && bind(handle, "TessBaseAPIRecognize", lib.recognize)
            && bind(handle, "TessBaseAPIGetIterator", lib.iterator) && bind(handle, "TessBaseAPIClear", lib.clear)
            && bind(handle, "TessResultIteratorDelete", lib.deleteIterator)
            && bind(handle, "TessResultIteratorConfidence", lib.confidence)
            && bind(handle, "TessResultIteratorGetPageIteratorConst", lib.pageIterator)
            && bind(handle, "TessPageIteratorBoundingBox", lib.boundingBox)
            && bind(handle, "TessResultIteratorNext", lib.next);
        if (!lib.loaded)
            qCWarning(lcDuplicates) << "The text reader lacks a call it needs";
    });
    return lib;
}

// The limit is kept per thread, so every thread that reads sets it.
void serialiseParallelRegions()
{
    using SetLevels = void (*)(int);
    static const auto setLevels = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setLevels)
        setLevels(0);
}

// One reader per thread: a reader is not safe to share, and loading the
// language model costs more than reading a page.
TessBaseAPI *reader()
{
    const TextLibrary &lib = library();
    if (!lib.loaded)
        return nullptr;
    struct Owned
    {
        TessBaseAPI *api = nullptr;
        bool tried = false;
        ~Owned()
        {
            if (api)
                library().destroy(api);
        }
    };
    // Held in Qt's per-thread storage, not in a thread_local: Qt frees it as
    // the thread finishes, before QThread::wait (and so a pool's
    // waitForDone) returns, whereas a thread_local goes only as the system
    // thread ends, after that. At exit, on a loaded machine, that came after
    // the library's own model cache had gone, and the reader's models were
    // never freed (the sanitizer build's leak check found them).
    static QThreadStorage<Owned *> perThread;
    if (!perThread.hasLocalData())
        perThread.setLocalData(new Owned);
    Owned &owned = *perThread.localData();
    if (!owned.tried) {
        owned.tried = true;
        serialiseParallelRegions();
        TessBaseAPI *api = lib.create();
        // The library writes its notes to stderr unless told otherwise.
        lib.setVariable(api, "debug_file", "/dev/null");
        if (lib.init(api, nullptr, "eng") == 0) {
            owned.api = api;
        } else {
            qCWarning(lcDuplicates) << "The text reader has no English model";
            lib.destroy(api);
        }
    }
    return owned.api;
}

} // namespace

void prepareTextReader()
{
    (void)library();
}

float measureTextConfidence(const QImage &image)
{
    if (image.isNull())
        return 0;
    TessBaseAPI *api = reader();
    if (!api)
        return 0;
    const TextLibrary &lib = library();
    // A tall screenshot scaled to 640 px has type a dozen pixels high, too
    // small to read: the narrow side is brought up to 480 px first.
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int narrow = std::min(grey.width(), grey.height());
    if (narrow > 0 && narrow < minimumTextSide)
        grey = grey.scaled(
            grey.size() * (double(minimumTextSide) / narrow), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    lib.setImage(api, grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    lib.setResolution(api, 96);
    // A photo's shapes, on a small thumbnail made larger, read as a word or
    // two as tall as the shapes (a triangle for an "A" a third of the
    // picture high), which alone covered more than text would. Words of a
    // page or a screen are a small part of its height, headings included.
    const int tallest = int(std::min(grey.width(), grey.height()) * textWordHeightLimit);
    double covered = 0;
    if (lib.recognize(api, nullptr) == 0) {
        if (TessResultIterator *words = lib.iterator(api)) {
            do {
                if (lib.confidence(words, tesseract::RIL_WORD) < 60.0f)
                    continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!lib.boundingBox(lib.pageIterator(words), tesseract::RIL_WORD, &left, &top, &right, &bottom))
                    continue;
                if (bottom - top <= tallest)
                    covered += double(std::max(0, right - left)) * std::max(0, bottom - top);
            } while (lib.next(words, tesseract::RIL_WORD));
            lib.deleteIterator(words);
        }
    }
    lib.clear(api);
    const double share = covered / (double(grey.width()) * grey.height());
    return float(std::clamp(0.5 * share / textCoverageAtHalf, 0.0, 1.0));
}

} // namespace Qivo::DuplicateDetector
