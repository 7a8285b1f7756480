// The one way a measurement gives up: a line on standard error and status 1.
#include "support/fatal.h"

#include <stdio.h>
#include <stdlib.h>

void fatal_no_memory(const char* what) {
    fflush(stdout);
    fprintf(stderr, "veltrix2: out of memory allocating %s\n", what);
    exit(1);
}
