// The sine at the transforms' arguments, and the bounds it sets. u = 2^-53
// is the unit roundoff; a stage pairs points D = dual apart (D = 1, 2, ...,
// n/2) and takes s = sin(theta), t = sin(theta / 2), theta = +-pi / D, and
// s2 = fl(2 t t); its twiddles are w_0 = 1 and w_(a+1) = w_a m, with
// m = (1 - s2) + i s, for a < D.
//
// The change a different sine makes (the rounding path). Let ds, dt be how
// far the library's s, t are from the correctly rounded ones. The
// multiplier m then moves by at most
//   dm = ds + 2 dt (2 |t| + dt) + [dt != 0] 2u s2
// (the last term: fl(2 t t) rounds anew), and after a steps the twiddle by
// a dm to first order: at most (D - 1) dm in the stage. A stage whose
// twiddles move by tau moves its output by at most tau relative to the
// output's norm: a butterfly (x, y) -> (x + w y, x - w y) moves both parts
// by |dw| |y|, and the exact stage multiplies the norm by sqrt 2. Every
// later stage, and the inverse's exact scaling by 1/n, multiply norms
// exactly alike, and the inverse maps the forward's change back to the
// input's scale, so a forward-inverse pair's outputs move, in 2-norm, by at
// most
//   S = (change[0] + change[1]) * |x|,   change = sum over stages of (D - 1) dm,
// |x| the 2-norm of the input. That is first order in the sine's
// difference; the rounding of the moved values follows the move (measured
// with sines 1, 2 and 4 ulp off at both sizes: the move's 2-norm is about
// an eighth of S, and no projection of it exceeds a fifth of S). A
// projection on fixed random signs of a vector it does not depend on
// exceeds 8 times the vector's 2-norm with probability at most 2 exp(-32),
// about 3e-14 (Hoeffding), so one projection may differ from its known
// value by
//   B = 8 S + 2u (|known| + |computed|) + 8 n^1.5 u^2 |x|,
// the last two terms the error of both compensated sums (outputs.h, with
// sum |o_i| <= sqrt n |x|). With a sine 2 ulp off everywhere B is 4.0e-12
// at the default size and 2.5e-10 at the large one (4.8e-10 at 4 ulp): one
// output off by 1e-9 of the outputs' scale (values below 1) moves every
// projection by that much and is caught.
//
// The drift of the timed work (a worst-case bound). The library's s and t
// are within ds + u |s| and dt + u |t| of the exact sine (a correctly
// rounded value is within half an ulp, at most u |value|), so m is within
// dm' = (ds + u |s|) + 2u t^2 + 2 dt' (2 |t| + dt') of exp(i theta),
// dt' = dt + u |t|. One step of the recurrence rounds two products and two
// subtractions per part: at most 9u |w| a part, 13u |w| in modulus, taken
// as 17u to cover the higher-order terms. With c = dm' + 17u the twiddle
// errors obey e_(a+1) <= (1 + c) e_a + c, so
//   mu = (D - 1) c exp((D - 1) c) + 1.2u,
// the 1.2u for the angle itself (fl(pi) is 1.1u from pi). As in the
// standard analysis of the radix-2 transform (Higham, Accuracy and
// Stability of Numerical Algorithms, 24.1), a stage with twiddles within mu
// adds a relative error of at most eta = mu + gamma_4 (sqrt 2 + mu), which
// is below mu + 6u, so a transform's relative error is at most
//   error = product over stages of (1 + eta) - 1.
// A pair returns y to y + e with |e| <= ((1 + error[0]) (1 + error[1]) - 1)
// |y| = eps |y|, and P pairs of data that are never redrawn end within
//   ((1 + eps)^P - 1) |x|
// of the input x. The recurrence's growth makes eps about 34 n u: 3.8e-12
// at 1024 points, 4.0e-9 at 2^20.
#include "check/sine.h"

#include "kernels/fft.h"
#include "support/strict_fp.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

static const double CHECK_U = 0x1p-53;

// sin(fl(pi) * 2^-k) for k = 0 .. CHECK_SINE_LOG_MAX, correctly rounded:
// each was computed in 300-bit arithmetic and rounded to the nearest
// double, and the tests derive each again from a double-double series. An
// argument and its value; the negative arguments have the negated values.
static const double CHECK_SINES[CHECK_SINE_LOG_MAX + 1][2] = {
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},  {0x1.921fb54442d18p+0, 0x1.0000000000000p+0},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1},   {0x1.921fb54442d18p-2, 0x1.87de2a6aea963p-2},
    {0x1.921fb54442d18p-3, 0x1.8f8b83c69a60ap-3},   {0x1.921fb54442d18p-4, 0x1.917a6bc29b42cp-4},
    {0x1.921fb54442d18p-5, 0x1.91f65f10dd814p-5},   {0x1.921fb54442d18p-6, 0x1.92155f7a3667ep-6},
    {0x1.921fb54442d18p-7, 0x1.921d1fcdec784p-7},   {0x1.921fb54442d18p-8, 0x1.921f0fe670071p-8},
    {0x1.921fb54442d18p-9, 0x1.921f8becca4bap-9},   {0x1.921fb54442d18p-10, 0x1.921faaee6472dp-10},
    {0x1.921fb54442d18p-11, 0x1.921fb2aecb360p-11}, {0x1.921fb54442d18p-12, 0x1.921fb49ee4ea6p-12},
    {0x1.921fb54442d18p-13, 0x1.921fb51aeb57bp-13}, {0x1.921fb54442d18p-14, 0x1.921fb539ecf31p-14},
    {0x1.921fb54442d18p-15, 0x1.921fb541ad59ep-15}, {0x1.921fb54442d18p-16, 0x1.921fb5439d73ap-16},
    {0x1.921fb54442d18p-17, 0x1.921fb544197a0p-17}, {0x1.921fb54442d18p-18, 0x1.921fb544387bap-18},
    {0x1.921fb54442d18p-19, 0x1.921fb544403c1p-19},
};

