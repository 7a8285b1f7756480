// The document is built in memory (open_memstream) and written to the
// destination in one piece at the end, so a reader never sees half a record
// and a regular file is replaced only by a whole one (rename within its
// directory is atomic). Every write, the flush and the close are checked.
#include "harness/record.h"

#include "harness/cpus.h"
#include "harness/json.h"
#include "harness/machine.h"
#include "harness/build.h"
#include "support/clones.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The temporary file of an unfinished record, removed if the process ends
// before the record is written (exit from a fatal error runs this).
static const char* record_left = nullptr;

static void record_remove_left() {
    if (record_left != nullptr) {
        unlink(record_left);
    }
}

void record_start(RunRecord* r, int argc, char** argv) {
    memset(r, 0, sizeof *r);
    r->argc = argc;
    r->argv = argv;
    r->start = time(nullptr);
    r->load_start_known = machine_load(r->load_start);
}

static void record_refuse(const char* path, int error) {
    fprintf(stderr, "veltrix2: cannot write the record to %s: %s\n", path, strerror(error));
}

bool record_open(RunRecord* r, const char* path) {
    r->path = path;
    struct stat st;
    bool regular = stat(path, &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
    if (!regular) {
        r->out = fopen(path, "w");
        if (r->out == nullptr) {
            record_refuse(path, errno);
            return false;
        }
        return true;
    }
    size_t length = strlen(path);
    r->temporary = (char*)malloc(length + 8);
    if (r->temporary == nullptr) {
        record_refuse(path, ENOMEM);
        return false;
    }
    snprintf(r->temporary, length + 8, "%s.XXXXXX", path);
    int fd = mkstemp(r->temporary);
    if (fd < 0) {
        record_refuse(path, errno);
        free(r->temporary);
        r->temporary = nullptr;
        return false;
    }
    // mkstemp makes the file private; a record is as readable as any file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    r->out = fdopen(fd, "w");
    if (r->out == nullptr) {
        record_refuse(path, errno);
        close(fd);
        unlink(r->temporary);
        return false;
    }
    if (record_left == nullptr) {
        atexit(record_remove_left);
    }
    record_left = r->temporary;
    return true;
}

static void record_time(Json* j, const char* key, time_t t) {
    char text[32];
    struct tm utc;
    gmtime_r(&t, &utc);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    json_key(j, key);
    json_string(j, text);
}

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

static void record_kernels(Json* j, const RecordRun* run, const Measurement* samples,
                           const double* rates, const CheckVerdict* verdicts) {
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
        json_key(j, "samples");
        json_begin_array(j);
        for (int rep = 0; rep < run->repeat; rep++) {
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
            json_end_object(j);
        }
        json_end_array(j);
        json_key(j, "check");
        json_string(j, record_verdict(verdicts[k]));
        json_end_object(j);
    }
    json_end_array(j);
}

static void record_cpus(Json* j, const RecordRun* run) {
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
        record_kernels(j, run, c->runs.samples, c->runs.medians, c->runs.verdicts);
        if (run->selected == KERNEL_ALL) {
            json_key(j, "composite_mflops");
            json_number(j, c->composite);
        }
        json_key(j, "verdict");
        json_string(j, c->runs.wrong ? "wrong" : c->slow ? "slow" : "ok");
        json_key(j, "wrong_kernels");
        json_begin_array(j);
        for (int k = 0; k < KERNEL_COUNT; k++) {
            if (c->runs.verdicts[k] == CHECK_WRONG) {
                json_string(j, KERNELS[k]->name);
            }
        }
        json_end_array(j);
        json_end_object(j);
    }
    json_end_array(j);
}

// The whole document, to out.
static void record_document(const RunRecord* r, const RecordRun* run, FILE* out) {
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
        record_kernels(&j, run, run->samples, run->rates, run->verdicts);
    } else {
        // The first processor's results stand at the top for readers that
        // know only one processor; every processor's are in "cpus".
        const KernelRuns* first = &run->cpus->cpus[0].runs;
        record_kernels(&j, run, first->samples, first->medians, first->verdicts);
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

bool record_finish(RunRecord* r, const RecordRun* run) {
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
    if (fclose(memory) != 0) {
        record_refuse(r->path, errno);
        free(text);
        return false;
    }
    errno = 0;
    bool written = fwrite(text, 1, length, r->out) == length && fflush(r->out) == 0;
    int error = errno != 0 ? errno : EIO;
    free(text);
    if (fclose(r->out) != 0 && written) {
        written = false;
        error = errno != 0 ? errno : EIO;
    }
    r->out = nullptr;
    if (written && r->temporary != nullptr && rename(r->temporary, r->path) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        record_refuse(r->path, error);
        return false;
    }
    record_left = nullptr;
    free(r->temporary);
    r->temporary = nullptr;
    return true;
}

void record_end(RunRecord* r) {
    if (r->out != nullptr) {
        fclose(r->out);
        r->out = nullptr;
    }
    if (r->temporary != nullptr) {
        unlink(r->temporary);
        record_left = nullptr;
        free(r->temporary);
        r->temporary = nullptr;
    }
    warn_release(&r->warnings);
}
