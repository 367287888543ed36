// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ViewHarness.h"

#include <QAnimationDriver>

namespace QivoTest {

// The animations' clock while it lives: time moves only when the test
// advances it, a frame at a time, so what still animates after a scroll or
// a page change is seen without waiting for it. While it is installed, an
// animation that runs keeps `isRunning()` true whether or not it changes
// anything drawn: in the application such an animation has the window draw
// a frame at every refresh of the screen.
class SteppedAnimations : public QAnimationDriver
{
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    SteppedAnimations(const SteppedAnimations &) = delete;
    SteppedAnimations &operator=(const SteppedAnimations &) = delete;

    qint64 elapsed() const override { return m_ms; }
    // Runs `ms` of animation, a 60 Hz frame at a time, with the events and
    // frames each brings; `eachFrame` runs after each.
    template <typename EachFrame> void run(int ms, EachFrame eachFrame)
    {
        for (int t = 0; t < ms; t += 16) {
            m_ms += 16;
            advance();
            ViewHarness::settle();
            eachFrame();
        }
    }
    void run(int ms)
    {
        run(ms, [] {});
    }

private:
    qint64 m_ms = 0;
};

} // namespace QivoTest
