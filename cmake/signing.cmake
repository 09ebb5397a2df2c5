# Code signing: the pins the program is built with, the signing of the
# bank's own programs, and for test builds a test PKI of their own.
# The settings are in deployment.cmake.

# The signature's description, which Windows shows as the program's name when
# it asks for elevation: the product name of the version block.
set(WAYFARER_PRODUCT_NAME "Lunmar银行网银助手")

# Checks every pin of the list variable `group`; sets `out` to the pins
# lower-cased and joined by commas, the form the code reads.
function(_wayfarer_signer_text group out)
    set(pins "")
    foreach(pin IN LISTS ${group})
        if(pin STREQUAL "")
            continue()
        endif()
        string(LENGTH "${pin}" length)
        if(NOT pin MATCHES "^[0-9a-fA-F]+$" OR NOT length EQUAL 64)
            message(FATAL_ERROR "${group}: \"${pin}\" is not a signer pin. Each pin is the SHA-256 of a "
                "signing certificate's DER SubjectPublicKeyInfo, 64 hex digits; separate pins with ';'.")
        endif()
        string(TOLOWER "${pin}" pin)
        list(APPEND pins "${pin}")
    endforeach()
    string(JOIN "," text ${pins})
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

_wayfarer_signer_text(WAYFARER_BANK_SIGNERS _wayfarer_unused)
_wayfarer_signer_text(WAYFARER_MAKER_SIGNERS _wayfarer_unused)
_wayfarer_signer_text(WAYFARER_DOCUMENT_SIGNERS _wayfarer_unused)
if(WAYFARER_SIGNING_KEY AND NOT EXISTS "${WAYFARER_SIGNING_KEY}")
    message(FATAL_ERROR "WAYFARER_SIGNING_KEY: ${WAYFARER_SIGNING_KEY} does not exist")
endif()
if(WAYFARER_SIGNING_KEY AND WAYFARER_SIGNING_PASSWORD_FILE AND NOT EXISTS "${WAYFARER_SIGNING_PASSWORD_FILE}")
    message(FATAL_ERROR "WAYFARER_SIGNING_PASSWORD_FILE: ${WAYFARER_SIGNING_PASSWORD_FILE} does not exist")
endif()

# Test builds of the Windows programs sign with keys of their own and pin
# those, so that every test run goes through the release's signing and the
# program's signature checks.
set(WAYFARER_TEST_SIGNING OFF)
if(WAYFARER_TESTS AND WIN32)
    set(WAYFARER_TEST_SIGNING ON)
endif()

