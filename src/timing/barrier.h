#pragma once

// Compiler barriers that make a kernel's results observable, so that timed
// work whose output nothing reads cannot be optimised away. They emit no
// instruction.

// Everything reachable through p may be read here: stores to it must happen.
inline void barrier_keep(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

