// The document is built in memory (open_memstream) and written to the
// destination in one piece at the end, so a reader never sees half a record
// and a regular file is replaced only by a whole one (rename within its
// directory is atomic). Every write, the flush, the sync and the close are
// checked, and so is the memory stream's own growth (a null buffer or a
// stream error is a record that is not whole). The destination is settled
// before anything is measured: its name followed through every symbolic
// link at its end, refused when it is the file of standard output or error,
// a FIFO opened without blocking, a regular file's replacement made in its
// directory with its mode, owner and group. The temporary file's name is
// kept in static storage, whole before it is marked set, for the exit
// handler and the signal handler to remove.
#include "harness/record.h"

#include "harness/cpus.h"
#include "harness/json.h"
#include "harness/runs.h"
#include "harness/statistics.h"
#include "harness/machine.h"
#include "harness/build.h"
#include "measure/measure.h"
#include "support/clones.h"
#include "support/fatal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The temporary file of an unfinished record, removed if the process ends
// before the record is written: by exit (a fatal error runs this) or by a
// signal (record_remove_temporary, from the handler). The name is copied
// here whole before the flag is set, so a handler sees a whole name or none.
static char record_left[4096 + 16];
static volatile sig_atomic_t record_left_set = 0;

static void record_remove_left() {
    if (record_left_set != 0) {
        unlink(record_left);
        record_left_set = 0;
    }
}

void record_remove_temporary() {
    record_remove_left();
}

void record_forget_temporary() {
    record_left_set = 0;
}

void record_start(RunRecord* r, int argc, char** argv) {
    memset(r, 0, sizeof *r);
    r->argc = argc;
    r->argv = argv;
    r->start = time(nullptr);
    r->load_start_known = machine_load(r->load_start);
    // Room for the warnings of any ordinary run, so that keeping one does
    // not depend on an allocation once the run is under way.
    warn_start(&r->warnings);
}

// The error is passed in rather than read from errno here, so a caller can save it before later
// calls overwrite it.
static void record_refuse(const char* path, int error) {
    fprintf(stderr, "veltrix2: cannot write the record to %s: %s\n", path, strerror(error));
}

static void record_refuse_reason(const char* path, const char* reason) {
    fprintf(stderr, "veltrix2: cannot write the record to %s: %s\n", path, reason);
}

static void record_refuse_whole(const char* path, const char* reason) {
    fprintf(stderr, "veltrix2: cannot replace %s whole: %s\n", path, reason);
}

// The file that path names once every symbolic link at its end is
// followed, even one that points to no file yet (malloc'd); null with errno
// set when it cannot be found out.
static char* record_follow(const char* path) {
    char* name = strdup(path);
    for (int links = 0; name != nullptr; links++) {
        struct stat st;
        if (lstat(name, &st) != 0) {
            if (errno == ENOENT) {
                return name;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            char* real = realpath(name, nullptr);
            free(name);
            return real;
        }
        if (links >= 40) {
            errno = ELOOP;
            break;
        }
        char target[4096];
        ssize_t length = readlink(name, target, sizeof target - 1);
        if (length < 0) {
            break;
        }
        target[length] = '\0';
        const char* slash = strrchr(name, '/');
        size_t folder = target[0] == '/' || slash == nullptr ? 0 : (size_t)(slash - name + 1);
        size_t size = folder + (size_t)length + 1;
        char* next = (char*)malloc(size);
        if (next == nullptr) {
            errno = ENOMEM;
            break;
        }
        snprintf(next, size, "%.*s%s", (int)folder, name, target);
        free(name);
        name = next;
    }
    int error = errno;
    free(name);
    errno = error;
    return nullptr;
}

// The directory of a file name (malloc'd), "." for a bare name.
static char* record_folder(const char* name) {
    const char* slash = strrchr(name, '/');
    if (slash == nullptr) {
        return strdup(".");
    }
    if (slash == name) {
        return strdup("/");
    }
    return strndup(name, (size_t)(slash - name));
}

// True when st is the file open on descriptor fd: the record would be mixed
// into what goes there. /dev/null mixes nothing.
static bool record_is_open_on(const struct stat* st, int fd) {
    struct stat open_st;
    if (fstat(fd, &open_st) != 0 || open_st.st_dev != st->st_dev || open_st.st_ino != st->st_ino) {
        return false;
    }
    return !(S_ISCHR(st->st_mode) && st->st_rdev == makedev(1, 3));
}

// A FIFO, pipe, device or socket: written directly. Opened without blocking,
// so that a FIFO nothing reads is refused at once, then made blocking again
// for the writes.
static bool record_open_direct(RunRecord* r, const char* path) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO) {
            record_refuse_reason(path, "nothing reads it");
        } else {
            record_refuse(path, errno);
        }
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        record_refuse(path, errno);
        close(fd);
        return false;
    }
    r->out = fdopen(fd, "w");
    if (r->out == nullptr) {
        record_refuse(path, errno);
        close(fd);
        return false;
    }
    return true;
}

