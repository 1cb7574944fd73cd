# The built LV2 bundle checked with the command-line tools of the LV2 world.
#   cmake -DMODE=lv2info -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -P CheckLv2Bundle.cmake
#     lv2info finds the plug-in on a search path holding only this bundle, reports no error
#     and lists every port;
#   cmake -DMODE=turtle -DBUNDLE=<bundle folder> -P CheckLv2Bundle.cmake
#     each Turtle file the build generated parses as strict Turtle.

if(MODE STREQUAL "lv2info")
    find_program(LV2INFO lv2info REQUIRED)
    get_filename_component(search_path "${BUNDLE}" DIRECTORY)
    set(ENV{LV2_PATH} "${search_path}")
    execute_process(COMMAND "${LV2INFO}" "${URI}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)

    if(NOT result EQUAL 0 OR errors MATCHES "[Ee]rror")
        message(FATAL_ERROR "lv2info ${URI} failed (${result}):\n${errors}")
    endif()

    if(NOT output MATCHES "Name: +TOVI DORORUV DEVOZ\n")
        message(FATAL_ERROR "lv2info shows another plug-in:\n${output}")
    endif()

    string(REGEX MATCHALL "\n\tPort [0-9]+:" ports "${output}")
    list(LENGTH ports port_count)

    if(NOT port_count EQUAL 9)
        message(FATAL_ERROR "lv2info lists ${port_count} ports, expected 9:\n${output}")
    endif()

    foreach(symbol audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out latency freeWheeling enabled)
        if(NOT output MATCHES "Symbol: +${symbol}\n")
            message(FATAL_ERROR "lv2info lists no port ${symbol}:\n${output}")
        endif()
    endforeach()
elseif(MODE STREQUAL "turtle")
    find_program(SERDI serdi REQUIRED)

    foreach(name manifest dsp ui)
        set(file "${BUNDLE}/${name}.ttl")

        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "the build generated no ${file}")
        endif()

        execute_process(COMMAND "${SERDI}" -i turtle -o ntriples "${file}"
            RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)

        if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
            message(FATAL_ERROR "${file} is not valid Turtle (${result}):\n${errors}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "MODE must be lv2info or turtle")
endif()
