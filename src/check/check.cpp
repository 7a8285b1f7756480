// Each kernel's problem is built through its description on one fresh
// generator, in the run order, so its inputs are exactly what its
// measurement received. The fixed work then runs outside any timed region
// and its outputs are digested: every output double's bits, row by row, and
// separately the integer outputs. The known answers (answers.cpp) were
// produced once by a build whose kernels match independent references; they
// are data here and never computed by this program.
#include "check/check.h"

#include "support/digest.h"
#include "support/fatal.h"
#include "support/random.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

void check_digest(void* problem, const Kernel* k, CheckResult* out) {
    KernelOutputs o;
    k->outputs(problem, &o);
    memset(out, 0, sizeof *out);
    out->digest = DIGEST_START;
    double sum = 0.0;
    for (int i = 0; i < o.row_count; i++) {
        out->digest = digest_doubles(out->digest, o.rows[i], o.row_length);
        for (int j = 0; j < o.row_length; j++) {
            sum += o.rows[i][j];
        }
    }
    if (o.ints != nullptr) {
        out->exact = DIGEST_START;
        for (int i = 0; i < o.int_count; i++) {
            out->exact = digest_u64(out->exact, (uint64_t)(int64_t)o.ints[i]);
        }
    }
    out->summary[0] = sum;
    out->summary[1] = o.rows[0][0];
    out->summary[2] = o.rows[o.row_count / 2][o.row_length / 2];
    out->summary[3] = o.rows[o.row_count - 1][o.row_length - 1];
}

void check_compute(const ProblemSizes* s, int k, CheckResult* out) {
    RandomStream* r = random_new(SHARED_SEED);
    if (r == nullptr) {
        fatal_no_memory("the generator of the check");
    }
    for (int before = 0; before < k; before++) {
        KERNELS[before]->release(KERNELS[before]->build(s, r));
    }
    const Kernel* kernel = KERNELS[k];
    void* problem = kernel->build(s, r);
    kernel->work(problem, kernel->check_cycles);
    check_digest(problem, kernel, out);
    kernel->release(problem);
    random_delete(r);
}

extern const CheckResult CHECK_KNOWN_DEFAULT[KERNEL_COUNT];
extern const CheckResult CHECK_KNOWN_LARGE[KERNEL_COUNT];

const CheckResult* check_known(const ProblemSizes* s) {
    if (*s == SIZES_DEFAULT) {
        return CHECK_KNOWN_DEFAULT;
    }
    if (*s == SIZES_LARGE) {
        return CHECK_KNOWN_LARGE;
    }
    return nullptr;
}

CheckVerdict check_compare(const CheckResult* expected, const CheckResult* computed, int* which) {
    *which = -1;
    if (expected->digest == computed->digest && expected->exact == computed->exact) {
        return CHECK_SAME;
    }
    if (expected->exact != computed->exact) {
        return CHECK_WRONG;
    }
    double worst = 0.0;
    for (int i = 0; i < CHECK_SUMMARIES; i++) {
        double e = expected->summary[i];
        double c = computed->summary[i];
        double scale = fmax(fabs(e), 1.0);
        double off = fabs(c - e) / scale;
        // A NaN compares false everywhere: it is the worst of all.
        if (!(off <= CHECK_TOLERANCE) && (*which < 0 || !(off <= worst))) {
            *which = i;
            worst = off;
        }
    }
    return *which < 0 ? CHECK_ROUNDING : CHECK_WRONG;
}

const char* check_summary_name(int i) {
    static const char* const NAMES[CHECK_SUMMARIES] = {
        "sum of the outputs",
        "first output",
        "middle output",
        "last output",
    };
    return NAMES[i];
}

bool check_run(const ProblemSizes* s, CheckVerdict* verdicts) {
    const CheckResult* known = check_known(s);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        verdicts[k] = CHECK_UNCHECKED;
    }
    if (known == nullptr) {
        return false;
    }
    RandomStream* r = random_new(SHARED_SEED);
    if (r == nullptr) {
        fatal_no_memory("the generator of the check");
    }
    unsigned rounding = 0;
    bool wrong = false;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const Kernel* kernel = KERNELS[k];
        void* problem = kernel->build(s, r);
        kernel->work(problem, kernel->check_cycles);
        CheckResult got;
        check_digest(problem, kernel, &got);
        kernel->release(problem);
        int which = -1;
        verdicts[k] = check_compare(&known[k], &got, &which);
        if (verdicts[k] == CHECK_ROUNDING) {
            rounding |= 1u << k;
        } else if (verdicts[k] == CHECK_WRONG) {
            wrong = true;
            if (which < 0) {
                fprintf(stderr,
                        "veltrix2: %s computed a wrong answer: expected integer digest "
                        "0x%016llx, computed 0x%016llx\n",
                        kernel->name, (unsigned long long)known[k].exact,
                        (unsigned long long)got.exact);
            } else {
                fprintf(stderr,
                        "veltrix2: %s computed a wrong answer: %s expected %.17g, computed "
                        "%.17g\n",
                        kernel->name, check_summary_name(which), known[k].summary[which],
                        got.summary[which]);
            }
        }
    }
    random_delete(r);
    if (rounding != 0) {
        char names[128];
        kernel_join_names(rounding, names, (int)sizeof names);
        fprintf(stderr,
                "veltrix2: warning: the answers of %s agree with the known ones to rounding, "
                "not bit for bit\n",
                names);
    }
    return wrong;
}
