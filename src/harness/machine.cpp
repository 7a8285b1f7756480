// Every value is read once, when the record is written, from files that
// Linux exposes to every user: /proc/cpuinfo for the processor's model and
// identity, /proc/meminfo, /proc/loadavg, and /sys/devices/system/cpu for
// caches and frequencies. A file that is missing or unreadable gives null,
// never an error: a record from a container or another system is still a
// record. /proc/cpuinfo is laid out differently by each family: the model
// is x86's "model name"; else AArch64's implementer and part numbers (named
// from a small table of well-known parts); else POWER's "cpu" line; else
// RISC-V's "uarch" or "isa" line; else s390x's machine type. The test build
// reads the file that VELTRIX2_TEST_CPUINFO names instead of the system's.
#include "harness/machine.h"

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

// The first line of a small file, without its newline; false when unreadable.
static bool machine_read_line(const char* path, char* text, int size) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    // An empty file counts as unreadable too: fgets then returns null and text holds nothing to
    // use. A line longer than size - 1 characters is cut to fit.
    bool ok = fgets(text, size, f) != nullptr;
    fclose(f);
    if (ok) {
        // strcspn gives the index of the newline, or the length when there is none, so a cut line
        // just has its terminator rewritten.
        text[strcspn(text, "\n")] = '\0';
    }
    return ok;
}

// Both readers of the processor description, machine_cpuinfo and machine_s390_type, open the path
// given here, so a test's file stands in for every lookup of it. The reads of /sys, /proc/meminfo
// and /proc/loadavg are not redirected.
static const char* machine_cpuinfo_path() {
#ifdef VELTRIX2_TEST_FAULTS
    const char* chosen = getenv("VELTRIX2_TEST_CPUINFO");
    if (chosen != nullptr) {
        return chosen;
    }
#endif
    return "/proc/cpuinfo";
}

// The value of the first "key : value" line of /proc/cpuinfo with this key.
static bool machine_cpuinfo(const char* key, char* value, int size) {
    FILE* f = fopen(machine_cpuinfo_path(), "r");
    if (f == nullptr) {
        return false;
    }
    char line[4096];
    size_t length = strlen(key);
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        // A matching prefix is not enough, since one key can begin another. With key "model", the
        // line "model name : X" passes this test but fails the next one: one blank follows the
        // key, while the colon is further on.
        if (strncmp(line, key, length) != 0) {
            continue;
        }
        const char* colon = strchr(line + length, ':');
        if (colon == nullptr ||
            strspn(line + length, " \t") != (size_t)(colon - line - (long)length)) {
            continue;
        }
        const char* start = colon + 1;
        start += strspn(start, " \t");
        // Cuts the value to size - 1 characters. A key with nothing after its colon still counts
        // as found, with an empty value. When no line matches, value is left as it was, so callers
        // look at the result first.
        snprintf(value, (size_t)size, "%s", start);
        value[strcspn(value, "\n")] = '\0';
        // Stops at the first match, so where the file repeats a block for each processor, the
        // value is that of the first block.
        found = true;
    }
    fclose(f);
    return found;
}

// A member whose value is text, or null when the text is empty (unknown).
static void machine_known(Json* j, const char* name, const char* text) {
    json_key(j, name);
    json_string(j, text[0] != '\0' ? text : nullptr);
}

// The key is written before the lookup, so both branches must write a value to complete the
// member. Unlike machine_known, an empty value that was found is written as an empty string, not
// null.
static void machine_cpuinfo_string(Json* j, const char* name, const char* key) {
    char value[512];
    json_key(j, name);
    if (machine_cpuinfo(key, value, (int)sizeof value)) {
        json_string(j, value);
    } else {
        json_null(j);
    }
}

// An identification number: the value when it is wholly a number (POWER's
// "model" is a machine type such as "8335-GTH", no number).
static void machine_cpuinfo_int(Json* j, const char* name, const char* key) {
    char value[64];
    json_key(j, name);
    char* end = nullptr;
    if (machine_cpuinfo(key, value, (int)sizeof value)) {
        long v = strtol(value, &end, 0);
        // Base 0 accepts decimal and 0x forms. The first test rejects text without digits, the
        // second anything but blanks after them: for "8335-GTH" strtol stops at the "-", so the
        // member becomes null.
        if (end != value && end[strspn(end, " \t")] == '\0') {
            json_int(j, v);
            return;
        }
    }
    json_null(j);
}

