# The system DLLs that are not KnownDLLs on every Windows the program runs on
# (7 to 11). The loader would look for them beside the executable first, a
# folder the user can write, before this elevated program has run a line.
# So they are bound at run time instead, through the delay-load helper,
# which RestrictDllSearch points at system32. Link wayfarer_system_NAME where
# NAME would be linked; tests/app/check_imports.sh checks what is left in
# the import tables.
#
# mingw-w64: dlltool makes a delay-import library of every export the
# toolchain's import library names; the CRT's __delayLoadHelper2 binds them.
# MSVC: the import library with /DELAYLOAD and delayimp.lib.
set(WAYFARER_DELAYED_DLLS crypt32 urlmon version wininet)

function(wayfarer_delayed_system_library name)
    set(target wayfarer_system_${name})
    add_library(${target} INTERFACE)
    if(MSVC)
        target_link_libraries(${target} INTERFACE ${name} delayimp)
        target_link_options(${target} INTERFACE /DELAYLOAD:${name}.dll)
        return()
    endif()
    find_library(WAYFARER_IMPORT_LIB_${name} NAMES ${name} REQUIRED)
    if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
        message(FATAL_ERROR "delay-loading ${name}.dll needs dlltool and nm of the toolchain")
    endif()
    string(TOUPPER "${name}.dll" dll)
    set(folder ${CMAKE_BINARY_DIR}/delayed)
    set(def ${folder}/${name}.def)
    set(lib ${folder}/lib${name}_delayed.a)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(decorated ON)
        set(kill_at -k)  # import by the plain name, link by the stdcall one
    else()
        set(decorated OFF)
        set(kill_at "")
    endif()
    add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIB=${WAYFARER_IMPORT_LIB_${name}} -DDLL=${dll}
                -DDEF=${def} -DDECORATED=${decorated} -P ${PROJECT_SOURCE_DIR}/cmake/delay_import_def.cmake
        COMMAND ${CMAKE_DLLTOOL} --output-delaylib ${lib} --input-def ${def} --dllname ${dll} ${kill_at}
        DEPENDS ${WAYFARER_IMPORT_LIB_${name}} ${PROJECT_SOURCE_DIR}/cmake/delay_import_def.cmake
        COMMENT "Delay-import library for ${dll}"
        VERBATIM)
    add_custom_target(${target}_delayed DEPENDS ${lib})
    target_link_libraries(${target} INTERFACE ${lib})
    add_dependencies(${target} ${target}_delayed)
endfunction()

foreach(dll IN LISTS WAYFARER_DELAYED_DLLS)
    wayfarer_delayed_system_library(${dll})
endforeach()
