# Applies the framework's patches, in the order given, to fresh copies of the files they change.
# Used by FrameworkPatches.cmake at configure time, and as a script by the test that checks a
# patch stops on a framework it was not made for:
#   cmake -DMODULES=<modules folder> -DSTAGING=<scratch folder> -DPATCHES=<a;b> -P ApplyFrameworkPatches.cmake

# Fills out_files with the changed files, as paths inside the modules folder.
function(tovi_apply_framework_patches modules staging out_files)
    set(patches ${ARGN})
    find_program(TOVI_PATCH_PROGRAM patch)
    if(patches AND NOT TOVI_PATCH_PROGRAM)
        message(FATAL_ERROR "The framework's patches need the program 'patch' (scripts/install-deps.sh installs it)")
    endif()

    set(files "")
    foreach(patch_file ${patches})
        file(STRINGS "${patch_file}" targets REGEX "^\\+\\+\\+ ")
        if(NOT targets)
            message(FATAL_ERROR "${patch_file} changes no file")
        endif()
        foreach(line ${targets})
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*$" "\\1" path "${line}")
            if(path STREQUAL line OR NOT EXISTS "${modules}/${path}")
                message(FATAL_ERROR "${patch_file} names '${line}': patches name an installed framework file as b/<module>/<path>")
            endif()
            list(APPEND files "${path}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES files)

    file(REMOVE_RECURSE "${staging}")
    foreach(path ${files})
        get_filename_component(folder "${staging}/${path}" DIRECTORY)
        file(COPY "${modules}/${path}" DESTINATION "${folder}")
    endforeach()

    # No fuzz: a patch whose context has changed in any way stops here, not in the compiler.
    foreach(patch_file ${patches})
        execute_process(
            COMMAND "${TOVI_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                    --reject-file=- -d "${staging}" -i "${patch_file}"
            RESULT_VARIABLE failed
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "${patch_file} does not apply to the framework in ${modules}; "
                "the patches are made for JUCE 7.0.5. 'patch' said:\n${output}")
        endif()
    endforeach()

    set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tovi_apply_framework_patches("${MODULES}" "${STAGING}" files ${PATCHES})
    message(STATUS "Applied to: ${files}")
endif()