int check_sine_arguments(int points, double* args) {
    int count = 0;
    for (int direction = -1; direction <= 1; direction += 2) {
        for (int dual = 1; dual < points; dual *= 2) {
            double theta = fft_stage_angle(direction, dual);
            const double stage[2] = {theta, theta / 2.0};
            for (double x : stage) {
                bool seen = false;
                for (int i = 0; i < count && !seen; i++) {
                    seen = args[i] == x;
                }
                if (!seen && count < CHECK_SINE_ARGUMENTS_MAX) {
                    args[count++] = x;
                }
            }
        }
    }
    return count;
}

bool check_sine_known(double x, double* value) {
    for (int k = 0; k <= CHECK_SINE_LOG_MAX; k++) {
        if (fabs(x) == CHECK_SINES[k][0]) {
            *value = x < 0.0 ? -CHECK_SINES[k][1] : CHECK_SINES[k][1];
            return true;
        }
    }
    return false;
}

// How many doubles apart a and b are; infinity for a NaN, an infinity or
// values of opposite signs.
static double check_ulps(double a, double b) {
    if (!isfinite(a) || !isfinite(b) || signbit(a) != signbit(b)) {
        return INFINITY;
    }
    uint64_t ua;
    uint64_t ub;
    memcpy(&ua, &a, sizeof ua);
    memcpy(&ub, &b, sizeof ub);
    return (double)(ua > ub ? ua - ub : ub - ua);
}

// The index of x among the count arguments.
static int check_sine_index(const double* args, int count, double x) {
    int i = 0;
    while (i < count - 1 && args[i] != x) {
        i++;
    }
    return i;
}

void check_sine(int points, CheckSine* out) {
    double args[CHECK_SINE_ARGUMENTS_MAX];
    double values[CHECK_SINE_ARGUMENTS_MAX];
    double known[CHECK_SINE_ARGUMENTS_MAX];
    out->arguments = check_sine_arguments(points, args);
    out->differing = 0;
    out->known = true;
    out->worst_ulps = 0.0;
    out->worst_argument = args[0];
    out->worst_value = 0.0;
    out->worst_known = 0.0;
    for (int i = 0; i < out->arguments; i++) {
        values[i] = sin(args[i]);
        known[i] = NAN;
        out->known = check_sine_known(args[i], &known[i]) && out->known;
        double ulps = check_ulps(values[i], known[i]);
        if (ulps > 0.0) {
            out->differing++;
        }
        if (ulps > out->worst_ulps || i == 0) {
            out->worst_ulps = ulps;
            out->worst_argument = args[i];
            out->worst_value = values[i];
            out->worst_known = known[i];
        }
    }
    const double u = CHECK_U;
    for (int d = 0; d < 2; d++) {
        int direction = d == 0 ? -1 : 1;
        double change = 0.0;
        double log_error = 0.0;
        for (int dual = 1; dual < points; dual *= 2) {
            double theta = fft_stage_angle(direction, dual);
            int is = check_sine_index(args, out->arguments, theta);
            int it = check_sine_index(args, out->arguments, theta / 2.0);
            double s = values[is];
            double t = values[it];
            double ds = fabs(s - known[is]);
            double dt = fabs(t - known[it]);
            double steps = (double)(dual - 1);
            double s2 = 2.0 * known[it] * known[it];
            double dm =
                ds + 2.0 * dt * (2.0 * fabs(known[it]) + dt) + (dt != 0.0 ? 2.0 * u * s2 : 0.0);
            change += steps * dm;
            double dt_exact = dt + u * fabs(known[it]);
            double dm_exact = (ds + u * fabs(known[is])) + 2.0 * u * t * t +
                              2.0 * dt_exact * (2.0 * fabs(t) + dt_exact);
            double c = dm_exact + 17.0 * u;
            double mu = dual > 1 ? steps * c * exp(steps * c) + 1.2 * u : 0.0;
            log_error += log1p(mu + 6.0 * u);
        }
        out->change[d] = change;
        out->error[d] = expm1(log_error);
    }
}

double check_sine_projection_bound(const CheckSine* e, double norm, int n, double known,
                                   double computed) {
    const double u = CHECK_U;
    double nd = (double)n;
    double moved = (e->change[0] + e->change[1]) * norm;
    return 8.0 * moved + 2.0 * u * (fabs(known) + fabs(computed)) +
           8.0 * nd * sqrt(nd) * u * u * norm;
}

double check_sine_drift_bound(const CheckSine* e, long pairs, double norm) {
    double pair = (1.0 + e->error[0]) * (1.0 + e->error[1]) - 1.0;
    return expm1((double)pairs * log1p(pair)) * norm;
}
