// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace Qivo::Imaging {

// The most pixels one picture may hold when it is decoded, whatever its
// kind: a phone's 48-megapixel photo and its largest panorama (about 63)
// fit. Beyond it only an embedded thumbnail may stand in; the picture itself
// is refused from its header's size, before any decoder allocates for it.
inline constexpr qint64 pixelBudget = 80'000'000;

// Decodes of at least this many pixels take their share of the pixels that
// may be decoded at once; smaller ones (thumbnail items, screenshots) never
// wait.
inline constexpr qint64 largeDecodePixels = 16'000'000;

// Why a picture of `size` (as its header says) is not decoded, for the
// error and its log line; none when it is within the budget.
std::optional<QString> beyondPixelBudget(QSize size);

// A counting semaphore of pixels in flight: a large decode takes its pixels
// before it starts and gives them back when it ends, so however many
// threads decode whatever a phone holds, memory stays bounded (at most
// twice one largest picture in flight; a decoder holds about five bytes a
// pixel). Blocking: used on decoding threads only, never on the GUI thread.
class DecodeBudget
{
public:
    explicit DecodeBudget(qint64 pixelsInFlight);
    ~DecodeBudget();

    // Gives its pixels back when destroyed. Empty (nothing taken) for a
    // small decode.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        bool holds() const { return m_units > 0; }

    private:
        friend class DecodeBudget;
        Lease(DecodeBudget *budget, int units);
        DecodeBudget *m_budget = nullptr;
        int m_units = 0;
    };

    // Waits until `pixels` (a decode of more than the whole budget takes
    // all of it) are free.
    Lease take(qint64 pixels);
    // None when they are not free now.
    std::optional<Lease> tryTake(qint64 pixels);
    // The pixels free now, in the budget's units of a megapixel.
    int availableMegapixels() const;

    // The one budget every decoder of the process shares.
    static DecodeBudget &shared();

private:
    int unitsFor(qint64 pixels) const;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Qivo::Imaging
