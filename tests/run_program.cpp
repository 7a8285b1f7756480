// Child processes for tests that look at the program from outside: both
// output pipes are drained together with poll, so neither can fill and block.
// A cross build's program is started through its emulator (qemu-user), as
// the emulator's words in VELTRIX2_EMULATOR, separated by spaces, say; a
// native build's VELTRIX2_EMULATOR is "".
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Both streams are drained before the child is waited for: a child blocked on a full pipe would
// not exit, so waiting first could hang. Each stream keeps its index in fds and sinks for the
// whole loop, and open_fds counts those not yet ended.
int program_collect(int pid, int out_fd, int err_fd, ProgramRun* run) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&run->out, &run->err};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up or error without data must also lead to read, which then returns 0 or -1
            // and ends that stream; testing POLLIN alone would spin on it.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, (size_t)got);
                } else {
                    close(fds[i].fd);
                    // poll ignores a negative descriptor, so the finished slot stays in the array
                    // without being reported again.
                    fds[i].fd = -1;
                    open_fds--;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

int spawn(char* const* argv, const SpawnStreams* streams, SpawnSetup setup, void* ctx) {
    // Text still buffered at the fork would be copied into the child and could be written twice,
    // so both streams are emptied first.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        abort();
    }
    if (pid != 0) {
        return pid;
    }
    const int wanted[3] = {streams->in, streams->out, streams->err};
    // Each stream first on a descriptor above the three, so that putting one
    // in place cannot close another's source.
    int moved[3];
    // With out 2 and err 1, a direct dup2(2, 1) would overwrite the source of err. F_DUPFD with 3
    // picks the lowest free descriptor from 3 up; the negative markers pass through unchanged.
    for (int i = 0; i < 3; i++) {
        moved[i] = wanted[i] >= 0 ? fcntl(wanted[i], F_DUPFD, 3) : wanted[i];
    }
    for (int i = 0; i < 3; i++) {
        if (moved[i] >= 0) {
            dup2(moved[i], i);
        } else if (moved[i] == SPAWN_CLOSED) {
            close(i);
        }
    }
    // A pipe's write end left open here would keep its reader from seeing the end of the stream.
    // The bound is 65536 when sysconf gives -1 or a larger limit. setup runs after this sweep, so
    // descriptors it opens survive.
    long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); fd++) {
        close(fd);
    }
    if (setup != nullptr) {
        setup(ctx);
    }
    if (argv == nullptr) {
        return 0;
    }
    // execvp returns only on failure; _exit then leaves without running exit handlers or flushing
    // stdio buffers inherited from the test process.
    execvp(argv[0], argv);
    _exit(127);
}

// A child with no standard input and both output streams on pipes, whose
// reading ends are left in *out_fd and *err_fd.
static pid_t spawn_piped(char* const* argv, SpawnSetup setup, void* ctx, int* out_fd, int* err_fd) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        abort();
    }
    int null_fd = open("/dev/null", O_RDONLY);
    SpawnStreams streams = {null_fd, out_pipe[1], err_pipe[1]};
    pid_t pid = spawn(argv, &streams, setup, ctx);
    // The parent must drop its write ends, or the read ends would not reach end of file after the
    // child exits. A child gets here only with a null argv, and its copies went in spawn's sweep.
    if (pid != 0) {
        close(null_fd);
        close(out_pipe[1]);
        close(err_pipe[1]);
        *out_fd = out_pipe[0];
        *err_fd = err_pipe[0];
    }
    return pid;
}

// The words of text, which are separated by spaces.
static std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            words.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// The emulator's words, split once; none for a native build.
static const std::vector<std::string>& emulator() {
    // Static, so the strings outlive the call: command_argv hands out pointers into them.
    static const std::vector<std::string> words = split_words(VELTRIX2_EMULATOR);
    return words;
}

bool program_emulated() {
    return !emulator().empty();
}

// program_argv with the emulator's options, when there is an emulator,
// ahead of path.
static std::vector<char*> command_argv(const std::vector<std::string>& options, const char* path,
                                       const std::vector<std::string>& args) {
    // The pointers borrow the characters of options, path and args, so all three must stay alive
    // until the child has been started. Without an emulator, options is ignored.
    std::vector<char*> argv;
    for (const std::string& w : emulator()) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    if (!emulator().empty()) {
        for (const std::string& o : options) {
            argv.push_back(const_cast<char*>(o.c_str()));
        }
    }
    argv.push_back(const_cast<char*>(path));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

std::vector<char*> program_argv(const char* path, const std::vector<std::string>& args) {
    return command_argv({}, path, args);
}

ProgramRun run_program(const char* path, const std::vector<std::string>& args) {
    return run_program_preloaded(path, nullptr, args);
}

static void set_preload(void* ctx) {
    setenv("LD_PRELOAD", (const char*)ctx, 1);
}

ProgramRun run_program_preloaded(const char* path, const char* preload,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> options;
    if (preload != nullptr) {
        options = {"-E", std::string("LD_PRELOAD=") + preload};
    }
    std::vector<char*> argv = command_argv(options, path, args);
    int out_fd = -1;
    int err_fd = -1;
    // Just one route carries the preload: with an emulator the -E option does and this is null;
    // without one the option is ignored and set_preload acts in the child.
    const char* native_preload = emulator().empty() ? preload : nullptr;
    pid_t pid = spawn_piped(argv.data(), native_preload != nullptr ? set_preload : nullptr,
                            (void*)native_preload, &out_fd, &err_fd);
    ProgramRun run = {0, "", ""};
    run.status = program_collect(pid, out_fd, err_fd, &run);
    return run;
}

ProgramRun run_forked(int (*fn)(void* ctx), void* ctx) {
    int out_fd = -1;
    int err_fd = -1;
    pid_t pid = spawn_piped(nullptr, nullptr, nullptr, &out_fd, &err_fd);
    if (pid == 0) {
        // _exit does not flush stdio, hence the two flushes, and it keeps the child from returning
        // into the test runner. Only the low eight bits of status reach the parent, so 256 reads
        // as 0.
        int status = fn(ctx);
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    ProgramRun run = {0, "", ""};
    run.status = program_collect(pid, out_fd, err_fd, &run);
    return run;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // "a\n\nb" gives "a", "" and "b"; "a\n" gives one line, since start then equals the size
        // and the loop ends.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string without_warnings(const std::string& err) {
    std::string kept;
    for (const std::string& line : split_lines(err)) {
        // rfind with position 0 can match only at the start of the line. Kept lines are rejoined
        // with a newline, so an unfinished last line gains one.
        if (line.rfind("veltrix2: warning: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

std::string without_shared_processor(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // end is moved past the newline, so a kept line carries its own and an unfinished last
        // line stays unfinished.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(start, end - start);
        if (line.find(" had the processor for ") == std::string::npos &&
            line.find(" during its final attempt") == std::string::npos &&
            line.find(" during their final attempts") == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

std::string file_text(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, got);
    }
    fclose(f);
    return text;
}