// One row of the lookup table. The pair of numbers is the key, and rows with part 0 let the same
// search find the maker's name.
struct MachinePart {
    unsigned implementer;
    unsigned part; // 0 for the implementer's own name
    const char* name;
};

// Well-known AArch64 implementers and parts, as the processors' own
// identification registers number them.
static const MachinePart MACHINE_PARTS[] = {
    {0x41, 0, "ARM"},
    {0x41, 0xd03, "Cortex-A53"},
    {0x41, 0xd05, "Cortex-A55"},
    {0x41, 0xd07, "Cortex-A57"},
    {0x41, 0xd08, "Cortex-A72"},
    {0x41, 0xd0b, "Cortex-A76"},
    {0x41, 0xd0c, "Neoverse-N1"},
    {0x41, 0xd40, "Neoverse-V1"},
    {0x41, 0xd41, "Cortex-A78"},
    {0x41, 0xd49, "Neoverse-N2"},
    {0x41, 0xd4f, "Neoverse-V2"},
    {0x41, 0xd8e, "Neoverse-N3"},
    {0x41, 0xd84, "Neoverse-V3"},
    {0x43, 0, "Cavium"},
    {0x43, 0x0a1, "ThunderX"},
    {0x43, 0x0af, "ThunderX2"},
    {0x46, 0, "Fujitsu"},
    {0x46, 0x001, "A64FX"},
    {0x48, 0, "HiSilicon"},
    {0x48, 0xd01, "TaiShan v110"},
    {0x4e, 0, "NVIDIA"},
    {0x4e, 0x004, "Carmel"},
    {0x51, 0, "Qualcomm"},
    {0x61, 0, "Apple"},
    {0xc0, 0, "Ampere"},
    {0xc0, 0xac3, "Ampere-1"},
    {0xc0, 0xac4, "Ampere-1a"},
};

// Both numbers must match; null means the pair is not listed. The result is a string literal, so
// the caller must not free it.
static const char* machine_part_name(unsigned implementer, unsigned part) {
    for (const MachinePart& p : MACHINE_PARTS) {
        if (p.implementer == implementer && p.part == part) {
            return p.name;
        }
    }
    return nullptr;
}

// A number as /proc/cpuinfo writes it ("0x41", "8"); false when the value
// is no number.
static bool machine_cpuinfo_number(const char* key, unsigned* number) {
    char value[64];
    if (!machine_cpuinfo(key, value, (int)sizeof value)) {
        return false;
    }
    char* end = nullptr;
    unsigned long v = strtoul(value, &end, 0);
    // The range test comes before the narrowing cast, because unsigned long may be wider than
    // unsigned. On failure the caller's number is untouched.
    if (end == value || end[strspn(end, " \t")] != '\0' || v > 0xffffffffUL) {
        return false;
    }
    *number = (unsigned)v;
    return true;
}

// s390x's machine type: its "machine" line, or the "machine = 8561" of its
// "processor 0:" summary line.
static bool machine_s390_type(char* value, int size) {
    FILE* f = fopen(machine_cpuinfo_path(), "r");
    if (f == nullptr) {
        return false;
    }
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        const char* at = strstr(line, "machine = ");
        // The prefix includes a space, so the "processor" lines that put a tab before the colon
        // are passed over. The 10 added below is the length of "machine = "; the copy then ends at
        // a blank, comma or newline, so "machine = 8561," gives "8561". An empty type keeps the
        // search going.
        if (strncmp(line, "processor ", 10) == 0 && at != nullptr) {
            at += 10;
            snprintf(value, (size_t)size, "%.*s", (int)strcspn(at, " ,\n"), at);
            found = value[0] != '\0';
        }
    }
    fclose(f);
    return found;
}

