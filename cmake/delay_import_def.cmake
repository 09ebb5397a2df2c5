# Writes the module-definition file of a DLL from the toolchain's import
# library: one export per imported symbol, as dlltool takes them to make a
# delay-import library of the same functions.
#   cmake -DNM=... -DIMPORT_LIB=... -DDLL=NAME.dll -DDEF=out.def
#         -DDECORATED=ON|OFF -P delay_import_def.cmake
# DECORATED: 32-bit x86 names carry a leading underscore before the C name.
execute_process(COMMAND "${NM}" "${IMPORT_LIB}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${IMPORT_LIB}")
endif()
string(REGEX MATCHALL "I __imp_[^\r\n]+" imports "${symbols}")
set(exports "")
foreach(import IN LISTS imports)
    string(REGEX REPLACE "^I __imp_" "" name "${import}")
    if(DECORATED)
        string(REGEX REPLACE "^_" "" name "${name}")
    endif()
    list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
if(NOT exports)
    message(FATAL_ERROR "no imports found in ${IMPORT_LIB}")
endif()
list(JOIN exports "\n" lines)
file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n${lines}\n")
