# Most of a file's compile time here is the Qt headers it includes, read again
# for each of several hundred files in each tree. With clang, every target of
# our own code reads them from one precompiled header instead. GCC keeps its
# plain compiles: its precompiled headers cost more than they save for a
# program of one or two files, and they must match a file's macros exactly.
#
# The header holds only Qt's module headers. Those do not look at the
# QT_<MODULE>_LIB macros that tell Qt's test header which application class a
# test creates, so each target's own macros still decide that, and clang
# refuses a target whose settings differ from the header's in a way it cares
# about rather than compiling it wrongly.
option(KESTAL_SHARED_PCH "Clang: compile our own targets against one precompiled header of Qt's modules" ON)

function(kestal_pch_targets_in dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kestal_pch_targets_in("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kestal_share_qt_pch)
    if(NOT KESTAL_SHARED_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    set(holder_source "${CMAKE_BINARY_DIR}/kestal_qt_pch.cpp")
    file(CONFIGURE OUTPUT "${holder_source}" CONTENT "// The precompiled Qt headers are built for this target and reused by the others.\n")
    add_library(kestal_qt_pch OBJECT "${holder_source}")
    target_link_libraries(kestal_qt_pch PRIVATE kestal_settings)
    # Qt's include folders without its targets' QT_<MODULE>_LIB macros.
    foreach(qt_target Qt6::Platform Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
        target_include_directories(kestal_qt_pch SYSTEM PRIVATE
            $<TARGET_PROPERTY:${qt_target},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set_target_properties(kestal_qt_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # No time stamps in the header's file: a rebuilt one stays the same bytes,
    # so the compiler cache still hits for the files that use it.
    target_compile_options(kestal_qt_pch PRIVATE -Xclang -fno-pch-timestamp)
    target_precompile_headers(kestal_qt_pch PRIVATE <QtCore> <QtGui> <QtWidgets> <QtNetwork>)

    kestal_pch_targets_in("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
           OR target STREQUAL "kestal_qt_pch")
            continue()
        endif()
        # Only targets with our compile settings share its macros, and only
        # those that link Qt (directly or through one of our libraries, which
        # all do): the header makes every file name Qt's version symbol.
        get_target_property(links ${target} LINK_LIBRARIES)
        if(NOT "kestal_settings" IN_LIST links)
            continue()
        endif()
        set(uses_qt FALSE)
        foreach(link IN LISTS links)
            if(link MATCHES "^Qt6::" OR (link MATCHES "^kestal_" AND NOT link STREQUAL "kestal_settings"))
                set(uses_qt TRUE)
            endif()
        endforeach()
        if(NOT uses_qt)
            continue()
        endif()
        target_precompile_headers(${target} REUSE_FROM kestal_qt_pch)
    endforeach()
endfunction()
