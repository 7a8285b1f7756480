// Every judgement reads a problem's outputs through its kernel's description
// (Kernel::outputs) and compares them with the known answers (answers.cpp),
// which were produced by a build whose kernels match independent references
// and are data here, never computed by this program. The order within a
// judgement is fixed: integer outputs before blocks, a sine beyond
// CHECK_SINE_ULPS before anything it could explain, and the first
// difference found is the one named.
#include "check/check.h"

#include "check/answers.h"
#include "check/outputs.h"
#include "check/sine.h"
#include "support/fatal.h"
#include "support/random.h"

#include <math.h>
#include <stdio.h>

static const char* const CHECK_TIMED = " of the timed work";

static void check_report_wrong(const Kernel* kernel, const char* what) {
    fatal_clear_line();
    fprintf(stderr, "veltrix2: %s computed a wrong answer: %s\n", kernel->name, what);
}

// A fresh generator as KERNELS[k]'s measurement found it at sizes *s: past
// the draws of the problems of the kernels before it.
static RandomStream* check_stream_at(const ProblemSizes* s, int k) {
    RandomStream* r = random_new(SHARED_SEED);
    if (r == nullptr) {
        fatal_no_memory("the generator of the check");
    }
    for (int before = 0; before < k; before++) {
        KERNELS[before]->release(KERNELS[before]->build(kernel_sizes(s, before), r));
    }
    return r;
}

// KERNELS[k]'s problem at sizes *s as its measurement received it.
static void* check_build(const ProblemSizes* s, int k) {
    RandomStream* r = check_stream_at(s, k);
    void* problem = KERNELS[k]->build(kernel_sizes(s, k), r);
    random_delete(r);
    return problem;
}

// False, with what is wrong in text, when the sine of *e is beyond
// CHECK_SINE_ULPS somewhere or cannot be judged.
static bool check_sine_acceptable(const CheckSine* e, char* text, int size) {
    if (!e->known) {
        snprintf(text, (size_t)size,
                 "no correctly rounded sine is built in for all %d arguments of the transforms",
                 e->arguments);
        return false;
    }
    if (!(e->worst_ulps <= CHECK_SINE_ULPS)) {
        snprintf(text, (size_t)size,
                 "this C library's sine is more than %d ulp from the correctly rounded one: "
                 "sin(%.17g) gave %.17g, correctly rounded %.17g",
                 CHECK_SINE_ULPS, e->worst_argument, e->worst_value, e->worst_known);
        return false;
    }
    return true;
}

CheckVerdict check_timed(const ProblemSizes* s, int k, void* problem) {
    const CheckKnown* known = check_known(s);
    if (known == nullptr) {
        return CHECK_UNCHECKED;
    }
    const Kernel* kernel = KERNELS[k];
    KernelOutputs o;
    kernel->outputs(problem, &o);
    char text[512];
    if (kernel->repeats_outputs) {
        if (!check_same(&known[k], &o, CHECK_TIMED, text, (int)sizeof text)) {
            check_report_wrong(kernel, text);
            return CHECK_WRONG;
        }
        return CHECK_SAME;
    }
    if (!check_finite(&o, CHECK_TIMED, text, (int)sizeof text)) {
        check_report_wrong(kernel, text);
        return CHECK_WRONG;
    }
    if (kernel->sine_points != nullptr && o.round_trips > 0) {
        CheckSine e;
        check_sine(kernel->sine_points(kernel_sizes(s, k)), &e);
        if (!check_sine_acceptable(&e, text, (int)sizeof text)) {
            check_report_wrong(kernel, text);
            return CHECK_WRONG;
        }
        // The input is drawn again, value by value, beside the outputs: the
        // FFT's data are its draws in order, and no second copy of them is
        // held while the measured problem is.
        RandomStream* input = check_stream_at(s, k);
        CheckDrawnDistance d;
        check_distance_drawn(&o, input, &d);
        random_delete(input);
        double bound = check_sine_drift_bound(&e, o.round_trips, d.norm);
        if (!(d.distance <= bound)) {
            int row = d.farthest / o.row_length;
            int col = d.farthest % o.row_length;
            snprintf(text, sizeof text,
                     "the outputs of the timed work are %.3g from its input (2-norm), beyond the "
                     "bound %.3g of %ld forward-inverse pair%s; farthest is output %d: %.17g, "
                     "its input %.17g",
                     d.distance, bound, o.round_trips, o.round_trips == 1 ? "" : "s", d.farthest,
                     o.rows[row][col], d.farthest_input);
            check_report_wrong(kernel, text);
            return CHECK_WRONG;
        }
    }
    return CHECK_UNCHECKED;
}

