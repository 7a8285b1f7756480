#pragma once

// The FFT's rounding path. The transforms take the C library's sine at a few
// dozen arguments (theta = direction * pi / dual and theta / 2 in each stage,
// both directions); the check evaluates it there and compares it with
// correctly rounded values built into the program. The difference it finds
// sets the bounds within which the FFT's outputs may differ from the known
// ones (see sine.cpp for the derivations).

// A sine further than this from the correctly rounded value, in units in the
// last place, at any of the arguments is a wrong answer in itself.
constexpr int CHECK_SINE_ULPS = 4;

// The built-in values serve transforms of up to 2^CHECK_SINE_LOG_MAX points.
constexpr int CHECK_SINE_LOG_MAX = 20;

// The most distinct arguments of a transform: both signs of pi * 2^-k for
// k = 0 .. CHECK_SINE_LOG_MAX.
constexpr int CHECK_SINE_ARGUMENTS_MAX = 2 * (CHECK_SINE_LOG_MAX + 1);

// What the C library's sine gives at the arguments of transforms of one size.
struct CheckSine {
    int arguments;         // M: the distinct arguments
    int differing;         // K: those where it is not the correctly rounded value
    bool known;            // every argument has a built-in value
    double worst_ulps;     // N: the largest distance, in doubles apart (infinity
                           // for a NaN, an infinity or the wrong sign)
    double worst_argument; // an argument where N is reached
    double worst_value;    // the library's sine there
    double worst_known;    // the correctly rounded value there
    // The first-order change, relative to its output's norm, that the sine's
    // difference from the correctly rounded one makes to a forward [0] and an
    // inverse [1] transform: the sum over stages of (dual - 1) * dm.
    double change[2];
    // A bound on the relative error of a forward [0] and an inverse [1]
    // transform computed with this sine: the product over stages of
    // (1 + eta) minus 1.
    double error[2];
};

// Writes the distinct arguments at which transforms of `points` points (a
// power of two, at most 2^CHECK_SINE_LOG_MAX) take the sine to args (room
// for CHECK_SINE_ARGUMENTS_MAX) in the order the transforms first use them,
// and returns their number.
int check_sine_arguments(int points, double* args);

// The built-in correctly rounded sine of x: true and *value when x is one of
// the arguments of some transform of up to 2^CHECK_SINE_LOG_MAX points;
// false otherwise.
bool check_sine_known(double x, double* value);

// Evaluates the C library's sine at every argument of transforms of
// `points` points (a power of two) and writes what it found to *out.
void check_sine(int points, CheckSine* out);

// How far the outputs of a forward-inverse pair computed with the sine of *e
// may be from those computed with the correctly rounded one, in one
// projection of n output doubles on signs of +1 and -1 (check_project):
// norm is the 2-norm of the input, known and computed the two projections.
double check_sine_projection_bound(const CheckSine* e, double norm, int n, double known,
                                   double computed);

// How far from its input (2-norm) the data may be after `pairs`
// forward-inverse pairs computed with the sine of *e, for an input of 2-norm
// `norm`.
double check_sine_drift_bound(const CheckSine* e, long pairs, double norm);
