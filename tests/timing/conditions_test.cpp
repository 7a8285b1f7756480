// The conditions of a final attempt: the rule that calls a sample disturbed,
// at each of its limits, and the reading of the system's files through the
// test build, whose root for them is VELTRIX2_TEST_SYSROOT (a file's
// reading after the attempt is FILE.after where there is one): an idle and
// a busy machine, and a table of hostile files, each of which leaves its
// field out of the record and nothing else.
#include "harness/report.h"
#include "measure/kernel.h"
#include "measure/measure.h"
#include "preload.h"
#include "run_program.h"
#include "timing/conditions.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts from all zeros, so a case sets only the fields it is about. CONDITIONS_CPU is added to
// every mask, and the row "nothing known" shows that this bit alone is no cause.
Conditions known(unsigned bits) {
    Conditions c = {};
    c.known = bits | CONDITIONS_CPU;
    return c;
}

// One row of the rule's table: a reading, the attempt it belongs to and the answer expected for
// the pair.
struct RuleCase {
    const char* what;
    Conditions c;
    // In bytes. Only the others' load is weighed against it, so the rows about a sibling, steal,
    // switches, frequency and throttles pass 0 and must still be called disturbed.
    double working_set;
    // The attempt's length. It scales the limit on switches, and below CONDITIONS_SHORTEST_SECONDS
    // it rules out the causes that depend on time shares.
    double seconds;
    // The exact mask of CONDITIONS_ bits expected, with 0 for an undisturbed sample. It is
    // compared whole, so an extra cause fails the row as much as a missing one.
    unsigned causes;
};

