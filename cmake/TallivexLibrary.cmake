# tallivex_add_library(NAME DEPENDS <targets...>)
# One static library per source folder. The sources are the folder's .cpp and
# .h files; what a library may use is exactly what it links, which keeps the
# layering (os <- platform <- codecs <- transport <- api <- ... <- app).
function(tallivex_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        # A folder that holds no code yet still takes part in the link graph.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
        return()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE tallivex_options)
endfunction()

# tallivex_add_test(NAME SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [DBUS]
#                   [DBUS_CONFIG FILE])
# One executable per test class, run by ctest on the offscreen platform with
# a UTF-8 locale and a configuration folder that holds nothing, so that no
# test ever reads the machine's real configuration by accident; nor the real
# login session (TALLIVEX_LOGIND_BUS=none), nor the desktop's session bus,
# whose message server a window under test would take badge taps from (a
# session bus address that leads nowhere). DBUS runs the test on a private
# session bus of its own (dbus-run-session), which starts this build's
# tallivex-messaged on demand; DBUS_CONFIG names another bus configuration.
function(tallivex_add_test name)
    cmake_parse_arguments(ARG "DBUS" "TIMEOUT;DBUS_CONFIG" "SOURCES;LIBS;ENV" ${ARGN})
    if(NOT ARG_DBUS_CONFIG)
        set(ARG_DBUS_CONFIG ${TALLIVEX_DBUS_SESSION_CONFIG})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
    target_link_libraries(${name} PRIVATE Qt6::Test tallivex_options ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
        TALLIVEX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
        TALLIVEX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    if(ARG_DBUS)
        add_test(NAME ${name} COMMAND dbus-run-session --config-file=${ARG_DBUS_CONFIG}
            -- $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    # dbus-run-session gives its child the private bus's address itself.
    set(no_session_bus "")
    if(NOT ARG_DBUS)
        set(no_session_bus "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tallivex-no-session-bus;")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8;TALLIVEX_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config-empty;TALLIVEX_LOGIND_BUS=none;${no_session_bus}${ARG_ENV}")
endfunction()