// The processor's model and vendor, as far as the system names them; ""
// when it does not.
static void machine_model(char* model, int model_size, char* vendor, int vendor_size) {
    model[0] = '\0';
    // The vendor is looked up apart from the model, so it is kept whichever of the forms below
    // supplies the model.
    if (!machine_cpuinfo("vendor_id", vendor, vendor_size)) {
        vendor[0] = '\0';
    }
    if (machine_cpuinfo("model name", model, model_size)) {
        return;
    }
    unsigned implementer = 0;
    unsigned part = 0;
    if (machine_cpuinfo_number("CPU implementer", &implementer) &&
        machine_cpuinfo_number("CPU part", &part)) {
        const char* maker = machine_part_name(implementer, 0);
        const char* name = machine_part_name(implementer, part);
        // Both names are needed for the readable form: 0x41 and 0xd0c give "ARM Neoverse-N1
        // (implementer 0x41, part number 0xd0c)". An implementer listed without the part gets the
        // numbers alone as its model, yet still its name as vendor.
        if (maker != nullptr && name != nullptr) {
            snprintf(model, (size_t)model_size, "%s %s (implementer 0x%02x, part number 0x%03x)",
                     maker, name, implementer, part);
        } else {
            snprintf(model, (size_t)model_size, "implementer 0x%02x, part number 0x%03x", implementer,
                     part);
        }
        if (vendor[0] == '\0') {
            if (maker != nullptr) {
                snprintf(vendor, (size_t)vendor_size, "%s", maker);
            } else {
                snprintf(vendor, (size_t)vendor_size, "0x%02x", implementer);
            }
        }
        return;
    }
    // The key "cpu" matches only a line with that exact key, not "cpu family" or "cpu MHz",
    // because machine_cpuinfo allows only blanks before the colon. "uarch" is tried before "isa",
    // so it wins when both are present.
    if (machine_cpuinfo("cpu", model, model_size) || machine_cpuinfo("uarch", model, model_size) ||
        machine_cpuinfo("isa", model, model_size)) {
        return;
    }
    char type[64];
    // If this fails as well, model keeps the empty string set at the start, which machine_known
    // writes as null.
    if (machine_cpuinfo("machine", type, (int)sizeof type) ||
        machine_s390_type(type, (int)sizeof type)) {
        snprintf(model, (size_t)model_size, "machine %s", type);
    }
}

// Process id 0 means the calling thread, so a thread that has been pinned sees only its own
// processors.
static bool machine_affinity(cpu_set_t* set) {
    CPU_ZERO(set);
    return sched_getaffinity(0, sizeof *set, set) == 0;
}

// Describes the caches of processor 0, whatever the affinity set. The indexes are read upward
// until one has no level file, 16 at most; with none readable the array is empty rather than null.
static void machine_caches(Json* j) {
    json_key(j, "caches");
    json_begin_array(j);
    for (int index = 0; index < 16; index++) {
        char path[128];
        char level[32];
        char type[32];
        char size[32];
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", index);
        if (!machine_read_line(path, level, (int)sizeof level)) {
            break;
        }
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/type", index);
        if (!machine_read_line(path, type, (int)sizeof type)) {
            type[0] = '\0';
        }
        // An unreadable type is kept as an empty string, but instruction caches and entries
        // without a size are dropped. These checks come before json_begin_object, so a skipped
        // entry leaves no half-written object.
        if (strcmp(type, "Instruction") == 0) {
            continue;
        }
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
        if (!machine_read_line(path, size, (int)sizeof size)) {
            continue;
        }
        char* end = nullptr;
        long bytes = strtol(size, &end, 10);
        // The suffix sets the unit: "32K" gives 32768 and "32M" gives 33554432. A number without
        // either suffix is taken as bytes.
        if (*end == 'K') {
            bytes *= 1024;
        } else if (*end == 'M') {
            bytes *= 1024 * 1024;
        }
        json_begin_object(j);
        json_key(j, "level");
        json_int(j, atol(level));
        json_key(j, "type");
        json_string(j, type);
        json_key(j, "size_bytes");
        json_int(j, bytes);
        json_end_object(j);
    }
    json_end_array(j);
}

static void machine_memory(Json* j) {
    json_key(j, "memory_bytes");
    FILE* f = fopen("/proc/meminfo", "r");
    // Stays -1 when the file or its MemTotal line is missing, which is written as null below.
    long kib = -1;
    if (f != nullptr) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) {
            if (sscanf(line, "MemTotal: %ld kB", &kib) == 1) {
                break;
            }
        }
        fclose(f);
    }
    if (kib > 0) {
        json_number(j, (double)kib * 1024.0);
    } else {
        json_null(j);
    }
}

void machine_host(char* host, int size) {
    host[0] = '\0';
    // A name that is cut to fit may come back without a terminator, so the last byte is set to
    // zero in any case. size must be at least 1.
    if (gethostname(host, (size_t)size - 1) != 0) {
        host[0] = '\0';
    }
    host[size - 1] = '\0';
}