TEST(Conditions, TheRuleDisturbsASampleAtEachLimitAndNotBelow) {
    // The setter is a plain function pointer, so only lambdas without captures fit. The limits
    // they use must therefore be constants that need no capture.
    auto with = [](unsigned bits, void (*set)(Conditions*)) {
        Conditions c = known(bits);
        set(&c);
        return c;
    };
    // One byte past the limit, so that in the rows using it the others' load counts unless
    // something else rules it out.
    const double big = CONDITIONS_SHARED_BYTES + 1.0;
    const RuleCase cases[] = {
        {"nothing known", known(0), big, 1.0, 0},
        {"an idle machine", with(CONDITIONS_OTHERS_BUSY | CONDITIONS_SIBLING_BUSY | CONDITIONS_STEAL |
                                     CONDITIONS_INVOLUNTARY | CONDITIONS_FREQUENCY |
                                     CONDITIONS_THROTTLES | CONDITIONS_LOAD,
                                 [](Conditions* c) {
                                     // Equal frequencies make no drop, and the load of 50 shows
                                     // that the load average is recorded but is no cause, however
                                     // high.
                                     c->frequency_start_mhz = 3000.0;
                                     c->frequency_end_mhz = 3000.0;
                                     c->load = 50.0;
                                 }),
         big, 1.0, 0},
        {"others at the limit", with(CONDITIONS_OTHERS_BUSY,
                                     [](Conditions* c) { c->others_busy = CONDITIONS_OTHERS_LIMIT; }),
         big, 1.0, CONDITIONS_OTHERS_BUSY},
        {"others just below", with(CONDITIONS_OTHERS_BUSY,
                                   [](Conditions* c) { c->others_busy = CONDITIONS_OTHERS_LIMIT - 1e-9; }),
         big, 1.0, 0},
        {"others busy in an attempt too short to tell",
         with(CONDITIONS_OTHERS_BUSY | CONDITIONS_STEAL | CONDITIONS_INVOLUNTARY,
              [](Conditions* c) {
                  // Shares of 1.0 for the others and for steal are causes in an attempt of 1 s.
                  // Here the length alone, 1 % under the shortest, must silence them and the
                  // switches.
                  c->others_busy = 1.0;
                  c->steal = 1.0;
                  c->involuntary = 1000;
              }),
         big, CONDITIONS_SHORTEST_SECONDS * 0.99, 0},
        {"others busy but unknown", with(0, [](Conditions* c) { c->others_busy = 1.0; }), big, 1.0, 0},
        {"a sibling at the limit", with(CONDITIONS_SIBLING_BUSY,
                                        [](Conditions* c) { c->sibling_busy = CONDITIONS_SIBLING_LIMIT; }),
         0.0, 1.0, CONDITIONS_SIBLING_BUSY},
        {"a sibling just below",
         with(CONDITIONS_SIBLING_BUSY,
              [](Conditions* c) { c->sibling_busy = CONDITIONS_SIBLING_LIMIT - 1e-9; }),
         0.0, 1.0, 0},
        {"steal at the limit", with(CONDITIONS_STEAL, [](Conditions* c) { c->steal = CONDITIONS_STEAL_LIMIT; }),
         0.0, 1.0, CONDITIONS_STEAL},
        {"steal just below",
         with(CONDITIONS_STEAL, [](Conditions* c) { c->steal = CONDITIONS_STEAL_LIMIT - 1e-9; }), 0.0, 1.0, 0},
        {"switches past the limit of 2 s",
         with(CONDITIONS_INVOLUNTARY,
              [](Conditions* c) { c->involuntary = (long)(2 * CONDITIONS_INVOLUNTARY_PER_SECOND) + 1; }),
         0.0, 2.0, CONDITIONS_INVOLUNTARY},
        {"switches at the limit of 2 s",
         with(CONDITIONS_INVOLUNTARY,
              [](Conditions* c) { c->involuntary = (long)(2 * CONDITIONS_INVOLUNTARY_PER_SECOND); }),
         0.0, 2.0, 0},
        {"a frequency drop at the limit",
         with(CONDITIONS_FREQUENCY,
              [](Conditions* c) {
                  // The end frequency is derived from the start, so the fall is the limit's own
                  // fraction of 4000 MHz, and the row follows when the constant is changed.
                  c->frequency_start_mhz = 4000.0;
                  c->frequency_end_mhz = 4000.0 * (1.0 - CONDITIONS_FREQUENCY_DROP);
              }),
         0.0, 1.0, CONDITIONS_FREQUENCY},
        {"a frequency drop below the limit",
         with(CONDITIONS_FREQUENCY,
              [](Conditions* c) {
                  // One MHz more at the end than in the row above makes the fall just too small to
                  // count.
                  c->frequency_start_mhz = 4000.0;
                  c->frequency_end_mhz = 4000.0 * (1.0 - CONDITIONS_FREQUENCY_DROP) + 1.0;
              }),
         0.0, 1.0, 0},
        {"a frequency rise", with(CONDITIONS_FREQUENCY,
                                  [](Conditions* c) {
                                      // A doubling is as large a change as a halving, but only a
                                      // fall disturbs a sample.
                                      c->frequency_start_mhz = 2000.0;
                                      c->frequency_end_mhz = 4000.0;
                                  }),
         0.0, 1.0, 0},
        {"one throttle", with(CONDITIONS_THROTTLES, [](Conditions* c) { c->throttles = 1; }), 0.0, 1.0,
         CONDITIONS_THROTTLES},
        {"throttles unknown", with(0, [](Conditions* c) { c->throttles = 9; }), 0.0, 1.0, 0},
        {"every cause", with(CONDITIONS_OTHERS_BUSY | CONDITIONS_STEAL | CONDITIONS_THROTTLES,
                             [](Conditions* c) {
                                 // Three causes at once must come back as their bits joined by OR.
                                 // A rule that stopped at the first one found would fail here.
                                 c->others_busy = 1.0;
                                 c->steal = 0.5;
                                 c->throttles = 3;
                             }),
         big, 1.0, CONDITIONS_OTHERS_BUSY | CONDITIONS_STEAL | CONDITIONS_THROTTLES},
    };
    // The row's name is printed on a failure, since the line number is the same for every row.
    for (const RuleCase& c : cases) {
        EXPECT_EQ(conditions_disturbed(&c.c, c.working_set, c.seconds), c.causes) << c.what;
    }
    // With a limit of 0 no working set lies below it, and one byte less would be a negative size,
    // so the check is made only for a positive limit.
    if (CONDITIONS_SHARED_BYTES > 0.0) {
        Conditions c = known(CONDITIONS_OTHERS_BUSY);
        // The others are fully busy, the most they can be, so only the working set, one byte under
        // the limit, can give the answer 0.
        c.others_busy = 1.0;
        EXPECT_EQ(conditions_disturbed(&c, CONDITIONS_SHARED_BYTES - 1.0, 1.0), 0u)
            << "work within the processor's own caches";
    }
}

