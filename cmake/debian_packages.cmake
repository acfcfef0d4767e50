# noisescene_require_packages(LIST): stops the configure with the exact apt-get line when any
# Debian package of LIST, one of the lists in scripts/packages.sh (the project's one list of
# packages), is not installed. Called when a library the build needs was not found; on a
# system without dpkg it says nothing, and the finds' own errors follow.
set(NOISESCENE_PACKAGES_FILE ${CMAKE_CURRENT_LIST_DIR}/../scripts/packages.sh)

function(noisescene_require_packages list)
    find_program(dpkg_query dpkg-query)
    find_program(bash bash)
    if(NOT dpkg_query OR NOT bash)
        return()
    endif()
    execute_process(
        COMMAND ${bash} -c ". \"$1\" && declare -n packages=$2 && echo $packages" _
                ${NOISESCENE_PACKAGES_FILE} ${list}
        OUTPUT_VARIABLE packages OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(packages UNIX_COMMAND "${packages}")
    set(missing)
    foreach(package ${packages})
        execute_process(COMMAND ${dpkg_query} -W -f=\${Status} ${package}
                        OUTPUT_VARIABLE status ERROR_QUIET)
        if(NOT status MATCHES "install ok installed")
            list(APPEND missing ${package})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing " " line)
        # The leading spaces keep CMake from breaking the command across lines.
        message(FATAL_ERROR "Debian packages that the build needs are missing. "
                            "Install them as root with:\n  apt-get install -y ${line}")
    endif()
endfunction()
