// A worker is a child with a pipe back to its parent: forked, pinned if
// its job says so, told to die with its parent (PR_SET_PDEATHSIG), then
// the program's own file executed with the job in VELTRIX2_WORKER, which
// names the parent's pid (a stray variable in a user's environment names
// another process and is ignored). When executing fails the child, a copy
// of a parent that has measured nothing, measures the job itself. Either
// way the worker writes one WorkerReply to the pipe and ends with status 0.
//
// The parent keeps the pids of its workers under way in a table a signal
// handler can read: an ending signal kills and reaps every one of them
// before the parent goes. A worker is taken out of the table between
// seeing that it ended (WNOWAIT) and reaping it, so the handler never kills
// a pid that another process may have been given.
#include "harness/workers.h"

#include "support/fatal.h"
#include "support/test_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char WORKERS_VARIABLE[] = "VELTRIX2_WORKER";

constexpr int WORKERS_LIVE_MAX = CPU_SETSIZE;
static volatile sig_atomic_t workers_live[WORKERS_LIVE_MAX];

static char** workers_argv = nullptr;
static void (*workers_in_forked)(void) = nullptr;
static void (*workers_before_end)(void) = nullptr;
static WorkersMeasure workers_measure = nullptr;

// The worker's own: its pipe and job.
static int workers_fd = -1;
static WorkerJob workers_job;

void workers_prepare(char** argv, void (*in_forked_worker)(void), void (*before_end)(void),
                     WorkersMeasure measure) {
    workers_argv = argv;
    workers_in_forked = in_forked_worker;
    workers_before_end = before_end;
    workers_measure = measure;
}

void workers_end_all() {
    for (int i = 0; i < WORKERS_LIVE_MAX; i++) {
        pid_t pid = (pid_t)workers_live[i];
        if (pid > 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            workers_live[i] = 0;
        }
    }
}

// True when the calling process may still run on cpu.
static bool workers_listed(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_ISSET(cpu, &set);
}

static void workers_write_reply(WorkerReply* reply) {
    // The test build can end a worker with status 0 and nothing sent.
    if (TEST_FAULT_VALUE(no_reply, false, workers_fd)) {
        _exit(0);
    }
    reply->magic = WORKERS_MAGIC;
    const char* at = (const char*)reply;
    size_t left = sizeof *reply;
    while (left > 0) {
        ssize_t wrote = write(workers_fd, at, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // The parent is gone or its pipe broken: nobody reads a message.
            _exit(1);
        }
        at += wrote;
        left -= (size_t)wrote;
    }
    close(workers_fd);
}

void workers_reply(WorkerReply* reply) {
    if (workers_job.cpu >= 0 && !reply->gone) {
        // Moved off its processor while it measured: the sample may be
        // another processor's.
        reply->gone = !workers_listed(workers_job.cpu);
    }
    workers_write_reply(reply);
    // Nothing is left to flush: a worker prints nothing on standard output.
    _exit(0);
}

// The job as the environment variable's value.
static void workers_describe(const WorkerJob* job, pid_t parent, int fd, char* text, size_t size) {
    int n = snprintf(text, size, "%ld %d %d %d %d %d %d %a", (long)parent, fd, job->cpu,
                     job->progress ? 1 : 0, job->check ? 1 : 0, job->sample, job->samples,
                     job->left_after);
    for (int k = 0; k < KERNEL_COUNT && n > 0 && (size_t)n < size; k++) {
        n += snprintf(text + n, size - (size_t)n, " %d %d", job->first_cycles[k],
                      (int)job->verdicts[k]);
    }
}

bool workers_is_worker(WorkerJob* job) {
    const char* text = getenv(WORKERS_VARIABLE);
    if (text == nullptr) {
        return false;
    }
    char copy[512];
    snprintf(copy, sizeof copy, "%s", text);
    unsetenv(WORKERS_VARIABLE);
    long parent = 0;
    int fd = -1;
    int progress = 0;
    int check = 0;
    int used = 0;
    memset(job, 0, sizeof *job);
    int fields = sscanf(copy, "%ld %d %d %d %d %d %d %la%n", &parent, &fd, &job->cpu, &progress,
                        &check, &job->sample, &job->samples, &job->left_after, &used);
    if (fields < 1 || parent != (long)getppid()) {
        return false;
    }
    // Named by its parent, this process is a worker: one whose job cannot
    // be read ends at once rather than run (and start workers) as a parent.
    bool whole = fields == 8 && fd >= 0 && fcntl(fd, F_GETFD) != -1;
    const char* p = copy + used;
    for (int k = 0; whole && k < KERNEL_COUNT; k++) {
        char* end = nullptr;
        long cycles = strtol(p, &end, 10);
        whole = end != p && cycles >= 1 && cycles <= (1L << 30);
        job->first_cycles[k] = (int)cycles;
        p = end;
        long verdict = strtol(p, &end, 10);
        whole = whole && end != p && verdict >= CHECK_SAME && verdict <= CHECK_UNCHECKED;
        job->verdicts[k] = (CheckVerdict)verdict;
        p = end;
    }
    if (!whole) {
        fatal_error("a worker's job cannot be read: %s", copy);
    }
    job->progress = progress != 0;
    job->check = check != 0;
    workers_fd = fd;
    workers_job = *job;
    return true;
}