// A temporary root for the system's files, removed with everything in it.
struct Root {
    // Empty when no folder could be made, and the destructor then removes nothing. The object owns
    // the folder, so it is passed by reference: a copy would delete the folder when it went out of
    // scope.
    std::string path;
    Root() {
        char folder[] = "/tmp/veltrix2-sysroot-XXXXXX";
        path = mkdtemp(folder) != nullptr ? folder : "";
    }
    ~Root() {
        // FTW_DEPTH visits a folder's contents before the folder, which remove() needs because it
        // takes only empty ones. FTW_PHYS keeps the walk from following links, so the link to
        // /dev/zero is itself removed. At most 16 descriptors are held open.
        if (!path.empty() && nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            ADD_FAILURE() << "cannot remove " << path;
        }
    }
    // A result other than 0 stops the walk and becomes nftw's own, which the destructor reports as
    // a test failure.
    static int remove_one(const char* file, const struct stat* /*st*/, int /*type*/, struct FTW* /*walk*/) {
        return remove(file);
    }
    // The full path of name, its folders made.
    std::string at(const std::string& name) const {
        std::string full = path + name;
        // The search starts behind the slash that joins path and name, so the first folder made is
        // the one below the root. For "/proc/stat" that is path + "/proc", and the last part,
        // "stat", is never made a folder.
        for (size_t slash = path.size() + 1; (slash = full.find('/', slash)) != std::string::npos; slash++) {
            std::string folder = full.substr(0, slash);
            // Several files share a folder, as the two throttle counts of a processor do, so one
            // that already exists is no error.
            EXPECT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
        }
        return full;
    }
    // The name begins with a slash, as it does on the real system. The length comes from the
    // string and not from a terminator, so a NUL byte inside the text reaches the file.
    void write(const std::string& name, const std::string& text) const {
        FILE* f = fopen(at(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

long processors() {
    long n = sysconf(_SC_NPROCESSORS_CONF);
    // sysconf gives -1 when it cannot tell, which becomes 1. The upper bound of 1024 keeps the
    // made-up files to a reasonable size.
    return n < 1 ? 1 : n > 1024 ? 1024 : n;
}

// /proc/stat with every processor at `busy` ticks of user time, `idle` of
// idle and `steal` of steal, and a long interrupt line as Linux writes it.
std::string stat_text(long busy, long idle, long steal) {
    // The line of totals is the same in every text made here, so a share worked out from it would
    // not move between the two readings. The expected shares come from the processors' own lines.
    std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (long n = 0; n < processors(); n++) {
        // The order is that of Linux: user, nice, system, idle, iowait, irq, softirq, steal,
        // guest, guest_nice. Busy time goes into the first field, idle into the fourth and steal
        // into the eighth.
        text += "cpu" + std::to_string(n) + " " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                " 0 0 0 " + std::to_string(steal) + " 0 0\n";
    }
    text += "intr 12345";
    // Two characters each, so the line is about 4000 characters long: a reader must get past a
    // line far longer than any processor's.
    for (int i = 0; i < 2000; i++) {
        text += " 0";
    }
    return text + "\nctxt 99\nbtime 1700000000\n";
}

struct SysRun {
    ProgramRun run;
    std::string record;
};

// A run of the test build under root, with min_time (and first the
// arguments before it), and its record.
SysRun run_under(const Root& root, const char* min_time, std::vector<std::string> before = {}) {
    // The record is put inside the root, so the root's destructor removes it along with the system
    // files.
    std::string json = root.path + "/record.json";
    SysRun r;
    // The vector is a copy, so the caller's arguments stay as they were. With {"-large",
    // "--kernel", "SOR,Sparse"} and "0.1" the program gets -large --kernel SOR,Sparse 0.1 --json
    // and the path.
    before.insert(before.end(), {min_time, "--json", json});
    r.run = run_with_environment(VELTRIX2_FAULTY_EXE, {{"VELTRIX2_TEST_SYSROOT", root.path}}, before);
    // Read once the program has ended, and kept as text: a later run under the same root writes to
    // the same path.
    r.record = file_text(json);
    return r;
}

// Counts exact text, so a caller can tell one warning for several kernels from one for each, and 0
// shows that a key or message is absent. The search moves on by one character, so overlapping
// matches count too.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// The names of the kernels whose default working set lies past the
// processor's own caches: those the others' load disturbs.
std::string shared_kernels() {
    unsigned mask = 0;
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const int* size = kernel_sizes(sizes_of_set(SIZE_SET_DEFAULT), k);
        // Bit k stands for kernel k. The sizes are those of the default set, so the result fits
        // only a run without -large.
        if (KERNELS[k]->bytes(size) >= CONDITIONS_SHARED_BYTES) {
            mask |= 1u << k;
        }
    }
    char names[128];
    // The caller takes an empty text to mean that no kernel is affected and no warning is due.
    kernel_join_names(mask, names, (int)sizeof names);
    return names;
}

TEST(Conditions, AnIdleMachineGivesNoDisturbedWarning) {
    Root root;
    root.write("/proc/stat", stat_text(1000, 100000, 0));
    // Each processor gains 20 busy ticks and 980 idle ones, so the others were busy for 20 / 1000
    // = 0.02 of the time.
    root.write("/proc/stat.after", stat_text(1020, 100980, 0));
    root.write("/proc/loadavg", "0.25 0.10 0.05 1/200 4242\n");
    SysRun r = run_under(root, "0.1", {"-large", "--kernel", "SOR,Sparse"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count_of(r.run.out, "Mflops:"), 2) << r.run.out;
    EXPECT_EQ(count_of(r.run.err, "busy during"), 0) << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "hypervisor took"), 0) << r.run.err;
    EXPECT_EQ(count_of(r.record, "\"others_busy\":0.02,"), 2) << r.record;
    EXPECT_EQ(count_of(r.record, "\"steal\":0,"), 2) << r.record;
    EXPECT_EQ(count_of(r.record, "\"load\":0.25,"), 2) << r.record;
    // Both large kernels can be disturbed by the others' load, so the empty list is due to the
    // small share and not to small working sets.
    EXPECT_EQ(count_of(r.record, "\"disturbed\":[]"), 2) << r.record;
    // The test build takes the thread's switches from the root too.
    EXPECT_EQ(count_of(r.record, "involuntary_switches"), 0) << r.record;
}

TEST(Conditions, EveryOtherProcessorBusyNamesTheKernelsItSlowsWithTheShare) {
    Root root;
    root.write("/proc/stat", stat_text(1000, 100000, 0));
    // Each processor gains 900 busy ticks and 100 idle ones: 900 / 1000 = 90 %.
    root.write("/proc/stat.after", stat_text(1900, 100100, 0));
    // The large SOR grid and sparse product lie past the processor's own
    // caches; the default ones within them.
    SysRun r = run_under(root, "0.1", {"-large", "--kernel", "SOR,Sparse"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(count_of(r.run.out, "Mflops:"), 2) << r.run.out;
    std::string line = "veltrix2: warning: SOR, Sparse matmult: the other processors were 90 % busy "
                       "during their final attempts; shared caches and memory slow these kernels: "
                       "rerun on an idle machine\n";
    // One warning names both kernels, since the same cause touched both. The looser count below
    // catches a second warning with other names or another share.
    EXPECT_EQ(count_of(r.run.err, line), 1) << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "busy during"), 1) << r.run.err;
    // This is 0.9 written with 17 significant digits, the number that lets a double be read back
    // exactly.
    EXPECT_EQ(count_of(r.record, "\"others_busy\":0.90000000000000002,"), 2) << r.record;
    EXPECT_EQ(count_of(r.record, "\"disturbed\":[\"others_busy\"]"), 2) << r.record;
    SysRun small = run_under(root, "0.1");
    ASSERT_EQ(small.run.status, 0) << small.run.err;
    // Which default kernels pass the limit depends on CONDITIONS_SHARED_BYTES, so the expectation
    // is worked out from it. The share itself is recorded for every kernel, disturbed or not.
    std::string names = shared_kernels();
    EXPECT_EQ(count_of(small.run.err, "busy during"), names.empty() ? 0 : 1) << small.run.err;
    EXPECT_EQ(count_of(small.record, "\"others_busy\":0.90000000000000002,"), KERNEL_COUNT);
    // Every warning is in the record too.
    EXPECT_EQ(count_of(r.record, "the other processors were 90 % busy"), 1) << r.record;
}

TEST(Conditions, StealSwitchesAFrequencyDropAndThrottlingAreEachNamed) {
    Root root;
    root.write("/proc/stat", stat_text(1000, 100000, 0));
    // Of 1000 new ticks on each processor 900 are idle and 100 stolen, which gives steal of 10 %
    // and nothing from the others' own work.
    root.write("/proc/stat.after", stat_text(1000, 100900, 100));
    for (long n = 0; n < processors(); n++) {
        std::string cpu = "/sys/devices/system/cpu/cpu" + std::to_string(n);
        // Linux gives this file in kHz: 3000000 is 3000 MHz, and the later 2400000 is 2400 MHz, a
        // fall of a fifth.
        root.write(cpu + "/cpufreq/scaling_cur_freq", "3000000\n");
        root.write(cpu + "/cpufreq/scaling_cur_freq.after", "2400000\n");
        // The core's count rises from 5 to 7, and the package's, with no later file, stays at 1,
        // so the total is 2 throttles. Counting from zero instead of taking the difference would
        // give more.
        root.write(cpu + "/thermal_throttle/core_throttle_count", "5\n");
        root.write(cpu + "/thermal_throttle/core_throttle_count.after", "7\n");
        root.write(cpu + "/thermal_throttle/package_throttle_count", "1\n");
    }
    // The line for voluntary switches comes first, and its name is the tail of the wanted one, so
    // a loose match would pick up 3. The right lines give 50010 - 10 = 50000.
    root.write("/proc/thread-self/status", "Name:\tveltrix2\nvoluntary_ctxt_switches:\t3\n"
                                           "nonvoluntary_ctxt_switches:\t10\n");
    root.write("/proc/thread-self/status.after", "nonvoluntary_ctxt_switches:\t50010\n");
    SysRun r = run_under(root, "0.1");
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string all = "FFT, SOR, MonteCarlo, Sparse matmult, LU";
    EXPECT_EQ(count_of(r.run.err, "veltrix2: warning: " + all +
                                   ": the hypervisor took 10 % of the processor's time during their "
                                   "final attempts: rerun when the host is idle\n"),
              1)
        << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "veltrix2: warning: " + all +
                                   ": the processor's frequency fell from 3000 to 2400 MHz during "
                                   "their final attempts: use the 'performance' governor and let "
                                   "the machine cool\n"),
              1)
        << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "veltrix2: warning: " + all +
                                   ": the processor was throttled for heat 2 times during their "
                                   "final attempts: let the machine cool\n"),
              1)
        << r.run.err;
    EXPECT_EQ(count_of(r.record, "\"frequency_start_mhz\":3000,\"frequency_end_mhz\":2400,"), KERNEL_COUNT)
        << r.record;
    EXPECT_EQ(count_of(r.record, "\"throttles\":2,"), KERNEL_COUNT) << r.record;
    EXPECT_EQ(count_of(r.run.err, "veltrix2: warning: " + all +
                                      ": other programs took the processor 50000 times during "
                                      "their final attempts: rerun on a processor nothing else "
                                      "uses\n"),
              1)
        << r.run.err;
    EXPECT_EQ(count_of(r.record, "\"involuntary_switches\":50000,"), KERNEL_COUNT) << r.record;
}