if(WAYFARER_SIGNING_KEY OR WAYFARER_TEST_SIGNING)
    find_program(WAYFARER_OSSLSIGNCODE osslsigncode)
    if(NOT WAYFARER_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing needs osslsigncode, which was not found (Debian: apt-get install "
            "osslsigncode; scripts/setup.sh installs it). Release builds sign when WAYFARER_SIGNING_KEY "
            "is set; test builds of the Windows programs always sign.")
    endif()
endif()

# The test PKI: a CA, three code-signing leaves (bank, maker, other), each
# also as a PKCS#12 under the password in password.txt, and a leaf that signs
# documents (document: digital signatures, no code signing), each with its
# key and certificate as PEM. Made once per build folder and kept, so that
# the pins compiled into the tests stay the same across reconfigures.
function(_wayfarer_make_test_pki folder)
    set(names ca.key ca.pem password.txt document.key document.pem)
    foreach(signer bank maker other)
        list(APPEND names ${signer}.key ${signer}.pem ${signer}.p12)
    endforeach()
    set(complete TRUE)
    foreach(name IN LISTS names)
        if(NOT EXISTS "${folder}/${name}")
            set(complete FALSE)
        endif()
    endforeach()
    if(complete)
        return()
    endif()

    find_program(WAYFARER_OPENSSL openssl)
    if(NOT WAYFARER_OPENSSL)
        message(FATAL_ERROR "Test builds make their signing keys with openssl, which was not found")
    endif()
    # Made aside and moved into place whole: an interrupted run leaves no
    # half-made PKI that a later configure would take.
    set(work "${folder}.new")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    file(WRITE "${work}/password.txt" "wayfarer-test\n")
    file(WRITE "${work}/leaf.ext"
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    file(WRITE "${work}/document.ext" "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    set(commands
        "req|-x509|-newkey|rsa:2048|-nodes|-keyout|ca.key|-out|ca.pem|-days|3650|-subj|/CN=Wayfarer Test Signing CA|-addext|basicConstraints=critical,CA:TRUE|-addext|keyUsage=critical,keyCertSign,cRLSign")
    set(serial 4096)
    foreach(signer bank maker other)
        math(EXPR serial "${serial} + 1")
        list(APPEND commands
            "req|-newkey|rsa:2048|-nodes|-keyout|${signer}.key|-out|${signer}.csr|-subj|/CN=Wayfarer Test Signer ${signer}"
            "x509|-req|-in|${signer}.csr|-CA|ca.pem|-CAkey|ca.key|-set_serial|${serial}|-days|3650|-extfile|leaf.ext|-out|${signer}.pem"
            "pkcs12|-export|-in|${signer}.pem|-inkey|${signer}.key|-certfile|ca.pem|-name|Wayfarer Test Signer ${signer}|-passout|file:password.txt|-out|${signer}.p12")
    endforeach()
    math(EXPR serial "${serial} + 1")
    list(APPEND commands
        "req|-newkey|rsa:2048|-nodes|-keyout|document.key|-out|document.csr|-subj|/CN=Wayfarer Test Document Signer"
        "x509|-req|-in|document.csr|-CA|ca.pem|-CAkey|ca.key|-set_serial|${serial}|-days|3650|-extfile|document.ext|-out|document.pem")
    foreach(command IN LISTS commands)
        string(REPLACE "|" ";" arguments "${command}")
        execute_process(COMMAND ${WAYFARER_OPENSSL} ${arguments} WORKING_DIRECTORY "${work}"
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Making the test signing keys failed: openssl ${arguments}:\n${output}")
        endif()
    endforeach()
    file(REMOVE "${work}/leaf.ext" "${work}/document.ext" "${work}/bank.csr" "${work}/maker.csr" "${work}/other.csr"
        "${work}/document.csr")
    file(REMOVE_RECURSE "${folder}")
    file(RENAME "${work}" "${folder}")
endfunction()

# The pin of a certificate file: SHA-256 of its DER SubjectPublicKeyInfo.
function(_wayfarer_certificate_pin certificate out)
    find_program(WAYFARER_OPENSSL openssl)
    get_filename_component(folder "${certificate}" DIRECTORY)
    set(key "${folder}/pin-key.der")
    execute_process(COMMAND ${WAYFARER_OPENSSL} x509 -in "${certificate}" -pubkey -noout
                    COMMAND ${WAYFARER_OPENSSL} pkey -pubin -outform DER -out "${key}"
        RESULTS_VARIABLE results ERROR_VARIABLE output)
    if(NOT results STREQUAL "0;0")
        message(FATAL_ERROR "Reading the public key of ${certificate} failed:\n${output}")
    endif()
    file(SHA256 "${key}" pin)
    file(REMOVE "${key}")
    set(${out} "${pin}" PARENT_SCOPE)
endfunction()

if(WAYFARER_TEST_SIGNING)
    set(WAYFARER_TEST_SIGNING_DIR "${CMAKE_BINARY_DIR}/test-signing")
    _wayfarer_make_test_pki("${WAYFARER_TEST_SIGNING_DIR}")
    _wayfarer_certificate_pin("${WAYFARER_TEST_SIGNING_DIR}/bank.pem" WAYFARER_TEST_BANK_PIN)
    _wayfarer_certificate_pin("${WAYFARER_TEST_SIGNING_DIR}/maker.pem" WAYFARER_TEST_MAKER_PIN)
    _wayfarer_certificate_pin("${WAYFARER_TEST_SIGNING_DIR}/other.pem" WAYFARER_TEST_OTHER_PIN)
    _wayfarer_certificate_pin("${WAYFARER_TEST_SIGNING_DIR}/document.pem" WAYFARER_TEST_DOCUMENT_PIN)
    # The test build's pins, over whatever the cache holds.
    set(WAYFARER_BANK_SIGNERS "${WAYFARER_TEST_BANK_PIN}")
    set(WAYFARER_MAKER_SIGNERS "${WAYFARER_TEST_MAKER_PIN}")
    set(WAYFARER_DOCUMENT_SIGNERS "${WAYFARER_TEST_DOCUMENT_PIN}")
endif()

_wayfarer_signer_text(WAYFARER_BANK_SIGNERS WAYFARER_BANK_SIGNERS_TEXT)
_wayfarer_signer_text(WAYFARER_MAKER_SIGNERS WAYFARER_MAKER_SIGNERS_TEXT)
_wayfarer_signer_text(WAYFARER_DOCUMENT_SIGNERS WAYFARER_DOCUMENT_SIGNERS_TEXT)
# The document's key signs every edition of the document, far more often
# than a code-signing key is used; a key pinned for both would let whoever
# holds the document key sign programs that run elevated too.
block(SCOPE_FOR VARIABLES)
    string(REPLACE "," ";" code_pins "${WAYFARER_BANK_SIGNERS_TEXT},${WAYFARER_MAKER_SIGNERS_TEXT}")
    string(REPLACE "," ";" document_pins "${WAYFARER_DOCUMENT_SIGNERS_TEXT}")
    foreach(pin IN LISTS document_pins)
        if(NOT pin STREQUAL "" AND pin IN_LIST code_pins)
            message(FATAL_ERROR "WAYFARER_DOCUMENT_SIGNERS: ${pin} is also pinned for code signing. The document "
                "is signed with a key of its own; pin that key's certificate.")
        endif()
    endforeach()
endblock()
block(SCOPE_FOR VARIABLES)
    set(said "")
    foreach(group BANK MAKER DOCUMENT)
        if(group STREQUAL "BANK")
            set(who "the bank's programs (update)")
        elseif(group STREQUAL "MAKER")
            set(who "what the document installs")
        else()
            set(who "the configuration document")
        endif()
        if(WAYFARER_${group}_SIGNERS_TEXT)
            list(APPEND said "${who}: ${WAYFARER_${group}_SIGNERS_TEXT}")
        else()
            list(APPEND said "${who}: not checked")
        endif()
    endforeach()
    list(JOIN said "; " said)
    if(WAYFARER_TEST_SIGNING)
        string(APPEND said " (test keys in ${WAYFARER_TEST_SIGNING_DIR})")
    endif()
    message(STATUS "Signer pins: ${said}")
endblock()

# The pins of each named group (BANK, MAKER, DOCUMENT) as the code reads
# them, on the library that holds that group's list.
# wayfarer_signer_definitions(target group...)
function(wayfarer_signer_definitions target)
    foreach(group IN LISTS ARGN)
        if(NOT group MATCHES "^(BANK|MAKER|DOCUMENT)$")
            message(FATAL_ERROR "wayfarer_signer_definitions: no signer group ${group}")
        endif()
        target_compile_definitions(${target} PRIVATE
            WAYFARER_${group}_SIGNERS="${WAYFARER_${group}_SIGNERS_TEXT}")
    endforeach()
endfunction()

# The command that signs INPUT into OUTPUT (the same file to sign in place).
function(_wayfarer_sign_command out)
    cmake_parse_arguments(S "NEST" "INPUT;OUTPUT;PKCS12;PASSWORD_FILE;TIMESTAMP_URL" "" ${ARGN})
    if(NOT S_PKCS12)
        message(FATAL_ERROR "wayfarer_sign: PKCS12 is required")
    endif()
    set(command ${CMAKE_COMMAND}
        -DOSSLSIGNCODE=${WAYFARER_OSSLSIGNCODE}
        -DPKCS12=${S_PKCS12}
        -DPASSWORD_FILE=${S_PASSWORD_FILE}
        -DDESCRIPTION=${WAYFARER_PRODUCT_NAME}
        -DTIMESTAMP_URL=${S_TIMESTAMP_URL}
        -DNEST=${S_NEST}
        -DINPUT=${S_INPUT}
        -DOUTPUT=${S_OUTPUT}
        -P ${PROJECT_SOURCE_DIR}/cmake/sign_file.cmake)
    set(${out} "${command}" PARENT_SCOPE)
endfunction()

# wayfarer_sign(target PKCS12 file [PASSWORD_FILE file] [TIMESTAMP_URL url])
# Signs the target's file in place after it is linked; a failure fails the
# build and removes the unsigned file.
function(wayfarer_sign target)
    cmake_parse_arguments(S "" "PKCS12;PASSWORD_FILE;TIMESTAMP_URL" "" ${ARGN})
    if(NOT WAYFARER_OSSLSIGNCODE)
        message(FATAL_ERROR "wayfarer_sign(${target}): osslsigncode was not looked for; signing is asked "
            "for only by WAYFARER_SIGNING_KEY or a Windows test build")
    endif()
    _wayfarer_sign_command(command PKCS12 "${S_PKCS12}" PASSWORD_FILE "${S_PASSWORD_FILE}"
        TIMESTAMP_URL "${S_TIMESTAMP_URL}" INPUT "$<TARGET_FILE:${target}>" OUTPUT "$<TARGET_FILE:${target}>")
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${command} VERBATIM)
    # A new key signs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${S_PKCS12}")
endfunction()

# The bank's own programs (wayfarer.exe, wayfarer-cli.exe): signed with the
# bank's key when one is set, in test builds otherwise with the test bank
# key, through the same steps.
function(wayfarer_sign_bank_program target)
    if(WAYFARER_SIGNING_KEY)
        wayfarer_sign(${target} PKCS12 "${WAYFARER_SIGNING_KEY}" PASSWORD_FILE "${WAYFARER_SIGNING_PASSWORD_FILE}"
            TIMESTAMP_URL "${WAYFARER_SIGNING_TIMESTAMP_URL}")
    elseif(WAYFARER_TEST_SIGNING)
        wayfarer_sign(${target} PKCS12 "${WAYFARER_TEST_SIGNING_DIR}/bank.p12"
            PASSWORD_FILE "${WAYFARER_TEST_SIGNING_DIR}/password.txt"
            TIMESTAMP_URL "${WAYFARER_SIGNING_TIMESTAMP_URL}")
    endif()
endfunction()

# Test builds: signs a fixture in place with a test key (bank, maker, other).
function(wayfarer_sign_test_program target signer)
    wayfarer_sign(${target} PKCS12 "${WAYFARER_TEST_SIGNING_DIR}/${signer}.p12"
        PASSWORD_FILE "${WAYFARER_TEST_SIGNING_DIR}/password.txt")
endfunction()

# Test builds: OUTPUT, a copy of INPUT signed with a test key.
# wayfarer_signed_copy(OUTPUT file INPUT file SIGNER bank|maker|other [NEST] [DEPENDS ...])
# NEST adds the signature beside INPUT's own instead of replacing it.
function(wayfarer_signed_copy)
    cmake_parse_arguments(S "NEST" "OUTPUT;INPUT;SIGNER" "DEPENDS" ${ARGN})
    set(nest "")
    if(S_NEST)
        set(nest NEST)
    endif()
    _wayfarer_sign_command(command PKCS12 "${WAYFARER_TEST_SIGNING_DIR}/${S_SIGNER}.p12"
        PASSWORD_FILE "${WAYFARER_TEST_SIGNING_DIR}/password.txt" INPUT "${S_INPUT}" OUTPUT "${S_OUTPUT}" ${nest})
    add_custom_command(OUTPUT "${S_OUTPUT}" COMMAND ${command}
        DEPENDS ${S_DEPENDS} "${WAYFARER_TEST_SIGNING_DIR}/${S_SIGNER}.p12" "${PROJECT_SOURCE_DIR}/cmake/sign_file.cmake"
        COMMENT "Signing ${S_OUTPUT} (test key: ${S_SIGNER})" VERBATIM)
endfunction()

# Test builds: OUTPUT, the detached signature of the document INPUT by a
# test key (document, the pinned one; other, a key nobody pins), made
# through the bank's own command, scripts/sign-document.sh.
# wayfarer_signed_document(OUTPUT file INPUT file SIGNER document|other [DEPENDS ...])
function(wayfarer_signed_document)
    cmake_parse_arguments(S "" "OUTPUT;INPUT;SIGNER" "DEPENDS" ${ARGN})
    if(NOT WAYFARER_TEST_SIGNING)
        message(FATAL_ERROR "wayfarer_signed_document: only test builds of the Windows programs have test keys")
    endif()
    if(NOT S_SIGNER MATCHES "^(document|other)$")
        message(FATAL_ERROR "wayfarer_signed_document: SIGNER is document or other, not \"${S_SIGNER}\"")
    endif()
    if(NOT S_OUTPUT OR NOT S_INPUT)
        message(FATAL_ERROR "wayfarer_signed_document: OUTPUT and INPUT are required")
    endif()
    set(script ${PROJECT_SOURCE_DIR}/scripts/sign-document.sh)
    set(key ${WAYFARER_TEST_SIGNING_DIR}/${S_SIGNER}.key)
    set(certificate ${WAYFARER_TEST_SIGNING_DIR}/${S_SIGNER}.pem)
    add_custom_command(OUTPUT "${S_OUTPUT}"
        COMMAND bash ${script} --key ${key} --cert ${certificate} ${S_INPUT} ${S_OUTPUT}
        DEPENDS "${S_INPUT}" ${S_DEPENDS} ${key} ${certificate} ${script}
        COMMENT "Signing ${S_OUTPUT} (test document key: ${S_SIGNER})" VERBATIM)
endfunction()
