// The run order, written once (kernel_table.h): every loop over the kernels
// (the run, its check, the report, the record, the sweep) walks this table,
// and the two size sets are gathered from the descriptions.
#include "measure/kernel.h"

#include <stdio.h>
#include <string.h>

#define KERNELS_ADDRESS(description) &description, // NOLINT(bugprone-macro-parentheses)
const Kernel* const KERNELS[KERNEL_COUNT] = {KERNEL_TABLE(KERNELS_ADDRESS)};
#undef KERNELS_ADDRESS

static ProblemSizes kernels_gather(SizeSet set) noexcept {
    ProblemSizes s = {};
    for (int k = 0; k < KERNEL_COUNT; k++) {
        for (int i = 0; i < KERNELS[k]->size_count; i++) {
            s.of[k][i] = KERNELS[k]->sizes[set][i];
        }
    }
    return s;
}

// The descriptions are constant-initialised, so these dynamic initialisers
// read finished data whatever the order of the files.
const ProblemSizes SIZES_DEFAULT = kernels_gather(SIZE_SET_DEFAULT);
const ProblemSizes SIZES_LARGE = kernels_gather(SIZE_SET_LARGE);

const ProblemSizes* sizes_of_set(SizeSet set) {
    return set == SIZE_SET_LARGE ? &SIZES_LARGE : &SIZES_DEFAULT;
}

KernelWordsFault kernel_select(const char* words, unsigned* selected, char* word, int length) {
    *selected = 0;
    word[0] = '\0';
    unsigned chosen = 0;
    const char* start = words;
    while (true) {
        size_t n = strcspn(start, ",");
        snprintf(word, (size_t)length, "%.*s", (int)n, start);
        if (n == 0) {
            return KERNEL_WORDS_EMPTY;
        }
        int found = -1;
        for (int k = 0; k < KERNEL_COUNT && found < 0; k++) {
            if (strlen(KERNELS[k]->word) == n && strncmp(KERNELS[k]->word, start, n) == 0) {
                found = k;
            }
        }
        if (found < 0) {
            return KERNEL_WORDS_UNKNOWN;
        }
        if ((chosen & (1u << found)) != 0) {
            return KERNEL_WORDS_REPEATED;
        }
        chosen |= 1u << found;
        if (start[n] == '\0') {
            break;
        }
        start += n + 1;
    }
    *selected = chosen;
    word[0] = '\0';
    return KERNEL_WORDS_OK;
}

void kernel_join_names(unsigned mask, char* text, int size) {
    int used = 0;
    text[0] = '\0';
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if ((mask & (1u << k)) == 0) {
            continue;
        }
        int wrote = snprintf(text + used, (size_t)(size - used), "%s%s", used > 0 ? ", " : "",
                             KERNELS[k]->name);
        if (wrote < 0 || wrote >= size - used) {
            return;
        }
        used += wrote;
    }
}