TEST(Conditions, ABusySiblingIsNamedAndKeptApartFromTheOthers) {
    // The run pinned to one processor (the child inherits the affinity),
    // whose sibling is its neighbour: n and n ^ 1 share a core.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int cpu = 0;
    // The lowest processor this process may use. Processor 0 may be outside the allowed set, in a
    // container for instance.
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all)) {
        cpu++;
    }
    ASSERT_LT(cpu, CPU_SETSIZE);
    // The files must cover both processors of the pair even where the machine has fewer. With one
    // processor, cpu is 0 and cpu | 1 is 1, so count becomes 2.
    long count = processors() > (cpu | 1) ? processors() : (cpu | 1) + 1;
    Root root;
    std::string before = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    std::string after = before;
    for (long n = 0; n < count; n++) {
        std::string name = "cpu" + std::to_string(n);
        before += name + " 1000 0 0 1000 0 0 0 0 0 0\n";
        // Only the sibling works, 900 ticks of 1000, while the rest gain 1000 idle ticks. If the
        // sibling were counted among the others too, their share would not be 0.
        after += name + (n == (cpu ^ 1) ? " 1900 0 0 1100 0 0 0 0 0 0\n" : " 1000 0 0 2000 0 0 0 0 0 0\n");
        // Clearing and setting the lowest bit names both halves of the pair: processors 2 and 3
        // each get "2,3".
        root.write("/sys/devices/system/cpu/" + name + "/topology/thread_siblings_list",
                   std::to_string(n & ~1L) + "," + std::to_string(n | 1) + "\n");
    }
    root.write("/proc/stat", before);
    root.write("/proc/stat.after", after);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    SysRun r = run_under(root, "0.1");
    // Put back before the run's status is checked, because a failed ASSERT returns at once and
    // would leave the later tests pinned to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // The list in the file names the measured processor as well, yet one sibling is expected: a
    // processor is not its own.
    EXPECT_EQ(count_of(r.record, "\"siblings\":1,\"sibling_busy\":0.90000000000000002,"), KERNEL_COUNT)
        << r.record;
    EXPECT_EQ(count_of(r.record, "\"others_busy\":0,"), KERNEL_COUNT) << r.record;
    EXPECT_EQ(count_of(r.run.err, "veltrix2: warning: FFT, SOR, MonteCarlo, Sparse matmult, LU: the "
                                  "processor's SMT sibling was 90 % busy during their final attempts; "
                                  "it shares the core's caches and units: rerun with the sibling "
                                  "idle\n"),
              1)
        << r.run.err;
    EXPECT_EQ(count_of(r.run.err, "other processors were"), 0) << r.run.err;
}

