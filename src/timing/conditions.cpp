// The conditions of an attempt from Linux's files: /proc/stat's line of
// each processor (user, nice, system, idle, iowait, irq, softirq, steal, in
// ticks), the own processor's SMT siblings from its topology, its
// frequency (cpufreq's scaling_cur_freq, kHz) and thermal-throttle counts,
// /proc/loadavg, and the thread's involuntary context switches from
// getrusage. Each is read before the attempt and after it, and a share is
// the change of busy ticks (all but idle, iowait and steal) over the
// change of all ticks of the processors it covers.
//
// Files are read with open and read into buffers on the stack, so reading
// allocates nothing, and only regular files, at most CONDITIONS_FILE_LIMIT
// bytes of them, with lines of at most CONDITIONS_LINE bytes: a FIFO, a
// device, a huge or endless file, a line that is too long, a number that
// does not parse or overflows leave the fields it feeds unknown, never
// more. The test build takes the root of these paths from
// VELTRIX2_TEST_SYSROOT (and the switches from its
// /proc/thread-self/status); every other build reads the system's own files.
#include "timing/conditions.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr long CONDITIONS_FILE_LIMIT = 1L << 20;
constexpr int CONDITIONS_LINE = 512;
constexpr int CONDITIONS_CPUS = 1024;

// The file to read at path, before the attempt or after it. The test
// build reads path under VELTRIX2_TEST_SYSROOT, and after the attempt the
// file beside it named with ".after" where there is one, so a test sets
// both readings.
static void conditions_path(char* out, size_t size, const char* path, bool after) {
#ifdef VELTRIX2_TEST_FAULTS
    const char* root = getenv("VELTRIX2_TEST_SYSROOT");
    if (root != nullptr) {
        snprintf(out, size, "%s%s.after", root, path);
        if (!after || access(out, F_OK) != 0) {
            snprintf(out, size, "%s%s", root, path);
        }
        return;
    }
#endif
    (void)after;
    snprintf(out, size, "%s", path);
}

struct ConditionsFile {
    int fd;
    int have; // bytes in buffer
    int at;   // the next unread byte
    long total;
    bool ended;
    char buffer[4096];
};

// Opens a regular file without blocking; false for anything else.
static bool conditions_open(ConditionsFile* f, const char* path, bool after) {
    char full[512];
    conditions_path(full, sizeof full, path, after);
    f->fd = open(full, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f->fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f->fd);
        return false;
    }
    f->have = 0;
    f->at = 0;
    f->total = 0;
    f->ended = false;
    return true;
}

static void conditions_close(ConditionsFile* f) {
    close(f->fd);
}

