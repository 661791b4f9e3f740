# Compiles a one-line file that includes one header with the flags a library's own source is built
# with (from compile_commands.json), and checks that the header is found or, from a higher layer,
# not found: the include paths keep the layers, not only scripts/check-layers.sh.
#   cmake -DCOMMANDS=<compile_commands.json> -DSOURCE_DIR=<top> -DWORK=<folder> -P includeview.cmake
cmake_minimum_required(VERSION 3.25)

# source of the library | header | found or missing
set(cases
    "platform/text.cpp|platform/errorsink.h|found"
    "platform/text.cpp|zoom/zoom.h|missing"
    "platform/text.cpp|engine/jobrunner.h|missing"
    "zoom/zoom.cpp|zoom/libpic/pic.h|found"
    "zoom/zoom.cpp|output/docoutputter.h|missing"
    "output/docoutputter.cpp|platform/text.h|found"
    "output/docoutputter.cpp|zoom/zoom.h|missing"
    "output/docoutputter.cpp|settings/conversionsettings.h|missing"
    "settings/jobcontext.cpp|output/docoutputter.h|found"
    "settings/jobcontext.cpp|input/docprocessor.h|missing"
    "pagemodel/pagemodel.cpp|platform/text.h|missing"
    "pagemodel/pagemodel.cpp|engine/jobrunner.h|missing"
    "input/docprocessor.cpp|settings/conversionsettings.h|found"
    "input/docprocessor.cpp|engine/jobrunner.h|missing"
    "input/gsinterpreter.cpp|input/gsframes.h|found"
    "input/gsinterpreter.cpp|output/docoutputter.h|missing"
    "engine/jobrunner.cpp|input/docprocessor.h|found"
    "engine/jobrunner.cpp|pagemodel/pagemodel.h|found"
    "engine/jobrunner.cpp|cli/options.h|missing"
    "engine/jobrunner.cpp|app/tavrinwin.h|missing"
    "gshelper/main.cpp|engine/jobrunner.h|missing")

file(READ ${COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
file(MAKE_DIRECTORY ${WORK})
set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 source)
    list(GET parts 1 header)
    list(GET parts 2 expected)
    set(command "")
    foreach(i RANGE ${last})
        string(JSON file GET "${commands}" ${i} file)
        if(file STREQUAL "${SOURCE_DIR}/${source}")
            string(JSON command GET "${commands}" ${i} command)
            break()
        endif()
    endforeach()
    if(command STREQUAL "")
        list(APPEND failures "${source}: not in ${COMMANDS}")
        continue()
    endif()
    # The same compiler and flags, without the object and dependency outputs.
    separate_arguments(words UNIX_COMMAND "${command}")
    # The compiler itself, not a launcher in front of it: nothing here is worth caching.
    list(GET words 0 first)
    get_filename_component(first ${first} NAME)
    if(first STREQUAL "ccache")
        list(REMOVE_AT words 0)
    endif()
    set(flags "")
    set(skip FALSE)
    foreach(word IN LISTS words)
        if(skip)
            set(skip FALSE)
        elseif(word MATCHES "^-(o|c|MT|MF)$")
            set(skip TRUE)
        elseif(NOT word STREQUAL "-MD")
            list(APPEND flags "${word}")
        endif()
    endforeach()
    string(MAKE_C_IDENTIFIER "${source}_${header}" name)
    set(probe ${WORK}/${name}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${flags} -fsyntax-only ${probe}
        RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
    if(expected STREQUAL "found" AND NOT result EQUAL 0)
        list(APPEND failures "${source} cannot include ${header}: ${errors}")
    elseif(expected STREQUAL "missing")
        if(result EQUAL 0)
            list(APPEND failures "${source} can include ${header}, a header from a higher layer")
        elseif(NOT errors MATCHES "No such file|file not found")
            list(APPEND failures "${source} including ${header} fails for another reason: ${errors}")
        endif()
    endif()
endforeach()
if(failures)
    string(REPLACE ";" "\n" text "${failures}")
    message(FATAL_ERROR "${text}")
endif()
list(LENGTH cases checked)
message(STATUS "include paths: ${checked} cases as the layers say")
