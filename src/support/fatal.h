#pragma once

// Ends the process with status 1 after one line on standard error saying that
// `what` could not be allocated. Standard output is flushed first, so nothing
// already printed is lost, and no report follows.
[[noreturn]] void fatal_no_memory(const char* what);