// Gives the temporary file on fd the mode, owner and group of the file it
// will replace (old, or a new file's when old is null); false, after the
// refusal, when the replacement would not be the same file but for its
// content.
static bool record_match(const char* path, int fd, const struct stat* old) {
    if (old == nullptr) {
        // mkstemp makes the file private; a record is as readable as any file.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) {
            record_refuse(path, errno);
            return false;
        }
        return true;
    }
    struct stat made;
    if (fstat(fd, &made) != 0) {
        record_refuse(path, errno);
        return false;
    }
    if (made.st_uid != old->st_uid || made.st_gid != old->st_gid) {
        // Root may give any owner; a user may give a group of their own.
        if (fchown(fd, made.st_uid != old->st_uid ? old->st_uid : (uid_t)-1,
                   made.st_gid != old->st_gid ? old->st_gid : (gid_t)-1) != 0) {
            char reason[128];
            if (made.st_uid != old->st_uid) {
                snprintf(reason, sizeof reason, "its owner (user %ld) would change",
                         (long)old->st_uid);
            } else {
                snprintf(reason, sizeof reason, "its group (group %ld) would change",
                         (long)old->st_gid);
            }
            record_refuse_whole(path, reason);
            return false;
        }
    }
    if (fchmod(fd, old->st_mode & 07777) != 0) {
        record_refuse(path, errno);
        return false;
    }
    return true;
}

bool record_open(RunRecord* r, const char* path) {
    r->path = path;
    struct stat st;
    bool exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) {
        record_refuse(path, errno);
        return false;
    }
    if (exists && (record_is_open_on(&st, STDOUT_FILENO) || record_is_open_on(&st, STDERR_FILENO))) {
        record_refuse_reason(path, record_is_open_on(&st, STDOUT_FILENO)
                                       ? "it is the standard output, where the report goes"
                                       : "it is the standard error, where the messages go");
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return record_open_direct(r, path);
    }
    if (exists && access(path, W_OK) != 0) {
        record_refuse(path, errno);
        return false;
    }
    // A regular file (or a new one) is replaced whole: a temporary file
    // beside the one the name leads to, renamed over it once written.
    r->target = record_follow(path);
    if (r->target == nullptr) {
        record_refuse(path, errno);
        return false;
    }
    char* folder = record_folder(r->target);
    if (folder == nullptr) {
        record_refuse(path, ENOMEM);
        return false;
    }
    bool writable = access(folder, W_OK | X_OK) == 0;
    int folder_error = errno;
    if (!writable && exists) {
        char reason[4200];
        snprintf(reason, sizeof reason, "its directory %s is not writable (%s)", folder,
                 strerror(folder_error));
        record_refuse_whole(path, reason);
    } else if (!writable) {
        record_refuse(path, folder_error);
    }
    free(folder);
    size_t length = strlen(r->target);
    if (!writable || length + 8 > sizeof record_left) {
        if (writable) {
            record_refuse(path, ENAMETOOLONG);
        }
        return false;
    }
    r->temporary = (char*)malloc(length + 8);
    if (r->temporary == nullptr) {
        record_refuse(path, ENOMEM);
        return false;
    }
    snprintf(r->temporary, length + 8, "%s.XXXXXX", r->target);
    memcpy(record_left, r->temporary, length + 8);
    // Set before the file exists, so that no signal can leave it; until
    // then its removal finds nothing.
    static bool registered = false;
    if (!registered) {
        atexit(record_remove_left);
        registered = true;
    }
    record_left_set = 1;
    int fd = mkostemp(record_left, O_CLOEXEC);
    if (fd < 0) {
        record_left_set = 0;
        record_refuse(path, errno);
        return false;
    }
    memcpy(r->temporary, record_left, length + 8);
    if (!record_match(path, fd, exists ? &st : nullptr)) {
        close(fd);
        record_remove_left();
        return false;
    }
    r->out = fdopen(fd, "w");
    if (r->out == nullptr) {
        record_refuse(path, errno);
        close(fd);
        record_remove_left();
        return false;
    }
    return true;
}

