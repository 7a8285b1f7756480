// The known answers: what every correct build computes in the check, at the
// default and at the large sizes. They were produced once by a build whose
// results match the independent references of the tests (a direct transform,
// plain reimplementations of the loops, the residual of the factors); the
// tests tie them to those references again.
#include "check/check.h"

extern const CheckResult CHECK_KNOWN_DEFAULT[CHECK_KERNELS];
extern const CheckResult CHECK_KNOWN_LARGE[CHECK_KERNELS];

// Each row: the digest of every output double, the digest of the integer
// outputs, and the summaries in the order check_summary_name gives, as exact
// hexadecimal doubles. Rows in the run order: FFT, SOR, Monte Carlo, sparse,
// LU.
const CheckResult CHECK_KNOWN_DEFAULT[CHECK_KERNELS] = {
    {0x1ae3ce7e68df2f1full,
     0x0000000000000000ull,
     {0x1.580e3359d0325p+19, 0x1.0706a832740d5p+9, -0x1.1119a847060e8p+4, 0x0p+0}},
    {0x83e035588ed8f28aull,
     0x0000000000000000ull,
     {0x1.3c9fb72b45725p+12, 0x1.133cf5fdfa704p-1, 0x1.1d59bbdd3cb86p-1, 0x1.d962d23a0e695p-2}},
    {0x1e6c39654f626fe0ull, 0x003bf454d076a2b9ull, {0x1.91e6ap+1, 0x1.91e6ap+19, 0x0p+0, 0x0p+0}},
    {0xb609d98d35644f4eull,
     0x0000000000000000ull,
     {0x1.02bded9c93d7cp+10, 0x1.c5266bc8b7de2p+0, 0x1.d7d9db11555b2p-2, 0x1.8284c692ddec8p+0}},
    {0xa7014e7f40b60fd8ull,
     0x7be6d27be811b40cull,
     {0x1.5b94ca6ec6d1cp+8, 0x1.f38704cbe70e1p-1, -0x1.dcc66b9daf99p+0, 0x1.274fd9add86d8p-1}},
};
const CheckResult CHECK_KNOWN_LARGE[CHECK_KERNELS] = {
    {0xa23a8353f0748b42ull,
     0x0000000000000000ull,
     {0x1.551ad1086e3e2p+39, 0x1.ffbb1997fdc32p+18, -0x1.6bd9734c73784p+8, 0x1.2p-30}},
    {0x7906b7c5448136e3ull,
     0x0000000000000000ull,
     {0x1.e82d98a6a00e2p+18, 0x1.ea9acaf45cf6ap-2, 0x1.2bc2bfcbc07d1p-1, 0x1.0044c483b381fp-2}},
    {0x1e6c39654f626fe0ull, 0x003bf454d076a2b9ull, {0x1.91e6ap+1, 0x1.91e6ap+19, 0x0p+0, 0x0p+0}},
    {0x06a49f6ace6784ecull,
     0x0000000000000000ull,
     {0x1.fde8fafd85077p+17, 0x1.64472caa1c25cp+0, 0x1.0436036effbep+1, 0x1.21030a9e1d1f9p+2}},
    {0x54bbcb02c752f9b0ull,
     0xe517e3c0c8e22867ull,
     {0x1.098c0cefaac15p+13, 0x1.ff6cbf0ffed98p-1, -0x1.78cd3723033d9p+2, -0x1.592e7277fc132p+0}},
};
