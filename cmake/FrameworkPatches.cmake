# The framework as this product compiles it: the installed modules, with a few changes kept as
# patch files in patches/juce/ (patches/juce/windows/ in the Windows build), each opening with
# why it exists. The installed framework is never written to.
#
# At configure time every module a patch touches is mirrored in the build folder: real folders,
# a symbolic link to the installed file for every file, and for each patched file a link to a copy
# with the patches applied in name order. Every target then compiles the mirror in place of the
# installed module, headers included. A patch that does not apply exactly stops the configure.

set(TOVI_FRAMEWORK_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")
set(tovi_patched_copies "${CMAKE_BINARY_DIR}/framework/patched")
set(tovi_staging "${CMAKE_BINARY_DIR}/framework/staging")

file(GLOB tovi_framework_patches "${TOVI_FRAMEWORK_PATCH_DIR}/*.patch")
list(SORT tovi_framework_patches)
if(WIN32)
    # The Windows build takes every patch, then its own (they change other files).
    file(GLOB tovi_windows_patches "${TOVI_FRAMEWORK_PATCH_DIR}/windows/*.patch")
    list(SORT tovi_windows_patches)
    list(APPEND tovi_framework_patches ${tovi_windows_patches})
endif()

include("${CMAKE_CURRENT_LIST_DIR}/ApplyFrameworkPatches.cmake")
tovi_apply_framework_patches("${TOVI_JUCE_MODULES}" "${tovi_staging}" tovi_patched_files ${tovi_framework_patches})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tovi_framework_patches})
foreach(path ${tovi_patched_files})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOVI_JUCE_MODULES}/${path}")
endforeach()

# The framework's files as the patches left them (paths inside the modules folder).
set(TOVI_FRAMEWORK_PATCHED_FILES ${tovi_patched_files})

# Copies rewritten only when they change, so a new configure compiles nothing again.
set(tovi_patched_modules "")
foreach(path ${tovi_patched_files})
    configure_file("${tovi_staging}/${path}" "${tovi_patched_copies}/${path}" COPYONLY)
    string(REGEX REPLACE "/.*$" "" module "${path}")
    list(APPEND tovi_patched_modules "${module}")
endforeach()
list(REMOVE_DUPLICATES tovi_patched_modules)

# The mirror's folder name carries a digest of the modules it holds. A module newly mirrored shadows
# installed headers without changing any compile command, and neither ccache (its direct mode
# records the headers a compile read, not those that would now be found first) nor the build's
# dependency lists see that: a source compiled before would keep an object built on the installed
# headers, with the framework's classes in their unpatched layout (under-sized allocations that
# the patched framework code overruns). Another set of modules gives another include path, so
# every compile runs again.
set(tovi_mirror_key ${tovi_patched_modules})
list(SORT tovi_mirror_key)
string(SHA1 tovi_mirror_key "${tovi_mirror_key}")
string(SUBSTRING "${tovi_mirror_key}" 0 10 tovi_mirror_key)
set(TOVI_FRAMEWORK_MIRROR "${CMAKE_BINARY_DIR}/framework/modules-${tovi_mirror_key}")

# The mirror itself is made anew: links keep the files' own times, so nothing is rebuilt for it.
file(GLOB tovi_old_mirrors LIST_DIRECTORIES true "${CMAKE_BINARY_DIR}/framework/modules*")
if(tovi_old_mirrors)
    file(REMOVE_RECURSE ${tovi_old_mirrors})
endif()
file(MAKE_DIRECTORY "${TOVI_FRAMEWORK_MIRROR}")
foreach(module ${tovi_patched_modules})
    execute_process(COMMAND cp -rs "${TOVI_JUCE_MODULES}/${module}" "${TOVI_FRAMEWORK_MIRROR}/"
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Could not mirror ${TOVI_JUCE_MODULES}/${module} in ${TOVI_FRAMEWORK_MIRROR}")
    endif()
endforeach()
foreach(path ${tovi_patched_files})
    file(REMOVE "${TOVI_FRAMEWORK_MIRROR}/${path}")
    file(CREATE_LINK "${tovi_patched_copies}/${path}" "${TOVI_FRAMEWORK_MIRROR}/${path}" SYMBOLIC)
endforeach()

# The path a target compiles for a file of the framework (a path inside the modules folder).
function(tovi_framework_file out_var path)
    string(REGEX REPLACE "/.*$" "" module "${path}")
    if(module IN_LIST tovi_patched_modules)
        set(${out_var} "${TOVI_FRAMEWORK_MIRROR}/${path}" PARENT_SCOPE)
    else()
        set(${out_var} "${TOVI_JUCE_MODULES}/${path}" PARENT_SCOPE)
    endif()
endfunction()

if(tovi_patched_modules)
    list(LENGTH tovi_framework_patches patch_count)
    message(STATUS "Framework: ${patch_count} patches applied to ${tovi_patched_modules}")

    # Headers: the mirror comes before the installed modules for every target in this project.
    include_directories(BEFORE "${TOVI_FRAMEWORK_MIRROR}")

    # Sources: the framework's module targets list their files by installed path.
    get_directory_property(tovi_targets BUILDSYSTEM_TARGETS)
    foreach(target ${tovi_targets})
        if(NOT target MATCHES "^juce_")
            continue()
        endif()
        get_target_property(sources ${target} INTERFACE_SOURCES)
        if(NOT sources)
            continue()
        endif()
        foreach(module ${tovi_patched_modules})
            list(TRANSFORM sources REPLACE "^${TOVI_JUCE_MODULES}/${module}/" "${TOVI_FRAMEWORK_MIRROR}/${module}/")
        endforeach()
        set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
    endforeach()
endif()
