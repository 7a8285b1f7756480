// The run order, written once: every loop over the kernels (the run, its
// check, the report, the sweep) walks this table.
#include "measure/kernel.h"

#include <stdio.h>

const Kernel* const KERNELS[KERNEL_COUNT] = {
    &KERNEL_FFT, &KERNEL_SOR, &KERNEL_MONTECARLO, &KERNEL_SPARSE, &KERNEL_LU,
};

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
