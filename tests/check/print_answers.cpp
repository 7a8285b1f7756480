// Prints src/check/answers.cpp: the check's known answers as this build
// computes them. Run it only from a build whose kernels pass their tests
// against the independent references (tests/kernels, tests/check), on a C
// library whose sine is correctly rounded at the transforms' arguments (it
// refuses otherwise), then format the file with clang-format:
//   build/tests/veltrix2_print_answers > src/check/answers.cpp
//   clang-format -i src/check/answers.cpp
// The whole digests of SOR, Monte Carlo, the sparse product and LU are the
// ones every earlier build computed; the tests pin them.
#include "check/answers.h"
#include "check/outputs.h"
#include "check/sine.h"
#include "support/random.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static const char* const SET_NAMES[2] = {"DEFAULT", "LARGE"};
static const ProblemSizes* const SETS[2] = {&SIZES_DEFAULT, &SIZES_LARGE};

// The name of kernel k's array `what` at set `set`: "SPARSE_LARGE_BLOCKS".
static void print_name(int k, int set, const char* what) {
    for (const char* c = KERNELS[k]->word; *c != '\0'; c++) {
        putchar(toupper((unsigned char)*c));
    }
    printf("_%s_%s", SET_NAMES[set], what);
}

struct Printed {
    uint64_t digest;
    uint64_t exact;
    int blocks;
    int ints;
    double projections[CHECK_PROJECTIONS];
};

// Prints kernel k's arrays at set `set` and fills *out.
static void print_kernel(int set, int k, const KernelOutputs* o, Printed* out) {
    const Kernel* kernel = KERNELS[k];
    out->blocks = check_block_count(o);
    uint64_t* blocks = (uint64_t*)malloc(sizeof(uint64_t) * (size_t)out->blocks);
    if (blocks == nullptr) {
        fputs("veltrix2_print_answers: out of memory\n", stderr);
        exit(1);
    }
    check_digests(o, &out->digest, &out->exact, blocks);
    printf("static const uint64_t ");
    print_name(k, set, "BLOCKS");
    printf("[%d] = {\n", out->blocks);
    for (int b = 0; b < out->blocks; b++) {
        printf("%s0x%016" PRIx64 "ull", b > 0 ? ", " : "", blocks[b]);
    }
    printf("};\n");
    free(blocks);
    out->ints = o->ints == nullptr ? 0 : o->int_count;
    if (out->ints > 0) {
        printf("static const int ");
        print_name(k, set, "INTS");
        printf("[%d] = {\n", out->ints);
        for (int i = 0; i < out->ints; i++) {
            printf("%s%d", i > 0 ? ", " : "", o->ints[i]);
        }
        printf("};\n");
    }
    for (double& p : out->projections) {
        p = 0.0;
    }
    if (kernel->sine_points != nullptr) {
        check_project(o, out->projections);
    }
}

int main() {
    printf("// The known answers: what every correct build computes in the check's\n"
           "// fixed work, at the default and at the large sizes. Printed by\n"
           "// tests/check/print_answers.cpp (see there) from a build whose kernels\n"
           "// match the independent references of the tests; the tests tie these\n"
           "// values to those references again.\n"
           "#include \"check/answers.h\"\n\n");
    for (int set = 0; set < 2; set++) {
        const ProblemSizes* s = SETS[set];
        bool sine_right = true;
        for (int k = 0; k < KERNEL_COUNT; k++) {
            if (KERNELS[k]->sine_points != nullptr) {
                CheckSine e;
                check_sine(KERNELS[k]->sine_points(kernel_sizes(s, k)), &e);
                sine_right = sine_right && e.known && e.differing == 0;
            }
        }
        if (!sine_right) {
            fputs("veltrix2_print_answers: this C library's sine is not correctly rounded at the "
                  "transforms' arguments\n",
                  stderr);
            return 1;
        }
        Printed printed[KERNEL_COUNT];
        RandomStream* r = random_new(SHARED_SEED);
        for (int k = 0; k < KERNEL_COUNT; k++) {
            const Kernel* kernel = KERNELS[k];
            void* problem = kernel->build(kernel_sizes(s, k), r);
            kernel->work(problem, kernel->check_cycles);
            KernelOutputs o;
            kernel->outputs(problem, &o);
            print_kernel(set, k, &o, &printed[k]);
            kernel->release(problem);
        }
        random_delete(r);
        printf("const CheckKnown CHECK_KNOWN_%s[KERNEL_COUNT] = {\n", SET_NAMES[set]);
        for (int k = 0; k < KERNEL_COUNT; k++) {
            const Printed& p = printed[k];
            printf("{0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull, ", p.digest, p.exact);
            print_name(k, set, "BLOCKS");
            printf(", %d, ", p.blocks);
            if (p.ints > 0) {
                print_name(k, set, "INTS");
                printf(", %d, ", p.ints);
            } else {
                printf("nullptr, 0, ");
            }
            printf("{%a, %a, %a, %a}},\n", p.projections[0], p.projections[1], p.projections[2],
                   p.projections[3]);
        }
        printf("};\n\n");
    }
    printf("const CheckKnown* check_known(const ProblemSizes* s) {\n"
           "if (*s == SIZES_DEFAULT) {\nreturn CHECK_KNOWN_DEFAULT;\n}\n"
           "if (*s == SIZES_LARGE) {\nreturn CHECK_KNOWN_LARGE;\n}\n"
           "return nullptr;\n}\n");
    return 0;
}
