/*
 * Evaluates the step response in closed form: omega 18 and t 0.1 give about 0.54.
 */
#include "ClipSpring.h"

#include <cmath>

namespace varn::ClipSpring {

double step(double t, double omega) {
    if (!(t > 0)) return 0;
    const double x = omega * t;
    return 1 - (1 + x) * std::exp(-x);
}

}  // namespace varn::ClipSpring
