#pragma once

// The conditions an attempt ran under, as the system shows them: read just
// before its timer starts and just after it stops, each field only where
// the system makes it readable, without allocating and without blocking.

// The fields of Conditions that were read: bit set, the field holds a value.
constexpr unsigned CONDITIONS_OTHERS_BUSY = 1u << 0;  // others_busy, others
constexpr unsigned CONDITIONS_SIBLING_BUSY = 1u << 1; // sibling_busy, siblings
constexpr unsigned CONDITIONS_STEAL = 1u << 2;        // steal
constexpr unsigned CONDITIONS_INVOLUNTARY = 1u << 3;  // involuntary
constexpr unsigned CONDITIONS_FREQUENCY = 1u << 4;    // frequency_start_mhz, frequency_end_mhz
constexpr unsigned CONDITIONS_THROTTLES = 1u << 5;    // throttles
constexpr unsigned CONDITIONS_LOAD = 1u << 6;         // load
constexpr unsigned CONDITIONS_CPU = 1u << 7;          // cpu

// What was read around one attempt. Plain data: it is copied with the
// Measurement that holds it, between threads and processes.
struct Conditions {
    unsigned known;      // CONDITIONS_* bits of the fields that hold a value
    int cpu;             // the processor the attempt started on
    bool moved;          // it ended on another one
    int others;          // the other processors counted (own and its SMT siblings apart)
    double others_busy;  // their busy share of their time during the attempt, 0 to 1
    int siblings;        // the own processor's SMT siblings (itself apart)
    double sibling_busy; // their busy share, 0 to 1
    double steal;        // the share of the own processor's time the hypervisor took
    long involuntary;    // the thread's involuntary context switches during the attempt
    double frequency_start_mhz; // the own processor's frequency at the start
    double frequency_end_mhz;   // and at the end
    long throttles;      // its thermal-throttle events during the attempt (core and package)
    double load;         // the one-minute load average at the end
};

// The readings taken before an attempt, to be taken again after it.
struct ConditionsProbe {
    Conditions start;
    unsigned long long siblings[16]; // the own processor and its siblings, a bit each (< 1024)
    double others_busy_ticks, others_total_ticks;
    double sibling_busy_ticks, sibling_total_ticks;
    double own_steal_ticks, own_total_ticks;
    long involuntary;
    long throttles;
};

// Reads the conditions before an attempt into *p.
void conditions_before(ConditionsProbe* p);

// Reads them again after the attempt and writes what changed in between
// (and the frequency and load at the end) to *out: a field is known only
// when it was read both times (the load, the end only).
void conditions_after(const ConditionsProbe* p, Conditions* out);

// The causes a sample is disturbed by: the bits CONDITIONS_OTHERS_BUSY
// (past CONDITIONS_OTHERS_LIMIT, for work whose data lie beyond the
// processor's own caches: working_set >= CONDITIONS_SHARED_BYTES),
// CONDITIONS_SIBLING_BUSY (past CONDITIONS_SIBLING_LIMIT), CONDITIONS_STEAL
// (past CONDITIONS_STEAL_LIMIT), CONDITIONS_INVOLUNTARY (more than
// CONDITIONS_INVOLUNTARY_PER_SECOND switches a second of `seconds`),
// CONDITIONS_FREQUENCY (the end below the start by CONDITIONS_FREQUENCY_DROP
// or more) and CONDITIONS_THROTTLES (any event). The shares and the switches
// are judged only over at least CONDITIONS_SHORTEST_SECONDS of `seconds`:
// the system counts time in ticks of 10 ms, so a shorter attempt's share is
// a few ticks' chance. 0 for a sample none of its known fields disturbs; an
// unknown field never disturbs.
unsigned conditions_disturbed(const Conditions* c, double working_set, double seconds);

// The limits, set by bench/interference.py's runs (the README gives them):
// above what quiet runs on a machine shared with other work reached, so
// that few are flagged, while injected interference that moved the rates
// is. A sibling's limit and the frequency's could not be measured there (no
// SMT, no cpufreq) and are the common advice.
constexpr double CONDITIONS_SHORTEST_SECONDS = 0.1;
constexpr double CONDITIONS_OTHERS_LIMIT = 0.9;
constexpr double CONDITIONS_SHARED_BYTES = 1048576.0;
constexpr double CONDITIONS_SIBLING_LIMIT = 0.25;
constexpr double CONDITIONS_STEAL_LIMIT = 0.1;
constexpr double CONDITIONS_INVOLUNTARY_PER_SECOND = 1000.0;
constexpr double CONDITIONS_FREQUENCY_DROP = 0.05;

// The causes in the order warnings and records give them, each with the
// record's name for it.
struct ConditionsCause {
    unsigned bit;    // its CONDITIONS_* bit
    const char* key; // "others_busy", "sibling_busy", "steal", "involuntary_switches",
                     // "frequency_drop", "throttles"
};
constexpr int CONDITIONS_CAUSE_COUNT = 6;
extern const ConditionsCause CONDITIONS_CAUSES[CONDITIONS_CAUSE_COUNT];