// Writes members only: the caller must have an object open in j and close it afterwards. Each key
// must be followed by exactly one value, so failed lookups still write null, an empty string or an
// empty array.
void machine_write(Json* j) {
    char host[256];
    machine_host(host, (int)sizeof host);
    struct utsname u;
    bool named = uname(&u) == 0;
    json_key(j, "host");
    json_string(j, host);
    json_key(j, "os");
    json_string(j, named ? u.sysname : nullptr);
    json_key(j, "kernel_release");
    json_string(j, named ? u.release : nullptr);
    json_key(j, "architecture");
    json_string(j, named ? u.machine : nullptr);
    char model[512];
    char vendor[128];
    machine_model(model, (int)sizeof model, vendor, (int)sizeof vendor);
    machine_known(j, "cpu_model", model);
    machine_known(j, "cpu_vendor", vendor);
    machine_cpuinfo_int(j, "cpu_family", "cpu family");
    machine_cpuinfo_int(j, "cpu_model_number", "model");
    machine_cpuinfo_int(j, "cpu_stepping", "stepping");
    machine_cpuinfo_string(j, "microcode", "microcode");
    json_key(j, "logical_cpus");
    // Counts the processors online, while the list below holds those this thread may run on, so
    // the two can differ.
    json_int(j, sysconf(_SC_NPROCESSORS_ONLN));
    json_key(j, "affinity");
    json_begin_array(j);
    cpu_set_t set;
    if (machine_affinity(&set)) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &set)) {
                json_int(j, cpu);
            }
        }
    }
    json_end_array(j);
    json_key(j, "cpu");
    // The processor at this instant; unless the thread is pinned, it may move right after.
    json_int(j, sched_getcpu());
    machine_caches(j);
    machine_memory(j);
    char flags[4096];
    json_key(j, "hypervisor");
    if (machine_cpuinfo("flags", flags, (int)sizeof flags)) {
        char padded[4100];
        // A blank on each side lets the search match the whole word even when it is first or last
        // in the list, and not as part of a longer flag. Without a "flags" line the answer is
        // unknown, hence null.
        snprintf(padded, sizeof padded, " %s ", flags);
        json_bool(j, strstr(padded, " hypervisor ") != nullptr);
    } else {
        json_null(j);
    }
}

// The lowest numbered processor of the affinity set, or 0 when the set cannot be read.
static int machine_first_cpu() {
    cpu_set_t set;
    if (machine_affinity(&set)) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            if (CPU_ISSET(cpu, &set)) {
                return cpu;
            }
        }
    }
    return 0;
}

void machine_governor(char* governor, int governor_size, char* driver, int driver_size) {
    char path[128];
    int cpu = machine_first_cpu();
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_governor", cpu);
    // Each text is emptied separately on failure, so one can be known without the other.
    if (!machine_read_line(path, governor, governor_size)) {
        governor[0] = '\0';
    }
    snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_driver", cpu);
    if (!machine_read_line(path, driver, driver_size)) {
        driver[0] = '\0';
    }
}

void machine_write_frequency(Json* j) {
    char governor[64];
    char driver[64];
    machine_governor(governor, (int)sizeof governor, driver, (int)sizeof driver);
    machine_known(j, "frequency_driver", driver);
    machine_known(j, "governor", governor);
    double low = -1.0;
    double high = -1.0;
    cpu_set_t set;
    if (machine_affinity(&set)) {
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
            char path[128];
            char text[64];
            snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/cpufreq/scaling_cur_freq",
                     cpu);
            // Only processors of the affinity set count, and one without a readable frequency is
            // passed over rather than taken as zero.
            if (!CPU_ISSET(cpu, &set) || !machine_read_line(path, text, (int)sizeof text)) {
                continue;
            }
            // The file gives kHz: "3600000" becomes 3600 MHz.
            double mhz = atof(text) / 1000.0;
            // The negative start means no reading yet. low has to test for it, as no real
            // frequency is below -1, while high is replaced by the first reading anyway.
            low = low < 0.0 || mhz < low ? mhz : low;
            high = mhz > high ? mhz : high;
        }
    }
    json_key(j, "frequency_mhz_min");
    if (low >= 0.0) {
        json_number(j, low);
    } else {
        json_null(j);
    }
    json_key(j, "frequency_mhz_max");
    if (high >= 0.0) {
        json_number(j, high);
    } else {
        json_null(j);
    }
}

// True only when all three averages were read; the rest of the line is ignored. After false, load
// may be partly filled and must not be used.
bool machine_load(double load[3]) {
    char text[128];
    return machine_read_line("/proc/loadavg", text, (int)sizeof text) &&
           sscanf(text, "%lf %lf %lf", &load[0], &load[1], &load[2]) == 3;
}