// The trailing Z in the format is literal and is true only because gmtime_r gives UTC; a change to
// local time would have to change both.
static void record_time(Json* j, const char* key, time_t t) {
    char text[32];
    struct tm utc;
    gmtime_r(&t, &utc);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    json_key(j, key);
    json_string(j, text);
}

// load is not touched when known is false, so the caller may pass an array that was never filled.
static void record_load(Json* j, const char* key, bool known, const double* load) {
    json_key(j, key);
    if (!known) {
        json_null(j);
        return;
    }
    json_begin_array(j);
    for (int i = 0; i < 3; i++) {
        json_number(j, load[i]);
    }
    json_end_array(j);
}

// The verdict is used as an index, so the names must stand in the order of CheckVerdict's values,
// and a new verdict needs a name here.
static const char* record_verdict(CheckVerdict v) {
    static const char* const NAMES[] = {"same", "rounding", "wrong", "unchecked"};
    return NAMES[v];
}

static void record_program(Json* j) {
    const BuildInfo* b = build_info();
    json_key(j, "program");
    json_begin_object(j);
    json_key(j, "name");
    json_string(j, "veltrix2");
    json_key(j, "version");
    json_string(j, b->version);
    json_key(j, "compiler");
    json_string(j, b->compiler);
    json_key(j, "flags");
    json_string(j, b->flags);
    json_key(j, "build_type");
    json_string(j, b->build_type);
    // The tuning as one word: the build option's value.
    json_key(j, "tuning");
    json_string(j, b->tuning_word);
    json_key(j, "revision");
    json_string(j, b->revision);
    json_key(j, "kernels");
    json_string(j, clones_path());
    json_end_object(j);
}

static void record_sizes(Json* j, SizeSet set, const ProblemSizes* s) {
    json_key(j, "size_set");
    json_string(j, set == SIZE_SET_LARGE ? "large" : "default");
    json_key(j, "sizes");
    json_begin_object(j);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        for (int i = 0; i < KERNELS[k]->size_count; i++) {
            json_key(j, KERNELS[k]->size_keys[i]);
            json_int(j, kernel_sizes(s, k)[i]);
        }
    }
    json_end_object(j);
}

// A kernel's 95 % interval of its median, or null.
static void record_interval(Json* j, const MedianInterval* interval) {
    json_key(j, "interval");
    if (interval == nullptr || !interval->known) {
        json_null(j);
        return;
    }
    json_begin_object(j);
    json_key(j, "low_mflops");
    json_number(j, interval->low);
    json_key(j, "high_mflops");
    json_number(j, interval->high);
    json_key(j, "samples");
    json_int(j, interval->samples);
    json_key(j, "disturbed");
    json_int(j, interval->disturbed);
    json_key(j, "coverage");
    json_number(j, statistics_interval_coverage(
                       interval->samples, statistics_interval_rank(interval->samples)));
    json_end_object(j);
}

