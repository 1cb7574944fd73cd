# The LV2 bundle's metadata as hosts and LV2's own validator read it:
#   cmake -DMODE=author   -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -P CheckLv2Metadata.cmake
#     lv2info names the maker and shows no e-mail or homepage (there are none);
#   cmake -DMODE=units    -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -P CheckLv2Metadata.cmake
#     each of the nine parameters carries its unit from the LV2 units vocabulary;
#   cmake -DMODE=validate -DBUNDLE=<bundle folder> -DSCRATCH=<folder> -P CheckLv2Metadata.cmake
#     lv2_validate finds no error in the bundle's Turtle.

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

if(MODE STREQUAL "author")
    get_filename_component(search_path "${BUNDLE}" DIRECTORY)
    set(ENV{LV2_PATH} "${search_path}")
    run_checked("lv2info" lv2info "${URI}")

    if(NOT errors STREQUAL "")
        message(FATAL_ERROR "lv2info warns:\n${errors}")
    endif()

    if(NOT output MATCHES "\n\tAuthor: +Brelm Studio\n")
        message(FATAL_ERROR "lv2info names no maker Brelm Studio:\n${output}")
    endif()

    if(output MATCHES "Author (Email|Homepage)")
        message(FATAL_ERROR "lv2info shows an e-mail or homepage, and there is none:\n${output}")
    endif()
elseif(MODE STREQUAL "units")
    set(units_ns "http://lv2plug.in/ns/extensions/units#")
    set(expected
        leftLength ms
        rightLength ms
        leftPitch cent
        rightPitch cent
        leftFine cent
        rightFine cent
        leftFeedback pc
        rightFeedback pc
        mix pc)

    run_checked("serdi" serdi -i turtle -o ntriples "${BUNDLE}/dsp.ttl")
    string(REGEX MATCHALL "<[^>]*> <${units_ns}unit> <[^>]*> \\.\n" unit_triples "${output}")
    list(LENGTH unit_triples unit_count)

    if(NOT unit_count EQUAL 9)
        message(FATAL_ERROR "dsp.ttl gives ${unit_count} units, expected one for each of the nine parameters:\n${unit_triples}")
    endif()

    while(expected)
        list(POP_FRONT expected id unit)
        string(FIND "${output}" "<${URI}:${id}> <${units_ns}unit> <${units_ns}${unit}> .\n" at)

        if(at EQUAL -1)
            message(FATAL_ERROR "parameter ${id} is not in ${unit}:\n${unit_triples}")
        endif()
    endwhile()
elseif(MODE STREQUAL "validate")
    # lv2_validate splits its arguments at blanks: the bundle is checked from a folder without.
    file(REMOVE_RECURSE "${SCRATCH}")
    file(MAKE_DIRECTORY "${SCRATCH}")
    file(GLOB turtle_files "${BUNDLE}/*.ttl")
    file(COPY ${turtle_files} DESTINATION "${SCRATCH}")
    file(GLOB copies RELATIVE "${SCRATCH}" "${SCRATCH}/*.ttl")
    list(LENGTH copies copy_count)

    if(NOT copy_count EQUAL 3)
        message(FATAL_ERROR "expected manifest.ttl, dsp.ttl and ui.ttl in ${BUNDLE}, found: ${copies}")
    endif()

    execute_process(COMMAND lv2_validate ${copies} WORKING_DIRECTORY "${SCRATCH}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    file(REMOVE_RECURSE "${SCRATCH}")

    if(NOT result EQUAL 0 OR NOT "${output}${errors}" MATCHES "Found 0 errors")
        message(FATAL_ERROR "lv2_validate finds errors (${result}):\n${output}\n${errors}")
    endif()
else()
    message(FATAL_ERROR "MODE must be author, units or validate")
endif()