static void workers_add(pid_t pid) {
    for (int i = 0; i < WORKERS_LIVE_MAX; i++) {
        if (workers_live[i] == 0) {
            workers_live[i] = (sig_atomic_t)pid;
            return;
        }
    }
    fatal_error("too many workers at once");
}

static void workers_remove(pid_t pid) {
    for (int i = 0; i < WORKERS_LIVE_MAX; i++) {
        if (workers_live[i] == (sig_atomic_t)pid) {
            workers_live[i] = 0;
        }
    }
}

// The child's part of workers_start; never returns.
[[noreturn]] static void workers_child(const WorkerJob* job, pid_t parent, int fd) {
    if (workers_in_forked != nullptr) {
        workers_in_forked();
    }
    // The parent's workers are not this one's.
    for (int i = 0; i < WORKERS_LIVE_MAX; i++) {
        workers_live[i] = 0;
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(1);
    }
    workers_fd = fd;
    workers_job = *job;
    if (job->cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(job->cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            if (errno == EINVAL && !workers_listed(job->cpu)) {
                WorkerReply reply;
                memset(&reply, 0, sizeof reply);
                reply.gone = true;
                workers_write_reply(&reply);
                _exit(0);
            }
            fatal_error("cannot run on processor %d: %s", job->cpu, strerror(errno));
        }
    }
    // The test build can make executing fail, so that the fork fallback is
    // tried on every processor.
    int refused = TEST_FAULT_VALUE(no_exec, 0, job->cpu);
    if (refused == 0) {
        char text[512];
        workers_describe(job, parent, fd, text, sizeof text);
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0 &&
            setenv(WORKERS_VARIABLE, text, 1) == 0) {
            execv("/proc/self/exe", workers_argv);
        }
        unsetenv(WORKERS_VARIABLE);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    WorkerReply reply;
    memset(&reply, 0, sizeof reply);
    workers_measure(job, &reply);
    reply.started = WORKERS_FORK;
    workers_reply(&reply);
}

void workers_start(const WorkerJob* job, Worker* w) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fatal_error("cannot make a pipe for a worker: %s", strerror(errno));
    }
    // Nothing buffered may be written twice, by the parent and a forked
    // worker.
    fflush(stdout);
    fflush(stderr);
    pid_t parent = getpid();
    // The table holds the pid before the handler could need it: signals
    // wait until it is there.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        close(ends[0]);
        workers_child(job, parent, ends[1]);
    }
    int error = errno;
    if (pid > 0) {
        workers_add(pid);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        fatal_error("cannot start a worker: %s", strerror(error));
    }
    w->pid = (int)pid;
    w->fd = ends[0];
}

// Ends this process as the worker ended: its status, or its signal.
[[noreturn]] static void workers_end_as(int status) {
    workers_end_all();
    if (WIFEXITED(status)) {
        exit(WEXITSTATUS(status));
    }
    int signal_number = WTERMSIG(status);
    if (workers_before_end != nullptr) {
        workers_before_end();
    }
    fflush(stdout);
    signal(signal_number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void workers_finish(Worker* w, WorkerReply* reply) {
    memset(reply, 0, sizeof *reply);
    char* at = (char*)reply;
    size_t got = 0;
    for (;;) {
        ssize_t n = read(w->fd, at + got, sizeof *reply - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
        if (got == sizeof *reply) {
            break;
        }
    }
    close(w->fd);
    w->fd = -1;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    while (waitid(P_PID, (id_t)w->pid, &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            fatal_error("cannot wait for a worker: %s", strerror(errno));
        }
    }
    workers_remove((pid_t)w->pid);
    int status = 0;
    while (waitpid((pid_t)w->pid, &status, 0) < 0 && errno == EINTR) {
    }
    w->pid = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        workers_end_as(status);
    }
    if (got != sizeof *reply || reply->magic != WORKERS_MAGIC) {
        workers_end_all();
        fatal_error("a worker ended without its sample");
    }
}
