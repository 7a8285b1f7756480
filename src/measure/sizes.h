#pragma once

// The problem sizes of a run and the seed of the generator that every
// measurement draws its input from.

constexpr int SHARED_SEED = 101010;

// The problem sizes of one run.
struct ProblemSizes {
    int fft_points;      // complex points of the transform
    int sor_side;        // the SOR grid is side x side
    int sparse_order;    // the sparse matrix is order x order
    int sparse_nonzeros; // requested nonzeros (nonzeros / order per row)
    int lu_side;         // the LU matrix is side x side

    bool operator==(const ProblemSizes&) const = default;
};

// The default sizes, and those selected by "-large".
constexpr ProblemSizes SIZES_DEFAULT = {1024, 100, 1000, 5000, 100};
constexpr ProblemSizes SIZES_LARGE = {1048576, 1000, 100000, 1000000, 1000};
