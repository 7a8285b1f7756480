// The run order, written once (kernel_table.h): every loop over the kernels
// (the run, its check, the report, the record, the sweep) walks this table,
// and the two size sets are gathered from the descriptions.
#include "measure/kernel.h"

#include <stdio.h>
#include <string.h>

#define KERNELS_ADDRESS(description) &description,
const Kernel* const KERNELS[KERNEL_COUNT] = {KERNEL_TABLE(KERNELS_ADDRESS)};
#undef KERNELS_ADDRESS

static ProblemSizes kernels_gather(SizeSet set) {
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

int kernel_find(const char* word) {
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (strcmp(KERNELS[k]->word, word) == 0) {
            return k;
        }
    }
    return -1;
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