// A sample's conditions: the fields the system showed, and the causes that
// disturbed it by the rule of measure_disturbed. With every processor
// measured at once the others are the run's own, so their load is no cause.
static void record_conditions(Json* j, const RunOutcome* run, const Measurement* m) {
    const Conditions* c = &m->conditions;
    json_key(j, "conditions");
    json_begin_object(j);
    if ((c->known & CONDITIONS_CPU) != 0) {
        json_key(j, "cpu");
        json_int(j, c->cpu);
        json_key(j, "moved");
        json_bool(j, c->moved);
    }
    if ((c->known & CONDITIONS_OTHERS_BUSY) != 0) {
        json_key(j, "others");
        json_int(j, c->others);
        json_key(j, "others_busy");
        json_number(j, c->others_busy);
    }
    if ((c->known & CONDITIONS_SIBLING_BUSY) != 0) {
        json_key(j, "siblings");
        json_int(j, c->siblings);
        json_key(j, "sibling_busy");
        json_number(j, c->sibling_busy);
    }
    if ((c->known & CONDITIONS_STEAL) != 0) {
        json_key(j, "steal");
        json_number(j, c->steal);
    }
    if ((c->known & CONDITIONS_INVOLUNTARY) != 0) {
        json_key(j, "involuntary_switches");
        json_int(j, c->involuntary);
    }
    if ((c->known & CONDITIONS_FREQUENCY) != 0) {
        json_key(j, "frequency_start_mhz");
        json_number(j, c->frequency_start_mhz);
        json_key(j, "frequency_end_mhz");
        json_number(j, c->frequency_end_mhz);
    }
    if ((c->known & CONDITIONS_THROTTLES) != 0) {
        json_key(j, "throttles");
        json_int(j, c->throttles);
    }
    if ((c->known & CONDITIONS_LOAD) != 0) {
        json_key(j, "load");
        json_number(j, c->load);
    }
    unsigned causes = measure_disturbed(m);
    if (run->cpu_mode != nullptr && strcmp(run->cpu_mode, "all") == 0) {
        causes &= ~CONDITIONS_OTHERS_BUSY;
    }
    json_key(j, "disturbed");
    json_begin_array(j);
    for (int i = 0; i < CONDITIONS_CAUSE_COUNT; i++) {
        if ((causes & CONDITIONS_CAUSES[i].bit) != 0) {
            json_string(j, CONDITIONS_CAUSES[i].key);
        }
    }
    json_end_array(j);
    json_end_object(j);
}

static void record_kernels(Json* j, const RunOutcome* run, const Measurement* samples,
                           int repeat, const double* rates, const CheckVerdict* verdicts,
                           const MedianInterval* intervals) {
    json_key(j, "kernels");
    json_begin_array(j);
    for (int k = 0; k < KERNEL_COUNT; k++) {
        const Kernel* kernel = KERNELS[k];
        if ((run->selected & (1u << k)) == 0) {
            continue;
        }
        const int* sizes = kernel_sizes(run->sizes, k);
        char size[64];
        kernel->size_text(sizes, size, (int)sizeof size);
        json_begin_object(j);
        json_key(j, "name");
        json_string(j, kernel->name);
        json_key(j, "word");
        json_string(j, kernel->word);
        json_key(j, "size");
        json_string(j, size);
        json_key(j, "sizes");
        json_begin_object(j);
        for (int i = 0; i < kernel->size_count; i++) {
            json_key(j, kernel->size_keys[i]);
            json_int(j, sizes[i]);
        }
        json_end_object(j);
        json_key(j, "rate_mflops");
        json_number(j, rates[k]);
        json_key(j, "operations");
        json_number(j, kernel->flops(kernel_sizes(run->sizes, k), 1));
        json_key(j, "working_set_bytes");
        json_number(j, kernel->bytes(sizes));
        json_key(j, "samples");
        json_begin_array(j);
        for (int rep = 0; rep < repeat; rep++) {
            const Measurement& m = samples[rep * KERNEL_COUNT + k];
            json_begin_object(j);
            json_key(j, "rate_mflops");
            json_number(j, m.rate);
            json_key(j, "cycles");
            json_int(j, m.cycles);
            json_key(j, "cpu_seconds");
            json_number(j, m.seconds);
            json_key(j, "wall_seconds");
            json_number(j, m.wall_seconds);
            json_key(j, "operations");
            json_number(j, m.flops);
            record_conditions(j, run, &m);
            json_end_object(j);
        }
        json_end_array(j);
        record_interval(j, intervals != nullptr ? &intervals[k] : nullptr);
        json_key(j, "check");
        json_string(j, record_verdict(verdicts[k]));
        json_end_object(j);
    }
    json_end_array(j);
}

