// Rows are allocated one by one (with malloc, see memory.h), so exchanging two
// rows exchanges two pointers. A failed allocation unwinds what was already
// allocated, newest row first, then the table.
#include "support/matrix.h"

#include "support/clones.h"
#include "support/memory.h"

#include <assert.h>
#include <stdlib.h>

RowMatrix matrix_new_table(int m) {
    if (m < 0) {
        return nullptr;
    }
    // For m == 0 one pointer is still allocated, so null always means failure. The entries are
    // uninitialised until the caller sets them.
    return (RowMatrix)malloc((m == 0 ? 1 : (size_t)m) * sizeof(double*));
}

RowMatrix matrix_new_filled(int m, int n, void (*fill)(double* row, int n, void* ctx), void* ctx) {
    RowMatrix a = matrix_new_table(m);
    if (a == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < m; i++) {
        a[i] = memory_new_doubles(n);
        if (a[i] == nullptr) {
            // Here i is the number of complete rows: a failure at row 3 frees rows 2, 1 and 0,
            // then the table.
            matrix_delete(i, n, a);
            return nullptr;
        }
        if (fill != nullptr) {
            // Rows filled before a later allocation fails have already had their effect on ctx; a
            // random stream stays advanced by their draws.
            fill(a[i], n, ctx);
        }
    }
    return a;
}

RowMatrix matrix_new(int m, int n) {
    return matrix_new_filled(m, n, nullptr, nullptr);
}

void matrix_delete(int m, int n, RowMatrix a) {
    (void)n;
    if (a == nullptr) {
        return;
    }
    for (int i = m - 1; i >= 0; i--) {
        free(a[i]);
    }
    free(a);
}

VELTRIX2_CLONES static void matrix_copy_rows(int m, int n, RowMatrix dst,
                                             const double* const* src) {
    // With n = 10, rem is 2: elements 0 and 1 go singly, then groups start at 2 and 6 and end
    // exactly at 9.
    int rem = n & 3;
    for (int i = 0; i < m; i++) {
        double* __restrict d = dst[i];
        const double* __restrict s = src[i];
        for (int j = 0; j < rem; j++) {
            d[j] = s[j];
        }
        for (int j = rem; j < n; j += 4) {
            d[j] = s[j];
            d[j + 1] = s[j + 1];
            d[j + 2] = s[j + 2];
            d[j + 3] = s[j + 3];
        }
    }
}

void matrix_copy(int m, int n, RowMatrix dst, const double* const* src) {
    // Null tables are accepted for m == 0, since the row loop then reads neither.
    assert(m >= 0 && n >= 0 && ((dst != nullptr && src != nullptr) || m == 0));
    matrix_copy_rows(m, n, dst, src);
}
