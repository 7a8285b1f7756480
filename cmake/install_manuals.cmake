# Run by cmake --install: installs the compressed manual pages MANUALS into
# man1 of the prefix, each with the full paths of that prefix in place of
# @VELTRIX2_DATADIR@ (the tools' data: the package, the record schema) and
# @VELTRIX2_DOCDIR@ (the documentation), since the prefix is known only now
# (cmake --install --prefix, or the package's /usr). A page is compressed
# again with gzip -9n, so one prefix always gives the same bytes.
#   MANUALS, GZIP, STAGE, DATADIR, DOCDIR and MANDIR (relative to the prefix
#   unless absolute) are set by the install code before this script.
foreach(kind DATADIR DOCDIR MANDIR)
    if(IS_ABSOLUTE "${${kind}}")
        set(full_${kind} "${${kind}}")
    else()
        set(full_${kind} "${CMAKE_INSTALL_PREFIX}/${${kind}}")
    endif()
endforeach()
# A folder of the stage for each destination, so that installs into
# different prefixes at once (the tests do) do not write over each other.
string(SHA1 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(STAGE "${STAGE}/${destination}")
file(MAKE_DIRECTORY "${STAGE}")
set(pages)
foreach(compressed ${MANUALS})
    get_filename_component(name "${compressed}" NAME_WLE)
    execute_process(COMMAND "${GZIP}" -dc "${compressed}" OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(status)
        message(FATAL_ERROR "cannot read the manual page ${compressed}")
    endif()
    string(REPLACE "@VELTRIX2_DATADIR@" "${full_DATADIR}/veltrix2" text "${text}")
    string(REPLACE "@VELTRIX2_DOCDIR@" "${full_DOCDIR}" text "${text}")
    file(WRITE "${STAGE}/${name}" "${text}")
    execute_process(COMMAND "${GZIP}" -9nf "${STAGE}/${name}" RESULT_VARIABLE status)
    if(status)
        message(FATAL_ERROR "cannot compress the manual page ${STAGE}/${name}")
    endif()
    list(APPEND pages "${STAGE}/${name}.gz")
endforeach()
file(INSTALL ${pages} DESTINATION "${full_MANDIR}/man1")
