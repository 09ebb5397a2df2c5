# The bank's deployment data: host names, addresses and the home page.
# Defaults are reserved .example names; a release for the bank overrides them
# with -C or -D at configure time. Everything else reads them from here.
set(WAYFARER_BANK_DOMAIN   "lunmarbank.example"                   CACHE STRING "The bank's registered domain")
set(WAYFARER_WEB_HOST      "www.lunmarbank.example"               CACHE STRING "The bank's web site host")
set(WAYFARER_EBANK_HOST    "ebank.lunmarbank.example"             CACHE STRING "The online-banking host")
set(WAYFARER_DOWNLOAD_BASE "https://download.lunmarbank.example"  CACHE STRING "The download server, scheme and host")
set(WAYFARER_CONFIG_PATH   "/perbank/download/812/item.xml"       CACHE STRING "Path of the configuration document on the download server")
set(WAYFARER_SERVICE_URL   "https://ebank.lunmarbank.example/perbank/" CACHE STRING "The online-banking service probed for reachability")
set(WAYFARER_HOME_PAGE     "https://www.lunmarbank.example/"      CACHE STRING "The browser home page the bank asks for")
# Every domain of the bank's: a site of the document's "trust" group must be
# one of them or a host under one, whoever signed the document. A CMake list
# (a;b) of ASCII names of two labels or more, the last not a number (an
# internationalised name in its xn-- form); empty means WAYFARER_BANK_DOMAIN
# alone. Test builds use the same: their documents' trusted sites are the
# bank's hosts, and their servers (localhost) are never trusted sites.
set(WAYFARER_BANK_DOMAINS  ""                                     CACHE STRING "The bank's domains that trusted sites must lie under (a;b); empty: WAYFARER_BANK_DOMAIN")
set(WAYFARER_CFCA_DIR      ""                                     CACHE PATH   "Folder with the five CFCA certificates (Root_CA.cer ... Operation_CA2.cer, DER); empty builds without them")

# Tests only: in a build with WAYFARER_TESTS=ON the environment variable named
# here, when set, replaces the configuration address (end-to-end tests point
# it at the fake bank server). A build without tests never reads it.
set(WAYFARER_TEST_CONFIG_URL_VARIABLE "WAYFARER_TEST_CONFIG_URL" CACHE STRING "Test builds: environment variable that replaces the configuration address")
# Tests only: the environment variable naming a folder that stands in for the
# program's state folder (%ProgramData%\WayfarerState), taken as the
# program's own without asking its owner: Wine keeps no owners.
set(WAYFARER_TEST_STATE_FOLDER_VARIABLE "WAYFARER_TEST_STATE_FOLDER" CACHE STRING "Test builds: environment variable naming the state folder")
# Tests only: in a build with WAYFARER_TESTS=ON the environment variable named
# here, a comma list of signer groups (document, maker, bank), leaves those
# groups without pins for the process, as a release built without them. A
# build without tests never reads it.
set(WAYFARER_TEST_UNPINNED_VARIABLE "WAYFARER_TEST_UNPINNED" CACHE STRING "Test builds: environment variable that leaves signer groups unpinned")

# Code signing. Programs that run elevated (the update, downloaded installers,
# registered controls) must carry an Authenticode signature whose signer's
# key is pinned here: each pin is the SHA-256 of the signing certificate's
# DER SubjectPublicKeyInfo, 64 hex digits, as a CMake list (a;b). An empty
# list means that group's signatures are not checked.
set(WAYFARER_BANK_SIGNERS  "" CACHE STRING "Pins of the bank's own signers (the update: wayfarer.exe, wayfarer-cli.exe)")
set(WAYFARER_MAKER_SIGNERS "" CACHE STRING "Pins of the signers of what the document installs (installers, controls)")
# The bank's configuration document carries a detached signature (CMS,
# scripts/sign-document.sh) whose signer's key is pinned here, the same way.
# A document key signs far more often than a code-signing key, so it is a key
# of its own, never one of the above.
set(WAYFARER_DOCUMENT_SIGNERS "" CACHE STRING "Pins of the signers of the configuration document")
# The bank's signing key: when set, the build signs wayfarer.exe and
# wayfarer-cli.exe after linking. The password is read from a file so that it
# appears neither on a command line nor in this cache.
set(WAYFARER_SIGNING_KEY           "" CACHE FILEPATH "PKCS#12 with the bank's code-signing key and certificate chain; empty builds unsigned")
set(WAYFARER_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 password; empty for a key without one")
set(WAYFARER_SIGNING_TIMESTAMP_URL "" CACHE STRING   "RFC 3161 time-stamp server for the signatures; empty signs without a time stamp")

# The bank's domains in force, checked: a name that is not a plain DNS name
# of two labels or more would let the trusted-site rule take in hosts that
# are not the bank's.
if(WAYFARER_BANK_DOMAINS)
    set(WAYFARER_BANK_DOMAIN_LIST ${WAYFARER_BANK_DOMAINS})
else()
    set(WAYFARER_BANK_DOMAIN_LIST ${WAYFARER_BANK_DOMAIN})
endif()
foreach(domain IN LISTS WAYFARER_BANK_DOMAIN_LIST)
    if(NOT domain MATCHES "^([A-Za-z0-9-]+\\.)+[A-Za-z0-9-]*[A-Za-z][A-Za-z0-9-]*$")
        message(FATAL_ERROR "WAYFARER_BANK_DOMAINS: '${domain}' is not an ASCII domain name of two labels or more "
                            "(give an internationalised name in its xn-- form)")
    endif()
endforeach()