static void record_cpus(Json* j, const RunOutcome* run) {
    json_begin_array(j);
    for (int i = 0; i < run->cpus->count; i++) {
        const CpuRun* c = &run->cpus->cpus[i];
        json_begin_object(j);
        json_key(j, "cpu");
        json_int(j, c->cpu);
        json_key(j, "package");
        json_int(j, c->package);
        json_key(j, "core");
        json_int(j, c->core);
        json_key(j, "siblings");
        json_begin_array(j);
        for (int s = 0; s < c->sibling_count; s++) {
            json_int(j, c->sibling_cpus[s]);
        }
        json_end_array(j);
        if (c->gone) {
            // Nothing it measured stands: it may have run elsewhere.
            json_key(j, "kernels");
            json_null(j);
            if (run->selected == KERNEL_ALL) {
                json_key(j, "composite_mflops");
                json_null(j);
            }
        } else {
            record_kernels(j, run, c->runs.samples, c->runs.repeat, c->runs.medians,
                           c->runs.verdicts, c->runs.intervals);
        }
        if (!c->gone && run->selected == KERNEL_ALL) {
            json_key(j, "composite_mflops");
            json_number(j, c->composite);
        }
        json_key(j, "verdict");
        json_string(j, c->gone         ? "gone"
                       : c->runs.wrong ? "wrong"
                       : c->slow       ? "slow"
                                       : "ok");
        json_key(j, "wrong_kernels");
        json_begin_array(j);
        for (int k = 0; !c->gone && k < KERNEL_COUNT; k++) {
            if (c->runs.verdicts[k] == CHECK_WRONG) {
                json_string(j, KERNELS[k]->name);
            }
        }
        json_end_array(j);
        json_end_object(j);
    }
    json_end_array(j);
}

// How the samples were taken: in worker processes or not, how the workers
// were started, and what --precision asked and got.
static void record_sampling(Json* j, const RunOutcome* run) {
    const Options* o = run->options;
    bool independent = o != nullptr && o->workers;
    json_key(j, "independent");
    json_bool(j, independent);
    int started = WORKERS_EXEC;
    if (run->runs != nullptr) {
        started = run->runs->started;
    } else if (run->cpus != nullptr) {
        for (int i = 0; i < run->cpus->count; i++) {
            if (!run->cpus->cpus[i].gone) {
                started = run->cpus->cpus[i].runs.started;
            }
        }
    }
    json_key(j, "workers");
    if (independent) {
        json_string(j, started == WORKERS_FORK ? "fork" : "exec");
    } else {
        json_null(j);
    }
    json_key(j, "precision");
    if (o == nullptr || o->precision <= 0.0 || run->runs == nullptr) {
        json_null(j);
        return;
    }
    json_begin_object(j);
    json_key(j, "percent");
    json_number(j, o->precision);
    json_key(j, "max_repeat");
    json_int(j, o->max_repeat);
    json_key(j, "max_seconds");
    json_number(j, o->max_seconds);
    json_key(j, "met");
    json_bool(j, run->runs->wider == 0);
    json_key(j, "stopped_by");
    if (run->runs->wider != 0 && run->runs->stopped_by != nullptr) {
        json_string(j, run->runs->stopped_by);
    } else {
        json_null(j);
    }
    json_end_object(j);
}

