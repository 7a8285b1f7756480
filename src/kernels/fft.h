#pragma once

struct RandomStream;

// In-place radix-2 complex FFT on interleaved data: point k has its real part
// at data[2k] and its imaginary part at data[2k+1]; len is the number of
// doubles (twice the number of points n = len / 2).

// log2(n) for a power of two n >= 1. Any other n (0 and negatives too) prints
// "FFT: Data length is not a power of 2!: n " to standard output and ends the
// process with status 1.
int fft_log2(int n);

// Operations charged for one forward-inverse pair on n points:
// (5n - 2) * log2(n) + 2 * (n + 1), in double; fatal like fft_log2 for an n
// that is not a power of two.
double fft_flops(int n);

// The angle of a stage's twiddle recurrence, as the transform computes it:
// direction * pi / dual (direction -1 forward, +1 inverse) for the stage
// whose butterflies pair points dual apart. The transform takes the sine of
// this angle and of its half in each stage.
double fft_stage_angle(int direction, int dual);

// Bit-reversal permutation of the n points, in place.
void fft_bit_reverse(int len, double* data);

// The forward transform, in place and unscaled: X[k] = sum x[j] e^(-2 pi i jk / n).
// The n points must be a power of two (fatal otherwise, as in fft_log2).
void fft_forward(int len, double* data);

// The inverse transform, in place: the sum with e^(+2 pi i jk / n), then every
// double times 1.0 / n. len >= 2.
void fft_inverse(int len, double* data);

// The measurement by name (with the FFT's description, measure/fft.cpp):
// forward and inverse transform pairs on n complex points drawn from shared,
// timed until one attempt lasts min_time seconds; prints the two FFT
// diagnostic lines after the final attempt and returns the rate in Mflops.
double measure_fft(int n, double min_time, RandomStream* shared);
