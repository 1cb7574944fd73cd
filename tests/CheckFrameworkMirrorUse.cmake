# After a build: no compile of it read the installed copy of a file the framework's patches change.
# Such an object sees the framework's classes in their unpatched layout beside code that fills
# them in the patched one (a heap overrun), and nothing else stops it: a compiler cache or the
# build's own dependency lists can hand out an object built before its module was mirrored.
# Reads the compilers' dependency files, which the Makefile generator keeps beside the objects,
# of the objects each target builds now (its DependInfo.cmake lists them): a build folder that
# has lived through other layouts keeps the files of objects no target builds any more.
# Run as: cmake -DBUILD=<build folder> -DMODULES=<installed modules> -DPATCHED=<a;b> -P CheckFrameworkMirrorUse.cmake
cmake_minimum_required(VERSION 3.22)  # links not followed: a Wine prefix links to /
file(GLOB_RECURSE target_infos "${BUILD}/*/DependInfo.cmake")
set(depfiles "")
foreach(info ${target_infos})
    set(CMAKE_DEPENDS_DEPENDENCY_FILES "")
    include("${info}")
    # Each object is listed as: source, object, compiler, dependency file (from the build folder).
    list(LENGTH CMAKE_DEPENDS_DEPENDENCY_FILES entries)
    if(entries LESS 4)
        continue()
    endif()
    foreach(at RANGE 3 ${entries} 4)
        if(at LESS entries)
            list(GET CMAKE_DEPENDS_DEPENDENCY_FILES ${at} depfile)
            if(EXISTS "${BUILD}/${depfile}")
                list(APPEND depfiles "${BUILD}/${depfile}")
            endif()
        endif()
    endforeach()
endforeach()
if(NOT depfiles)
    message(FATAL_ERROR "No dependency file in ${BUILD}: build it first, with the Makefile generator")
endif()

set(stale "")
foreach(depfile ${depfiles})
    file(READ "${depfile}" text)
    set(installed_copies "")
    foreach(path ${PATCHED})
        string(FIND "${text}" "${MODULES}/${path}" at)
        if(NOT at EQUAL -1)
            get_filename_component(name "${path}" NAME)
            list(APPEND installed_copies "${name}")
        endif()
    endforeach()
    if(installed_copies)
        list(JOIN installed_copies ", " installed_copies)
        string(APPEND stale "  ${depfile}: ${installed_copies}\n")
    endif()
endforeach()

if(stale)
    message(FATAL_ERROR "Compiled against the installed copy of a patched file (these objects must be built again):\n${stale}")
endif()
list(LENGTH depfiles count)
message(STATUS "${count} compiles, none of which read an installed copy of a patched file")