// The next line, without its newline, into line: 1, or 2 for a line too
// long (its start in line, the rest skipped), or 0 at the end, or -1 for a
// fault (a NUL byte, a read error, the file past its limit).
static int conditions_line(ConditionsFile* f, char* line) {
    int length = 0;
    bool cut = false;
    for (;;) {
        if (f->at == f->have) {
            if (f->ended) {
                line[length] = '\0';
                return cut ? 2 : length > 0 ? 1 : 0;
            }
            ssize_t got = read(f->fd, f->buffer, sizeof f->buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            f->total += got;
            if (f->total > CONDITIONS_FILE_LIMIT) {
                return -1;
            }
            f->have = (int)got;
            f->at = 0;
            f->ended = got == 0;
            continue;
        }
        char c = f->buffer[f->at++];
        if (c == '\n') {
            line[length] = '\0';
            return cut ? 2 : 1;
        }
        if (c == '\0') {
            return -1;
        }
        if (length == CONDITIONS_LINE - 1) {
            cut = true;
        } else {
            line[length++] = c;
        }
    }
}

// The first line of a small file; false when it cannot be read whole.
static bool conditions_first_line(const char* path, char* line, bool after) {
    ConditionsFile f;
    if (!conditions_open(&f, path, after)) {
        return false;
    }
    bool ok = conditions_line(&f, line) == 1;
    conditions_close(&f);
    return ok;
}

// A decimal count at *s after spaces, moving *s past it; false for none or
// one past 2^63.
static bool conditions_count(const char** s, unsigned long long* value) {
    const char* p = *s;
    while (*p == ' ') {
        p++;
    }
    if (*p < '0' || *p > '9') {
        return false;
    }
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') {
        unsigned digit = (unsigned)(*p - '0');
        if (v > ((1ULL << 63) - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
        p++;
    }
    *s = p;
    *value = v;
    return true;
}

// The single count a file holds (a line of digits alone).
static bool conditions_file_count(const char* path, unsigned long long* value, bool after) {
    char line[CONDITIONS_LINE];
    if (!conditions_first_line(path, line, after)) {
        return false;
    }
    const char* p = line;
    return conditions_count(&p, value) && *p == '\0';
}

static bool conditions_in(const unsigned long long* set, long cpu) {
    return cpu >= 0 && cpu < CONDITIONS_CPUS && (set[cpu / 64] >> (cpu % 64) & 1ULL) != 0;
}

// The own processor's SMT siblings (a list such as "0-1,8"), itself
// included; false, with the set holding the processor alone, when the list
// cannot be read.
static bool conditions_siblings(int cpu, unsigned long long* set) {
    memset(set, 0, sizeof(unsigned long long) * CONDITIONS_CPUS / 64);
    set[cpu / 64] |= 1ULL << (cpu % 64);
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list", cpu);
    char line[CONDITIONS_LINE];
    if (!conditions_first_line(path, line, false)) {
        return false;
    }
    unsigned long long read_set[CONDITIONS_CPUS / 64] = {};
    const char* p = line;
    for (;;) {
        unsigned long long low = 0;
        unsigned long long high = 0;
        if (!conditions_count(&p, &low)) {
            return false;
        }
        high = low;
        if (*p == '-') {
            p++;
            if (!conditions_count(&p, &high)) {
                return false;
            }
        }
        if (high < low || high >= CONDITIONS_CPUS) {
            return false;
        }
        for (unsigned long long c = low; c <= high; c++) {
            read_set[c / 64] |= 1ULL << (c % 64);
        }
        if (*p == '\0') {
            break;
        }
        if (*p != ',') {
            return false;
        }
        p++;
    }
    if (!conditions_in(read_set, cpu)) {
        return false;
    }
    memcpy(set, read_set, sizeof read_set);
    return true;
}

// The ticks of /proc/stat: the others' and the siblings' busy and total
// ticks, the own processor's steal and total. Returns the
// CONDITIONS_OTHERS_BUSY, CONDITIONS_SIBLING_BUSY and CONDITIONS_STEAL bits
// of what it found; 0 when any processor's line is not one.
static unsigned conditions_stat(int cpu, const unsigned long long* siblings, ConditionsProbe* p,
                                int* others, int* sibling_count, bool after) {
    ConditionsFile f;
    if (!conditions_open(&f, "/proc/stat", after)) {
        return 0;
    }
    unsigned found = 0;
    bool fault = false;
    *others = 0;
    *sibling_count = 0;
    p->others_busy_ticks = p->others_total_ticks = 0.0;
    p->sibling_busy_ticks = p->sibling_total_ticks = 0.0;
    p->own_steal_ticks = p->own_total_ticks = 0.0;
    char line[CONDITIONS_LINE];
    int got;
    // Other lines may be long (intr lists every interrupt): only a
    // processor's line must be whole.
    while (!fault && (got = conditions_line(&f, line)) >= 1) {
        if (strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        if (got == 2) {
            fault = true;
            break;
        }
        const char* s = line + 3;
        unsigned long long n = 0;
        unsigned long long ticks[8];
        if (!conditions_count(&s, &n) || *s != ' ') {
            fault = true;
            break;
        }
        for (unsigned long long& t : ticks) {
            if (!conditions_count(&s, &t)) {
                fault = true;
                break;
            }
        }
        if (fault) {
            break;
        }
        // user nice system idle iowait irq softirq steal
        double busy = (double)ticks[0] + (double)ticks[1] + (double)ticks[2] + (double)ticks[5] +
                      (double)ticks[6];
        double total = busy + (double)ticks[3] + (double)ticks[4] + (double)ticks[7];
        long c = n < (unsigned long long)CONDITIONS_CPUS ? (long)n : CONDITIONS_CPUS;
        if (c == cpu) {
            p->own_steal_ticks = (double)ticks[7];
            p->own_total_ticks = total;
            found |= CONDITIONS_STEAL;
        } else if (conditions_in(siblings, c)) {
            p->sibling_busy_ticks += busy;
            p->sibling_total_ticks += total;
            ++*sibling_count;
            found |= CONDITIONS_SIBLING_BUSY;
        } else {
            p->others_busy_ticks += busy;
            p->others_total_ticks += total;
            ++*others;
            found |= CONDITIONS_OTHERS_BUSY;
        }
    }
    conditions_close(&f);
    return fault || got < 0 ? 0 : found;
}

static bool conditions_frequency(int cpu, double* mhz, bool after) {
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_cur_freq", cpu);
    unsigned long long khz = 0;
    if (!conditions_file_count(path, &khz, after) || khz == 0) {
        return false;
    }
    *mhz = (double)khz / 1000.0;
    return true;
}

// The core's and the package's throttle counts, summed over those readable.
static bool conditions_throttles(int cpu, long* count, bool after) {
    static const char* const NAMES[] = {"core_throttle_count", "package_throttle_count"};
    bool any = false;
    unsigned long long sum = 0;
    for (const char* name : NAMES) {
        char path[160];
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/thermal_throttle/%s", cpu, name);
        unsigned long long value = 0;
        if (conditions_file_count(path, &value, after) && value < (1ULL << 40)) {
            sum += value;
            any = true;
        }
    }
    *count = (long)sum;
    return any;
}

static bool conditions_load(double* load) {
    char line[CONDITIONS_LINE];
    if (!conditions_first_line("/proc/loadavg", line, true) || line[0] < '0' || line[0] > '9') {
        return false;
    }
    char* end = nullptr;
    double value = strtod(line, &end);
    if (end == line || (*end != ' ' && *end != '\0') || !isfinite(value) || value > 1e9) {
        return false;
    }
    *load = value;
    return true;
}

// The thread's involuntary switches; the test build, given a root, reads
// them from its /proc/thread-self/status instead ("nonvoluntary_ctxt_switches:").
static bool conditions_involuntary(long* count, bool after) {
#ifdef VELTRIX2_TEST_FAULTS
    if (getenv("VELTRIX2_TEST_SYSROOT") != nullptr) {
        ConditionsFile f;
        if (!conditions_open(&f, "/proc/thread-self/status", after)) {
            return false;
        }
        const char key[] = "nonvoluntary_ctxt_switches:";
        char line[CONDITIONS_LINE];
        bool found = false;
        while (!found && conditions_line(&f, line) == 1) {
            if (strncmp(line, key, sizeof key - 1) == 0) {
                const char* p = line + sizeof key - 1;
                p += strspn(p, "\t");
                unsigned long long value = 0;
                found = conditions_count(&p, &value) && *p == '\0' && value < (1ULL << 40);
                *count = (long)value;
            }
        }
        conditions_close(&f);
        return found;
    }
#endif
    (void)after;
    struct rusage usage;
    if (getrusage(RUSAGE_THREAD, &usage) != 0) {
        return false;
    }
    *count = usage.ru_nivcsw;
    return true;
}

void conditions_before(ConditionsProbe* p) {
    memset(p, 0, sizeof *p);
    Conditions* c = &p->start;
    c->cpu = sched_getcpu();
    if (c->cpu >= 0 && c->cpu < CONDITIONS_CPUS) {
        c->known |= CONDITIONS_CPU;
        bool siblings = conditions_siblings(c->cpu, p->siblings);
        c->known |= conditions_stat(c->cpu, p->siblings, p, &c->others, &c->siblings, false);
        // No sibling at all is known too: none was busy.
        if (siblings && (c->known & CONDITIONS_OTHERS_BUSY) != 0) {
            c->known |= CONDITIONS_SIBLING_BUSY;
        } else {
            c->known &= ~CONDITIONS_SIBLING_BUSY;
        }
        if (conditions_frequency(c->cpu, &c->frequency_start_mhz, false)) {
            c->known |= CONDITIONS_FREQUENCY;
        }
        if (conditions_throttles(c->cpu, &p->throttles, false)) {
            c->known |= CONDITIONS_THROTTLES;
        }
    } else {
        c->cpu = -1;
    }
    if (conditions_involuntary(&p->involuntary, false)) {
        c->known |= CONDITIONS_INVOLUNTARY;
    }
}

// part / whole, where whole moved; false otherwise.
static bool conditions_share(double part, double whole, double* share) {
    if (!(whole > 0.0) || part < 0.0 || part > whole) {
        return false;
    }
    *share = part / whole;
    return true;
}

void conditions_after(const ConditionsProbe* p, Conditions* out) {
    const Conditions* start = &p->start;
    memset(out, 0, sizeof *out);
    out->cpu = start->cpu;
    unsigned known = start->known & CONDITIONS_CPU;
    if ((start->known & CONDITIONS_CPU) != 0) {
        out->moved = sched_getcpu() != start->cpu;
        ConditionsProbe end;
        int others = 0;
        int siblings = 0;
        unsigned found = conditions_stat(start->cpu, p->siblings, &end, &others, &siblings, true) &
                         start->known;
        if ((found & CONDITIONS_OTHERS_BUSY) != 0 && others == start->others &&
            conditions_share(end.others_busy_ticks - p->others_busy_ticks,
                             end.others_total_ticks - p->others_total_ticks, &out->others_busy)) {
            out->others = others;
            known |= CONDITIONS_OTHERS_BUSY;
        }
        if ((start->known & CONDITIONS_SIBLING_BUSY) != 0 && (found & CONDITIONS_OTHERS_BUSY) != 0 &&
            siblings == 0 && start->siblings == 0) {
            known |= CONDITIONS_SIBLING_BUSY;
        } else if ((found & CONDITIONS_SIBLING_BUSY) != 0 && siblings == start->siblings &&
            conditions_share(end.sibling_busy_ticks - p->sibling_busy_ticks,
                             end.sibling_total_ticks - p->sibling_total_ticks,
                             &out->sibling_busy)) {
            out->siblings = siblings;
            known |= CONDITIONS_SIBLING_BUSY;
        }
        if ((found & CONDITIONS_STEAL) != 0 &&
            conditions_share(end.own_steal_ticks - p->own_steal_ticks,
                             end.own_total_ticks - p->own_total_ticks, &out->steal)) {
            known |= CONDITIONS_STEAL;
        }
        if ((start->known & CONDITIONS_FREQUENCY) != 0 &&
            conditions_frequency(start->cpu, &out->frequency_end_mhz, true)) {
            out->frequency_start_mhz = start->frequency_start_mhz;
            known |= CONDITIONS_FREQUENCY;
        }
        long throttles = 0;
        if ((start->known & CONDITIONS_THROTTLES) != 0 &&
            conditions_throttles(start->cpu, &throttles, true) && throttles >= p->throttles) {
            out->throttles = throttles - p->throttles;
            known |= CONDITIONS_THROTTLES;
        }
    }
    long involuntary = 0;
    if ((start->known & CONDITIONS_INVOLUNTARY) != 0 && conditions_involuntary(&involuntary, true) &&
        involuntary >= p->involuntary) {
        out->involuntary = involuntary - p->involuntary;
        known |= CONDITIONS_INVOLUNTARY;
    }
    if (conditions_load(&out->load)) {
        known |= CONDITIONS_LOAD;
    }
    out->known = known;
}

// The causes of the shares and the switches.
static unsigned conditions_shares(const Conditions* c, double working_set, double seconds) {
    unsigned causes = 0;
    if ((c->known & CONDITIONS_OTHERS_BUSY) != 0 && c->others_busy >= CONDITIONS_OTHERS_LIMIT &&
        working_set >= CONDITIONS_SHARED_BYTES) {
        causes |= CONDITIONS_OTHERS_BUSY;
    }
    if ((c->known & CONDITIONS_SIBLING_BUSY) != 0 &&
        c->sibling_busy >= CONDITIONS_SIBLING_LIMIT) {
        causes |= CONDITIONS_SIBLING_BUSY;
    }
    if ((c->known & CONDITIONS_STEAL) != 0 && c->steal >= CONDITIONS_STEAL_LIMIT) {
        causes |= CONDITIONS_STEAL;
    }
    if ((c->known & CONDITIONS_INVOLUNTARY) != 0 && seconds > 0.0 &&
        (double)c->involuntary > CONDITIONS_INVOLUNTARY_PER_SECOND * seconds) {
        causes |= CONDITIONS_INVOLUNTARY;
    }
    return causes;
}

unsigned conditions_disturbed(const Conditions* c, double working_set, double seconds) {
    unsigned causes = 0;
    if (seconds >= CONDITIONS_SHORTEST_SECONDS) {
        causes = conditions_shares(c, working_set, seconds);
    }
    if ((c->known & CONDITIONS_FREQUENCY) != 0 &&
        c->frequency_end_mhz <= c->frequency_start_mhz * (1.0 - CONDITIONS_FREQUENCY_DROP)) {
        causes |= CONDITIONS_FREQUENCY;
    }
    if ((c->known & CONDITIONS_THROTTLES) != 0 && c->throttles > 0) {
        causes |= CONDITIONS_THROTTLES;
    }
    return causes;
}

const ConditionsCause CONDITIONS_CAUSES[CONDITIONS_CAUSE_COUNT] = {
    {CONDITIONS_OTHERS_BUSY, "others_busy"},
    {CONDITIONS_SIBLING_BUSY, "sibling_busy"},
    {CONDITIONS_STEAL, "steal"},
    {CONDITIONS_INVOLUNTARY, "involuntary_switches"},
    {CONDITIONS_FREQUENCY, "frequency_drop"},
    {CONDITIONS_THROTTLES, "throttles"},
};