TEST(Conditions, WithEveryProcessorMeasuredAtOnceTheOthersLoadIsTheRunsOwn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two processors allowed, or the only one where there is just one.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; cpu++) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            taken++;
        }
    }
    Root root;
    root.write("/proc/stat", stat_text(1000, 100000, 0));
    // The same 90 % that disturbs the large kernels when one processor is measured. Here it must
    // be recorded but blamed on nobody.
    root.write("/proc/stat.after", stat_text(1900, 100100, 0));
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    std::string json = root.path + "/record.json";
    ProgramRun run = run_with_environment(VELTRIX2_FAULTY_EXE, {{"VELTRIX2_TEST_SYSROOT", root.path}},
                                          {"--all-cpus", "0.1", "--json", json});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string record = file_text(json);
    // At least, not exactly: the number of samples grows with the number of processors measured.
    EXPECT_GE(count_of(record, "\"others_busy\":0.90000000000000002,"), KERNEL_COUNT) << record;
    // The closing bracket picks out the name at the end of a list of causes. The field of the same
    // name is followed by a colon and does not match.
    EXPECT_EQ(count_of(record, "\"others_busy\"]"), 0) << record;
    EXPECT_EQ(count_of(run.err, "other processors were"), 0) << run.err;
}

// A hostile file at `name` (what the writer puts there), and the record's
// key it feeds, which must be left out of every sample.
struct HostileCase {
    const char* what;
    // A path under the root. "cpuN" in it stands for every processor in turn, so the field has no
    // sound file left to come from.
    const char* name;
    void (*make)(const Root& root, const std::string& name);
    // Searched for as plain text in the whole record. "load" carries its quotes so that longer
    // words containing it do not match.
    const char* key;
};

