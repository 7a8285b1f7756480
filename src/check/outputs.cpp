// The outputs are read row by row; block b of a kernel's outputs is piece
// b % P of row b / P, with P = ceil(row_length / CHECK_BLOCK) pieces a row.
// Each block's digest starts afresh, while the whole digest runs on over
// every output, so one pass gives both. The projections walk the same order
// with a running index, so they do not depend on how the outputs are cut
// into rows.
#include "check/outputs.h"

#include "support/digest.h"
#include "support/strict_fp.h"

#include <math.h>
#include <stdio.h>

// Rounds up, so a short tail gets a piece of its own: a row of 1024 is 1 piece, a row of 1025 is
// 2, and an empty row is none.
static int check_pieces(const KernelOutputs* o) {
    return (o->row_length + CHECK_BLOCK - 1) / CHECK_BLOCK;
}

int check_block_count(const KernelOutputs* o) {
    return o->row_count * check_pieces(o);
}

// When blocks is not null it must have room for check_block_count(o) digests, as one is written
// per piece of every row.
void check_digests(const KernelOutputs* o, uint64_t* digest, uint64_t* exact, uint64_t* blocks) {
    uint64_t h = DIGEST_START;
    int pieces = check_pieces(o);
    for (int row = 0; row < o->row_count; row++) {
        for (int piece = 0; piece < pieces; piece++) {
            int first = piece * CHECK_BLOCK;
            // The last piece of a row takes what is left: with rows of 2500, piece 2 starts at
            // 2048 and holds 452 values.
            int count = o->row_length - first < CHECK_BLOCK ? o->row_length - first : CHECK_BLOCK;
            const double* values = o->rows[row] + first;
            h = digest_doubles(h, values, count);
            if (blocks != nullptr) {
                blocks[row * pieces + piece] = digest_doubles(DIGEST_START, values, count);
            }
        }
    }
    *digest = h;
    *exact = 0;
    // An exact of 0 stands for no integer outputs, so the digest is started only when there is an
    // array. Each int is sign-extended to 64 bits before it is hashed, so -1 goes in as all ones.
    if (o->ints != nullptr) {
        *exact = DIGEST_START;
        for (int i = 0; i < o->int_count; i++) {
            *exact = digest_u64(*exact, (uint64_t)(int64_t)o->ints[i]);
        }
    }
}

// Names the outputs at row `row`, columns first .. last, into text: "row 3",
// "row 3, columns 0 to 1023", "outputs 1024 to 2047" or "output 0". Returns
// true when the name is plural.
static bool check_name_outputs(const KernelOutputs* o, int row, int first, int last, char* text,
                               int size) {
    if (o->row_count == 1) {
        if (first == last) {
            snprintf(text, (size_t)size, "output %d", first);
            return false;
        }
        snprintf(text, (size_t)size, "outputs %d to %d", first, last);
        return true;
    }
    if (first == 0 && last == o->row_length - 1) {
        snprintf(text, (size_t)size, "row %d", row);
    } else {
        snprintf(text, (size_t)size, "row %d, columns %d to %d", row, first, last);
    }
    return false;
}

// Compares values and block digests, and writes text only when it returns false. The loop over the
// integers stops at the shorter of the two lists, so a differing value is named before a differing
// count is.
bool check_same(const CheckKnown* known, const KernelOutputs* o, const char* where, char* text,
                int size) {
    // A null array counts as zero integers, which lets kernels without any pass the count
    // comparison when the known answers have none either.
    int ints = o->ints == nullptr ? 0 : o->int_count;
    for (int i = 0; i < ints && i < known->int_count; i++) {
        if (o->ints[i] != known->ints[i]) {
            snprintf(text, (size_t)size, "integer output %d%s is %d, the known one %d", i, where,
                     o->ints[i], known->ints[i]);
            return false;
        }
    }
    if (ints != known->int_count) {
        snprintf(text, (size_t)size, "%d integer outputs%s, the known answers have %d", ints, where,
                 known->int_count);
        return false;
    }
    // This has to come before the loop below, which indexes the rows of o by the known block
    // count. Equal counts also keep the division by pieces sound: rows of length 0 give 0 pieces,
    // but then there are 0 blocks and the loop does not run.
    if (check_block_count(o) != known->block_count) {
        snprintf(text, (size_t)size, "%d blocks of outputs%s, the known answers have %d",
                 check_block_count(o), where, known->block_count);
        return false;
    }
    int pieces = check_pieces(o);
    for (int b = 0; b < known->block_count; b++) {
        // With rows of 2500, and so 3 pieces a row, block 7 is piece 1 of row 2: columns 1024 to
        // 2047.
        int row = b / pieces;
        int first = (b % pieces) * CHECK_BLOCK;
        int count = o->row_length - first < CHECK_BLOCK ? o->row_length - first : CHECK_BLOCK;
        const double* values = o->rows[row] + first;
        // A digest tells that a block differs but not where in it, so the message gives the
        // block's range and its first value, which may itself be right.
        if (digest_doubles(DIGEST_START, values, count) != known->blocks[b]) {
            char name[64];
            bool plural = check_name_outputs(o, row, first, first + count - 1, name, sizeof name);
            if (plural) {
                snprintf(text, (size_t)size,
                         "%s%s differ from the known ones; the first of them is %.17g", name, where,
                         values[0]);
            } else {
                snprintf(text, (size_t)size, "%s%s differs from the known one; %s is %.17g", name,
                         where, count == 1 ? "it" : "its first value", values[0]);
            }
            return false;
        }
    }
    return true;
}

