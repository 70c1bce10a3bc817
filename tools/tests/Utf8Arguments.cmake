# Runs the tool (under EMULATOR, when set) with folder and file names beyond ASCII on its
# command line: Latin, Cyrillic and CJK letters and a character beyond the Basic Multilingual
# Plane. The files must be made, found and read under exactly those names. The names are
# relative to WORK_DIR, where the tool runs.
set(folder "Ærø ключ 名前 😀")
set(names "${folder}/Имена ü.bin")

function(run expected)
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN} WORKING_DIRECTORY "${WORK_DIR}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result STREQUAL expected)
        message(FATAL_ERROR "morvane ${ARGN}: exit ${result}, not ${expected}\n${output}${error}")
    endif()
    set(output "${output}" PARENT_SCOPE)
    set(error "${error}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run(0 sample "${folder}")
if(NOT EXISTS "${WORK_DIR}/${folder}/names.bin")
    file(GLOB made "${WORK_DIR}/*")
    message(FATAL_ERROR "morvane sample made ${made}, not the folder \"${folder}\"")
endif()
file(RENAME "${WORK_DIR}/${folder}/names.bin" "${WORK_DIR}/${names}")
run(0 names list "${names}")
if(NOT output MATCHES "OBJECT_SWORD_IRON")
    message(FATAL_ERROR "morvane names list \"${names}\" listed:\n${output}")
endif()
# An absolute name, which begins with '/' on Linux and under Wine, is a path, not an option.
run(0 names list "${WORK_DIR}/${names}")
if(NOT output MATCHES "OBJECT_SWORD_IRON")
    message(FATAL_ERROR "morvane names list \"${WORK_DIR}/${names}\" listed:\n${output}")
endif()
# A name that is not there is reported as missing, not mistaken for another.
run(1 names list "${folder}/Имена.bin")
