// The known answers: what every correct build computes in the check, at the
// default and at the large sizes. They were produced once by a build whose
// results match the independent references of the tests (a direct transform,
// plain reimplementations of the loops, the residual of the factors); the
// tests tie them to those references again.
#include "check/check.h"

extern const CheckResult CHECK_KNOWN_DEFAULT[KERNEL_COUNT];
extern const CheckResult CHECK_KNOWN_LARGE[KERNEL_COUNT];

// Each row: the digest of every output double, the digest of the integer
// outputs, and the summaries in the order check_summary_name gives, as exact
// hexadecimal doubles. Rows in the run order: FFT, SOR, Monte Carlo, sparse,
// LU.
const CheckResult CHECK_KNOWN_DEFAULT[KERNEL_COUNT] = {
    {0x17c53731bd474399ull,
     0x0000000000000000ull,
     {0x1.0141ee3ff283ap+10, 0x1.574e4c82ae9c5p-2, 0x1.b54f662b6a9ecp-1, 0x1.367a177e6cf42p-1}},
    {0x83e035588ed8f28aull,
     0x0000000000000000ull,
     {0x1.3c9fb72b4572cp+12, 0x1.5d94b842bb297p-5, 0x1.1d59bbdd3cb86p-1, 0x1.648bbf22c9178p-3}},
    {0x1e6c39654f626fe0ull,
     0x003bf454d076a2b9ull,
     {0x1.91e6ap+1, 0x1.91e6ap+1, 0x1.91e6ap+1, 0x1.91e6ap+1}},
    {0xb609d98d35644f4eull,
     0x0000000000000000ull,
     {0x1.02bded9c93d7cp+10, 0x1.c5266bc8b7de2p+0, 0x1.d7d9db11555b2p-2, 0x1.8284c692ddec8p+0}},
    {0xa7014e7f40b60fd8ull,
     0xfe27cbc990b3872cull,
     {0x1.5b94ca6ec6d21p+8, 0x1.f38704cbe70e1p-1, -0x1.dcc66b9daf99p+0, 0x1.274fd9add86d8p-1}},
};
const CheckResult CHECK_KNOWN_LARGE[KERNEL_COUNT] = {
    {0xb9fb1bc4fa975825ull,
     0x0000000000000000ull,
     {0x1.ffc92daa7dd83p+19, 0x1.574e4c82ae9cap-2, 0x1.e79b5f23cf36bp-1, 0x1.24579522488b4p-3}},
    {0x7906b7c5448136e3ull,
     0x0000000000000000ull,
     {0x1.e82d98a6a0167p+18, 0x1.2a73caea54e79p-1, 0x1.2bc2bfcbc07d1p-1, 0x1.b152f86362a5fp-4}},
    {0x1e6c39654f626fe0ull,
     0x003bf454d076a2b9ull,
     {0x1.91e6ap+1, 0x1.91e6ap+1, 0x1.91e6ap+1, 0x1.91e6ap+1}},
    {0x06a49f6ace6784ecull,
     0x0000000000000000ull,
     {0x1.fde8fafd85077p+17, 0x1.64472caa1c25cp+0, 0x1.0436036effbep+1, 0x1.21030a9e1d1f9p+2}},
    {0x54bbcb02c752f9b0ull,
     0x5892c19606dc79c7ull,
     {0x1.098c0cefaac8bp+13, 0x1.ff6cbf0ffed98p-1, -0x1.78cd3723033d9p+2, -0x1.592e7277fc132p+0}},
};
