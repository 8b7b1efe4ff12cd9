# tallivex_version: the one version of every program, project()'s VERSION,
# as TALLIVEX_VERSION in the generated header TallivexVersion.h. Only the
# programs' mains include it, so a new version rebuilds them and nothing else.
configure_file(${CMAKE_CURRENT_LIST_DIR}/TallivexVersion.h.in
    ${CMAKE_BINARY_DIR}/generated/TallivexVersion.h @ONLY)
add_library(tallivex_version INTERFACE)
target_include_directories(tallivex_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
