// The step response of a critically damped spring: how far a value has travelled from 0 to 1
// a time after a step, without overshoot. The auto-zoom plan eases its scale and focus with
// it. Pure functions; any thread.
#pragma once

namespace varn::ClipSpring {

// 0 for t ≤ 0 (or t not a number); else 1 − (1 + ω t) e^(−ω t).
double step(double t, double omega);

}  // namespace varn::ClipSpring
