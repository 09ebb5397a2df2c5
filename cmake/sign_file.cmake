# Signs one file with osslsigncode (run as cmake -P, from signing.cmake).
#   -DOSSLSIGNCODE= -DPKCS12= [-DPASSWORD_FILE=] -DDESCRIPTION= [-DTIMESTAMP_URL=]
#   -DINPUT= -DOUTPUT= [-DNEST=1]
# INPUT may be OUTPUT (signing in place). The signature is written to a
# temporary file and renamed over OUTPUT only when signing succeeded; when it
# fails, OUTPUT is removed too, so that an unsigned program is never left
# where a signed one is expected and the next build makes it again.
foreach(required OSSLSIGNCODE PKCS12 DESCRIPTION INPUT OUTPUT)
    if("${${required}}" STREQUAL "")
        message(FATAL_ERROR "sign_file.cmake: ${required} is not set")
    endif()
endforeach()

set(temporary "${OUTPUT}.signing")
# osslsigncode 2.5 refuses to write over an existing file.
file(REMOVE "${temporary}")

set(command "${OSSLSIGNCODE}" sign -pkcs12 "${PKCS12}")
if(PASSWORD_FILE)
    list(APPEND command -readpass "${PASSWORD_FILE}")
endif()
list(APPEND command -h sha256 -n "${DESCRIPTION}")
if(TIMESTAMP_URL)
    list(APPEND command -ts "${TIMESTAMP_URL}")
endif()
if(NEST)
    list(APPEND command -nest)
endif()
list(APPEND command -in "${INPUT}" -out "${temporary}")

execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${temporary}")
    file(REMOVE "${temporary}" "${OUTPUT}")
    message(FATAL_ERROR "Signing ${INPUT} with ${PKCS12} failed (${result}):\n${output}")
endif()
file(RENAME "${temporary}" "${OUTPUT}")
# osslsigncode writes its output without the execute bits the linker set.
file(CHMOD "${OUTPUT}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