// The FFT's rounding path: the outputs of o, not the known bits, judged by
// their projections. *e is the sine's evidence, norm the input's 2-norm.
static CheckVerdict check_rounding(const Kernel* kernel, const CheckKnown* known,
                                   const KernelOutputs* o, const CheckSine* e, double norm) {
    double p[CHECK_PROJECTIONS];
    check_project(o, p);
    int n = o->row_count * o->row_length;
    for (int j = 0; j < CHECK_PROJECTIONS; j++) {
        double bound = check_sine_projection_bound(e, norm, n, known->projections[j], p[j]);
        double off = fabs(p[j] - known->projections[j]);
        if (!(off <= bound)) {
            char text[512];
            snprintf(text, sizeof text,
                     "projection %d of the outputs is %.3g from the known one, beyond the bound "
                     "%.3g that this C library's sine allows (%.17g, known %.17g)",
                     j, off, bound, p[j], known->projections[j]);
            check_report_wrong(kernel, text);
            return CHECK_WRONG;
        }
    }
    return CHECK_ROUNDING;
}

// Runs KERNELS[k]'s fixed work on problem (as built) and judges its outputs
// against known. *e receives the sine's evidence when the kernel takes the
// sine, and e->arguments is 0 otherwise.
static CheckVerdict check_judge(const ProblemSizes* s, int k, void* problem,
                                const CheckKnown* known, CheckSine* e) {
    const Kernel* kernel = KERNELS[k];
    KernelOutputs o;
    double norm = 0.0;
    e->arguments = 0;
    e->differing = 0;
    if (kernel->sine_points != nullptr) {
        kernel->outputs(problem, &o);
        norm = check_norm(&o);
        check_sine(kernel->sine_points(kernel_sizes(s, k)), e);
    }
    kernel->work(problem, kernel->check_cycles);
    kernel->outputs(problem, &o);
    char text[512];
    if (kernel->sine_points != nullptr && !check_sine_acceptable(e, text, (int)sizeof text)) {
        check_report_wrong(kernel, text);
        return CHECK_WRONG;
    }
    if (check_same(known, &o, "", text, (int)sizeof text)) {
        return CHECK_SAME;
    }
    if (kernel->sine_points == nullptr || e->differing == 0) {
        check_report_wrong(kernel, text);
        return CHECK_WRONG;
    }
    return check_rounding(kernel, known, &o, e, norm);
}

CheckVerdict check_fixed(const ProblemSizes* s, int k, const CheckKnown* known) {
    void* problem = check_build(s, k);
    CheckSine e;
    CheckVerdict v = check_judge(s, k, problem, known, &e);
    KERNELS[k]->release(problem);
    return v;
}

bool check_run(const ProblemSizes* s, unsigned selected, CheckVerdict* verdicts,
               char* sine_warning, int sine_warning_size) {
    const CheckKnown* known = check_known(s);
    bool wrong = false;
    int last = -1;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (known == nullptr && verdicts[k] != CHECK_WRONG) {
            verdicts[k] = CHECK_UNCHECKED;
        }
        wrong = wrong || verdicts[k] == CHECK_WRONG;
        if (verdicts[k] == CHECK_UNCHECKED && (selected & (1u << k)) != 0) {
            last = k;
        }
    }
    if (known == nullptr || last < 0) {
        return wrong;
    }
    RandomStream* r = random_new(SHARED_SEED);
    if (r == nullptr) {
        fatal_no_memory("the generator of the check");
    }
    CheckSine sine = {};
    for (int k = 0; k <= last; k++) {
        const Kernel* kernel = KERNELS[k];
        void* problem = kernel->build(kernel_sizes(s, k), r);
        if (verdicts[k] == CHECK_UNCHECKED && (selected & (1u << k)) != 0) {
            CheckSine e;
            verdicts[k] = check_judge(s, k, problem, &known[k], &e);
            wrong = wrong || verdicts[k] == CHECK_WRONG;
            if (e.arguments > 0) {
                sine = e;
            }
        }
        kernel->release(problem);
    }
    random_delete(r);
    if (sine_warning != nullptr) {
        sine_warning[0] = '\0';
    }
    if (sine.differing > 0 && sine.worst_ulps <= CHECK_SINE_ULPS) {
        char text[256];
        snprintf(text, sizeof text,
                 "this C library's sine differs from the correctly rounded one by up to %.0f ulp "
                 "at %d of the %d arguments the FFT uses",
                 sine.worst_ulps, sine.differing, sine.arguments);
        if (sine_warning != nullptr) {
            snprintf(sine_warning, (size_t)sine_warning_size, "%s", text);
        } else {
            fatal_clear_line();
            fprintf(stderr, "veltrix2: warning: %s\n", text);
        }
    }
    return wrong;
}
