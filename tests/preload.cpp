// The variables are set in this process just before the child is forked and
// unset just after it ended, so the child inherits them and nothing else
// sees them; LD_PRELOAD alone is handed to run_program_preloaded, which gives
// it to the target's loader.
#include "preload.h"

#include <stdlib.h>

bool preload_works() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

ProgramRun run_with_environment(const char* path, const Environment& env,
                                const std::vector<std::string>& args) {
    // A preloaded library is the target's: it goes through the emulator of a
    // cross build, never to this machine's loader.
    const char* preload = nullptr;
    for (const auto& [name, value] : env) {
        if (name == "LD_PRELOAD") {
            preload = value.c_str();
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ProgramRun run = run_program_preloaded(path, preload, args);
    for (const auto& [name, value] : env) {
        if (name != "LD_PRELOAD") {
            unsetenv(name.c_str());
        }
    }
    return run;
}
