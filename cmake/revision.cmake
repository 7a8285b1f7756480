# Run at every build (cmake -P): the source revision as git describes it,
# "-dirty" when tracked files differ from the commit, "unknown" outside a
# git checkout. It is written to HEADER (for --version and the sweep) and
# into MANUAL from its template MANUAL_IN, each only when its text changed:
# an unchanged file keeps its time, so nothing is recompiled or relinked
# for it.
#   cmake -DSOURCE_DIR=... -DHEADER=... -DMANUAL_IN=... -DMANUAL=... -P revision.cmake
execute_process(COMMAND git describe --always --dirty
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT revision)
    set(revision unknown)
endif()

# write_if_changed(PATH TEXT): PATH holds TEXT afterwards, untouched if it did.
function(write_if_changed path text)
    if(EXISTS ${path})
        file(READ ${path} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${path} "${text}")
endfunction()

write_if_changed(${HEADER} "#pragma once

// Generated at every build: the source revision the program was built from.
#define VELTRIX2_REVISION \"${revision}\"
")
file(READ ${MANUAL_IN} manual)
string(REPLACE "@VELTRIX2_REVISION@" "${revision}" manual "${manual}")
write_if_changed(${MANUAL} "${manual}")
