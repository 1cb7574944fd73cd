# The framework's patches, every platform's: each applies, after those before it, to the installed
# framework; and each stops with its name on a framework whose files it does not fit (here the
# same files with every line changed, as another version of the framework would have them).
# Run as: cmake -DMODULES=<installed modules> -DPATCH_DIR=<patches/juce> -DSCRATCH=<folder> -P CheckFrameworkPatches.cmake
set(apply "${CMAKE_CURRENT_LIST_DIR}/../cmake/ApplyFrameworkPatches.cmake")

file(GLOB common "${PATCH_DIR}/*.patch")
file(GLOB windows "${PATCH_DIR}/windows/*.patch")
list(SORT common)
list(SORT windows)
set(all ${common} ${windows})
if(NOT all)
    message(STATUS "No framework patches")
    return()
endif()

set(before "")
foreach(patch_file ${all})
    list(APPEND before "${patch_file}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DMODULES=${MODULES}" "-DSTAGING=${SCRATCH}/fits"
            "-DPATCHES=${before}" -P "${apply}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        message(FATAL_ERROR "${patch_file} does not apply to the installed framework:\n${output}")
    endif()

    # The files it changes, with a blank added to the end of every line.
    file(STRINGS "${patch_file}" targets REGEX "^\\+\\+\\+ ")
    file(REMOVE_RECURSE "${SCRATCH}/other")
    foreach(line ${targets})
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*$" "\\1" path "${line}")
        file(READ "${MODULES}/${path}" text)
        string(REPLACE "\n" " \n" text "${text}")
        file(WRITE "${SCRATCH}/other/${path}" "${text}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} "-DMODULES=${SCRATCH}/other" "-DSTAGING=${SCRATCH}/misfit"
            "-DPATCHES=${patch_file}" -P "${apply}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    get_filename_component(name "${patch_file}" NAME)
    # CMake wraps a long message's lines: compare with the breaks taken out.
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    if(NOT failed OR NOT flat MATCHES "${name} does not apply")
        message(FATAL_ERROR "${name} applied to a framework it does not fit, or said nothing clear:\n${output}")
    endif()
    message(STATUS "${name}: applies, and stops on a framework it does not fit")
endforeach()
