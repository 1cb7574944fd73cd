# Completes the Turtle that the framework's LV2 helper writes into the bundle, so hosts show the
# plug-in's metadata correctly and LV2's validator accepts it:
#   cmake -DBUNDLE=<bundle folder> -P FinishLv2Turtle.cmake
# Runs after the helper on every link of the LV2 target; each edit applies only to text it still
# finds, so running it twice changes nothing.

if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "no LV2 bundle at '${BUNDLE}'")
endif()

# The parameters' units, in the LV2 units vocabulary.
set(parameter_units
    leftLength ms
    rightLength ms
    leftPitch cent
    rightPitch cent
    leftFine cent
    rightFine cent
    leftFeedback pc
    rightFeedback pc
    mix pc)

function(edit_file name)
    set(file "${BUNDLE}/${name}")

    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the framework wrote no ${file}")
    endif()

    file(READ "${file}" text)
    set(original "${text}")
    cmake_language(CALL edit_${name} text)

    if(NOT text STREQUAL original)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

macro(edit_dsp.ttl var)
    # There is no company e-mail or homepage: an empty IRI would resolve to the file itself.
    string(REGEX REPLACE "\t\tfoaf:(homepage|mbox) <> ;\n" "" ${var} "${${var}}")

    # The product's own entry points take a host without these two features (source/Lv2Entry.cpp):
    # a host that lacks them may load the plug-in.
    string(REPLACE "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ;\n"
                   "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
                   ${var} "${${var}}")
    string(REPLACE "\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n"
                   "\tlv2:requiredFeature\n\t\turid:map ;\n" ${var} "${${var}}")

    # doap:maintainer and doap:release describe a doap:Project.
    string(REPLACE "\ta lv2:Plugin ;\n" "\ta lv2:Plugin ,\n\t\tdoap:Project ;\n" ${var} "${${var}}")

    set(units "${parameter_units}")

    while(units)
        list(POP_FRONT units id unit)
        set(heading "plug:${id}\n\ta lv2:Parameter ;\n")
        string(FIND "${${var}}" "${heading}\tunits:unit" already_done)

        if(already_done EQUAL -1)
            string(REPLACE "${heading}" "${heading}\tunits:unit units:${unit} ;\n" ${var} "${${var}}")
        endif()
    endwhile()

    # The property that the presets' state holds (the program number the wrapper restores).
    if(NOT ${var} MATCHES "\nplug:Program\n")
        string(APPEND ${var}
            "\nplug:Program\n"
            "\ta rdf:Property ;\n"
            "\trdfs:label \"Program\" ;\n"
            "\trdfs:comment \"Number of the plug-in program that a preset selects.\" ;\n"
            "\trdfs:range xsd:int .\n")
    endif()
endmacro()

macro(edit_ui.ttl var)
    # ui:noUserResize is a feature and opts:interface is extension data: each keeps only its own
    # predicate. The binary answers both as before.
    string(REPLACE "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n"
                   "\t\topts:interface ,\n\t\tui:resize ;\n" ${var} "${${var}}")
    string(REPLACE "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;\n"
                   "\t\tui:noUserResize ,\n\t\topts:options ;\n" ${var} "${${var}}")
endmacro()

edit_file(dsp.ttl)
edit_file(ui.ttl)