bool check_finite(const KernelOutputs* o, const char* where, char* text, int size) {
    for (int row = 0; row < o->row_count; row++) {
        for (int col = 0; col < o->row_length; col++) {
            double v = o->rows[row][col];
            if (!isfinite(v)) {
                if (o->row_count == 1) {
                    snprintf(text, (size_t)size, "output %d%s is %g", col, where, v);
                } else {
                    snprintf(text, (size_t)size, "row %d, column %d%s is %g", row, col, where, v);
                }
                return false;
            }
        }
    }
    return true;
}

// The seeds of the projections' sign sequences.
static const uint64_t CHECK_SIGN_SEEDS[CHECK_PROJECTIONS] = {
    0x56656c7472697832ull,
    0x2a8b3c1d9e4f5061ull,
    0xd1b54a32d192ed03ull,
    0x8cb92ba72f3d8dd7ull,
};

// Output g (g >= 0) of the SplitMix64 sequence from seed.
static uint64_t check_signs(uint64_t seed, uint64_t g) {
    // Computes output g directly from its position, without stepping through those before it. The
    // sequence advances its state before mixing, hence g + 1, and the unsigned arithmetic wraps by
    // design.
    uint64_t z = seed + (g + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Each projection is the sum of all outputs, each taken with a plus or minus sign from that
// projection's own sequence.
void check_project(const KernelOutputs* o, double* p) {
    double sum[CHECK_PROJECTIONS] = {};
    double carry[CHECK_PROJECTIONS] = {};
    uint64_t words[CHECK_PROJECTIONS] = {};
    uint64_t index = 0;
    for (int row = 0; row < o->row_count; row++) {
        for (int col = 0; col < o->row_length; col++, index++) {
            // One word holds the signs of 64 outputs: output 130 uses bit 2 of word 2, and a set
            // bit means plus.
            if (index % 64 == 0) {
                for (int j = 0; j < CHECK_PROJECTIONS; j++) {
                    words[j] = check_signs(CHECK_SIGN_SEEDS[j], index / 64);
                }
            }
            double v = o->rows[row][col];
            for (int j = 0; j < CHECK_PROJECTIONS; j++) {
                double term = ((words[j] >> (index % 64)) & 1u) != 0 ? v : -v;
                double next = sum[j] + term;
                // Compensated summation: the rounding error of each addition is gathered in carry,
                // and subtracting from the larger operand is what recovers it. With sum 1e16 and
                // term 1, next stays 1e16 and carry gains 1. Reordering these operations as if
                // they were exact would cancel the carry to zero.
                if (fabs(sum[j]) >= fabs(term)) {
                    carry[j] += (sum[j] - next) + term;
                } else {
                    carry[j] += (term - next) + sum[j];
                }
                sum[j] = next;
            }
        }
    }
    for (int j = 0; j < CHECK_PROJECTIONS; j++) {
        p[j] = sum[j] + carry[j];
    }
}

// A NaN or an infinity among the outputs carries through to the result.
double check_norm(const KernelOutputs* o) {
    double squares = 0.0;
    for (int row = 0; row < o->row_count; row++) {
        for (int col = 0; col < o->row_length; col++) {
            squares += o->rows[row][col] * o->rows[row][col];
        }
    }
    return sqrt(squares);
}

// Takes one draw from r per output, in row order, so r must stand at the first draw of this
// problem's data on entry.
void check_distance_drawn(const KernelOutputs* o, RandomStream* r, CheckDrawnDistance* d) {
    double squares = 0.0;
    double input_squares = 0.0;
    // Starts below any distance, so the first output is recorded even when it equals its input.
    double largest = -1.0;
    *d = CheckDrawnDistance{0.0, 0.0, 0, 0.0};
    int index = 0;
    for (int row = 0; row < o->row_count; row++) {
        for (int col = 0; col < o->row_length; col++, index++) {
            double input = random_next(r);
            input_squares += input * input;
            double diff = fabs(o->rows[row][col] - input);
            squares += diff * diff;
            // A NaN compares false with everything and would otherwise never be picked. As the
            // comparison below is strict, the first of equally far outputs is kept. The NaN still
            // reaches d->distance, where check_timed's negated comparison with the bound rejects
            // it.
            double key = isnan(diff) ? INFINITY : diff; // a NaN is as far as can be
            if (key > largest) {
                largest = key;
                d->farthest = index;
                d->farthest_input = input;
            }
        }
    }
    d->distance = sqrt(squares);
    d->norm = sqrt(input_squares);
}