// The whole document, to out.
static void record_document(const RunRecord* r, const RunOutcome* run, FILE* out) {
    Json j;
    json_start(&j, out);
    json_begin_object(&j);
    json_key(&j, "schema");
    json_string(&j, "veltrix2-record");
    json_key(&j, "schema_version");
    json_int(&j, RECORD_SCHEMA_VERSION);
    record_program(&j);
    json_key(&j, "command_line");
    json_begin_array(&j);
    for (int i = 0; i < r->argc; i++) {
        json_string(&j, r->argv[i]);
    }
    json_end_array(&j);
    record_time(&j, "start", r->start);
    record_time(&j, "end", time(nullptr));
    json_key(&j, "min_time");
    json_number(&j, run->min_time);
    record_sizes(&j, run->size_set, run->sizes);
    json_key(&j, "repetitions");
    json_int(&j, run->repeat);
    record_sampling(&j, run);
    json_key(&j, "machine");
    json_begin_object(&j);
    machine_write(&j);
    json_end_object(&j);
    json_key(&j, "conditions");
    json_begin_object(&j);
    machine_write_frequency(&j);
    record_load(&j, "load_average_start", r->load_start_known, r->load_start);
    double load_end[3];
    bool end_known = machine_load(load_end);
    record_load(&j, "load_average_end", end_known, load_end);
    json_end_object(&j);
    if (run->cpus == nullptr) {
        record_kernels(&j, run, run->samples, run->repeat, run->rates, run->verdicts,
                       run->runs != nullptr ? run->runs->intervals : nullptr);
    } else {
        // The machine's figures stand at the top: medians over the
        // processors measured; each processor's own are in "cpus". A
        // kernel's check at the top is its worst over them.
        CheckVerdict worst[KERNEL_COUNT];
        for (int k = 0; k < KERNEL_COUNT; k++) {
            worst[k] = CHECK_SAME;
            for (int i = 0; i < run->cpus->count; i++) {
                const CpuRun* c = &run->cpus->cpus[i];
                CheckVerdict v = c->runs.verdicts[k];
                if (!c->gone && (v == CHECK_WRONG || (v != CHECK_SAME && worst[k] != CHECK_WRONG))) {
                    worst[k] = v;
                }
            }
        }
        record_kernels(&j, run, run->cpus->samples, run->repeat, run->cpus->medians, worst,
                       nullptr);
    }
    // A run of some kernels has no composite: null would say a wrong answer.
    if (run->selected == KERNEL_ALL) {
        json_key(&j, "composite_mflops");
        if (run->reported) {
            json_number(&j, run->composite);
        } else {
            json_null(&j);
        }
    }
    for (int k = 0; k < KERNEL_COUNT; k++) {
        if (KERNELS[k]->diagnostics_key == nullptr) {
            continue;
        }
        json_key(&j, KERNELS[k]->diagnostics_key);
        json_begin_array(&j);
        for (int i = 0; r->diagnosed[k] && i < r->diagnostics[k].count; i++) {
            json_string(&j, r->diagnostics[k].lines[i]);
        }
        json_end_array(&j);
    }
    json_key(&j, "warnings");
    json_begin_array(&j);
    for (int i = 0; i < r->warnings.count; i++) {
        json_string(&j, r->warnings.lines[i]);
    }
    json_end_array(&j);
    bool wrong = run->cpus != nullptr && run->cpus->wrong;
    for (int k = 0; run->cpus == nullptr && k < KERNEL_COUNT; k++) {
        wrong = wrong || run->verdicts[k] == CHECK_WRONG;
    }
    json_key(&j, "verdict");
    json_string(&j, wrong ? "wrong" : "ok");
    json_key(&j, "exit_status");
    json_int(&j, run->exit_status);
    json_key(&j, "cpu_mode");
    json_string(&j, run->cpu_mode);
    json_key(&j, "cpus");
    if (run->cpus == nullptr) {
        json_null(&j);
    } else {
        record_cpus(&j, run);
    }
    json_end_object(&j);
    fputc('\n', out);
}

bool record_finish(RunRecord* r, const RunOutcome* run) {
    if (r->out == nullptr) {
        return true;
    }
    char* text = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&text, &length);
    if (memory == nullptr) {
        record_refuse(r->path, errno);
        return false;
    }
    record_document(r, run, memory);
    // A memory stream whose last growth failed may close without an error
    // and leave a null buffer (glibc).
    bool whole = !r->warnings.lost && ferror(memory) == 0;
    if (fclose(memory) != 0 || text == nullptr || !whole) {
        record_refuse(r->path, ENOMEM);
        free(text);
        return false;
    }
    errno = 0;
    // A replacement reaches the disk before it takes the old file's name, so
    // that a crash leaves the old record or the new one, never an empty file.
    bool written = fwrite(text, 1, length, r->out) == length && fflush(r->out) == 0 &&
                   (r->temporary == nullptr || fsync(fileno(r->out)) == 0);
    int error = errno != 0 ? errno : EIO;
    free(text);
    if (fclose(r->out) != 0 && written) {
        written = false;
        error = errno != 0 ? errno : EIO;
    }
    r->out = nullptr;
    if (written && r->temporary != nullptr && rename(r->temporary, r->target) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        record_refuse(r->path, error);
        return false;
    }
    record_left_set = 0;
    return true;
}

void record_end(RunRecord* r) {
    if (r->out != nullptr) {
        fclose(r->out);
        r->out = nullptr;
    }
    record_remove_left();
    free(r->temporary);
    r->temporary = nullptr;
    free(r->target);
    r->target = nullptr;
    warn_release(&r->warnings);
}
