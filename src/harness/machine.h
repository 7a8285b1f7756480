#pragma once

#include "harness/json.h"

// What the run record says of the machine and of its conditions, read from
// the system (/proc, /sys, uname, the affinity): only what the system
// exposes; anything it does not is null.

// The load averages over 1, 5 and 15 minutes; false when unknown.
bool machine_load(double load[3]);

// The host name, as the record gives it ("" when unknown).
void machine_host(char* host, int size);

// Writes the "machine" object's members (host, kernel release, processor
// model and identity, microcode, processors, affinity, the processor the
// run is on, caches, memory, hypervisor).
void machine_write(Json* j);

// Writes the "conditions" object's members but the load averages: the
// frequency driver and governor and the range of the current frequencies
// over the affinity set.
void machine_write_frequency(Json* j);

// The frequency governor of the first processor of the affinity set and its
// driver, copied to governor and driver ("" when unknown).
void machine_governor(char* governor, int governor_size, char* driver, int driver_size);
