# The Windows programs' resources (icon, version information, manifest),
# compiled by windres from src/app/program.rc.in.

# kestal_add_win_resources(<target> DESCRIPTION <text>)
function(kestal_add_win_resources target)
    cmake_parse_arguments(R "" "DESCRIPTION" "" ${ARGN})
    # The icon the launcher's windows use.
    set(rc_icon "${PROJECT_SOURCE_DIR}/src/assets/app.ico")
    set(rc_manifest "${PROJECT_SOURCE_DIR}/src/app/program.manifest")
    set(rc_name "${target}")
    set(rc_version_commas "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    # A resource script writes a double quote inside a string as two.
    string(REPLACE "\"" "\"\"" rc_company "${KESTAL_COMPANY_NAME}")
    string(REPLACE "\"" "\"\"" rc_description "${R_DESCRIPTION}")
    set(rc "${CMAKE_BINARY_DIR}/generated/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/src/app/program.rc.in" "${rc}" @ONLY)
    # windres reports no dependencies: name the files it reads.
    set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${rc_icon};${rc_manifest}")
    target_sources(${target} PRIVATE "${rc}")
endfunction()