void put(const Root& root, const std::string& name, const std::string& text) {
    root.write(name, text);
}

TEST(Conditions, AHostileSystemFileLeavesItsFieldOut) {
    const HostileCase cases[] = {
        {"missing", "/proc/stat", [](const Root&, const std::string&) {}, "others_busy"},
        {"empty", "/proc/stat", [](const Root& r, const std::string& n) { put(r, n, ""); }, "others_busy"},
        {"truncated", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             // The text ends right after "cpu1 1000", in the middle of a line. With a single
             // processor there is no "cpu1 ", and npos + 9 wraps round to 8, which still leaves a
             // cut-off "cpu  1 2".
             put(r, n, text.substr(0, text.find("cpu1 ") + 9));
         },
         "others_busy"},
        {"not numbers", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             // Five characters past the start of "cpu0 " lies the first digit of its 1000, which
             // is replaced by a word of the same length.
             text.replace(text.find("cpu0 ") + 5, 4, "ten ");
             put(r, n, text);
         },
         "others_busy"},
        {"control characters", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             // The second digit of 1000 is replaced, so the number starts well and goes wrong
             // inside. Reading only the leading 1 would accept the line.
             text.replace(text.find("cpu0 ") + 6, 1, "\x01");
             put(r, n, text);
         },
         "others_busy"},
        {"a NUL byte", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             // Read as a C string, the text would end here, after "cpu0 1".
             text[text.find("cpu0 ") + 6] = '\0';
             put(r, n, text);
         },
         "others_busy"},
        {"a count past 2^63", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             text.replace(text.find("cpu0 ") + 5, 4, "99999999999999999999999");
             put(r, n, text);
         },
         "others_busy"},
        {"a processor's line too long", "/proc/stat",
         [](const Root& r, const std::string& n) {
             std::string text = stat_text(1000, 100000, 0);
             // The numbers themselves stay valid. Only the 600 spaces in front of them make the
             // line too long.
             text.insert(text.find("cpu0 ") + 5, std::string(600, ' '));
             put(r, n, text);
         },
         "others_busy"},
        {"huge", "/proc/stat",
         [](const Root& r, const std::string& n) {
             // Whole processor lines, then more than the reader takes.
             std::string padding;
             while (padding.size() < (2u << 20)) {
                 padding += "softirq 0 0 0 0 0 0 0 0 0 0\n";
             }
             put(r, n, stat_text(1000, 100000, 0) + padding);
             // Without the padding the two readings would give 100 / 1000 = 0.1. The key must be
             // absent all the same, so an oversized file is refused whole and its sound beginning
             // is not used.
             put(r, n + ".after", stat_text(1100, 100900, 0) + padding);
         },
         "others_busy"},
        {"endless: a FIFO nothing writes", "/proc/stat",
         [](const Root& r, const std::string& n) { EXPECT_EQ(mkfifo(r.at(n).c_str(), 0600), 0); },
         "others_busy"},
        {"endless: a device", "/proc/stat",
         [](const Root& r, const std::string& n) { EXPECT_EQ(symlink("/dev/zero", r.at(n).c_str()), 0); },
         "others_busy"},
        {"a folder", "/proc/stat",
         [](const Root& r, const std::string& n) { EXPECT_EQ(mkdir(r.at(n).c_str(), 0700), 0); },
         "others_busy"},
        {"a load that is not a number", "/proc/loadavg",
         [](const Root& r, const std::string& n) { put(r, n, "nan 1 1 1/2 3\n"); }, "\"load\""},
        {"a load that overflows", "/proc/loadavg",
         [](const Root& r, const std::string& n) { put(r, n, "1e999 1 1 1/2 3\n"); }, "\"load\""},
        {"a load with control characters", "/proc/loadavg",
         [](const Root& r, const std::string& n) { put(r, n, "0.5\x07 1 1 1/2 3\n"); }, "\"load\""},
        {"a frequency that is not a number", "/sys/devices/system/cpu/cpuN/cpufreq/scaling_cur_freq",
         [](const Root& r, const std::string& n) { put(r, n, "fast\n"); }, "frequency_start_mhz"},
        {"a frequency of 0", "/sys/devices/system/cpu/cpuN/cpufreq/scaling_cur_freq",
         [](const Root& r, const std::string& n) { put(r, n, "0\n"); }, "frequency_start_mhz"},
        {"switches that are not a number", "/proc/thread-self/status",
         [](const Root& r, const std::string& n) {
             // Only the first reading is bad. A difference needs both, so the valid 12 afterwards
             // must not be reported on its own.
             put(r, n, "nonvoluntary_ctxt_switches:\tmany\n");
             put(r, n + ".after", "nonvoluntary_ctxt_switches:\t12\n");
         },
         "involuntary_switches"},
        {"a throttle count past 2^63", "/sys/devices/system/cpu/cpuN/thermal_throttle/core_throttle_count",
         [](const Root& r, const std::string& n) { put(r, n, "18446744073709551616\n"); }, "throttles"},
    };
    for (const HostileCase& c : cases) {
        // A fresh root for each case, so that no file of one case is left for the next.
        Root root;
        std::string name = c.name;
        size_t n_at = name.find("cpuN");
        for (long n = 0; n < (n_at == std::string::npos ? 1 : processors()); n++) {
            std::string each = name;
            if (n_at != std::string::npos) {
                each.replace(n_at, 4, "cpu" + std::to_string(n));
            }
            c.make(root, each);
        }
        // A sound processor table with a share of 100 / 1000 = 0.1 goes beside the hostile file,
        // to show that the other fields survive it.
        if (name != "/proc/stat") {
            root.write("/proc/stat", stat_text(1000, 100000, 0));
            root.write("/proc/stat.after", stat_text(1100, 100900, 0));
        }
        SysRun r = run_under(root, "0");
        EXPECT_EQ(r.run.status, 0) << c.what << ": " << r.run.err;
        // One result line for each of the five kernels: a bad system file costs no measurement.
        EXPECT_EQ(count_of(r.run.out, "Mflops:"), 5) << c.what;
        EXPECT_EQ(count_of(r.record, c.key), 0) << c.what;
        // The conditions are still written for each kernel, beginning with the processor, so the
        // missing key is the only loss and not a sign that the whole object is gone.
        EXPECT_EQ(count_of(r.record, "\"conditions\":{\"cpu\":"), KERNEL_COUNT) << c.what;
        EXPECT_EQ(count_of(r.run.err, "busy during"), 0) << c.what << ": " << r.run.err;
        if (name != "/proc/stat") {
            EXPECT_EQ(count_of(r.record, "\"others_busy\":0.10000000000000001,"), KERNEL_COUNT) << c.what;
        }
    }
}

} // namespace
