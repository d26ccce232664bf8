# Most of a file's compile time here is the Qt headers it includes, read again
# for each of several hundred files in each tree. With clang, every target of
# our own code reads them from a precompiled header shared by all targets that
# link the same Qt modules. GCC keeps its plain compiles: its precompiled
# headers cost more than they save for a program of one or two files.
#
# The module headers do not look at the QT_<MODULE>_LIB macros that tell
# Qt's test header which application class a test creates: the headers of
# targets without Qt's test module are made without those macros. The test
# header does look at them, so the headers of targets that link the test
# module hold it too and are made with the macros those targets have. Which
# modules a header holds matters all the same: QtGui and QtWidgets each
# define qApp again as their own application class, so a target reads the
# header of the modules it links and no more.
#
# moc, for its part, reads every header a file includes that it can find, to
# learn the macros defined there: given Qt's include folders, a test that
# includes <QtTest> made it read most of Qt's headers, about five seconds for
# one file, as long as compiling it. moc knows Qt's own macros (Q_OBJECT,
# signals, Q_PROPERTY and the rest) without Qt's headers, so the targets that
# read a shared header run it without Qt's include folders (see
# cmake/moc-own-headers.in). What it writes then lacks only the includes of Qt
# headers it adds for complete types, which the shared header holds already.
# Q_INTERFACES needs the interface ids Qt's headers declare: files naming it
# keep Qt's folders.
option(KESTAL_SHARED_PCH "Clang: compile our own targets against shared precompiled headers of Qt's modules" ON)

# Every target defined in dir or below it.
function(kestal_targets_in dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kestal_targets_in("${sub}" more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The Qt modules among Core, Gui, Widgets and Test whose headers target
# compiles against: those it links itself and those its libraries pass on to it
# (a library's private links give it no headers); "Ours" when our compile
# settings reach it the same way.
function(kestal_pch_qt_modules target out)
    set(modules "")
    get_target_property(pending ${target} LINK_LIBRARIES)
    set(seen "")
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR current MATCHES "^\\$<" OR NOT TARGET "${current}")
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL "kestal_settings")
            list(APPEND modules Ours)
        endif()
        foreach(module Core Gui Widgets Test)
            if(current STREQUAL "Qt6::${module}" OR current STREQUAL "Qt::${module}")
                list(APPEND modules ${module})
            endif()
        endforeach()
        get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
        if(passed)
            list(APPEND pending ${passed})
        endif()
    endwhile()
    list(REMOVE_DUPLICATES modules)
    set(${out} ${modules} PARENT_SCOPE)
endfunction()

# kestal_qt_pch_<name>: the precompiled header of Qt's headers <headers...>.
function(kestal_add_qt_pch name)
    set(holder "kestal_qt_pch_${name}")
    set(holder_source "${CMAKE_BINARY_DIR}/${holder}.cpp")
    file(CONFIGURE OUTPUT "${holder_source}" CONTENT "// The precompiled Qt headers are built for this target and reused by others.\n")
    add_library(${holder} OBJECT "${holder_source}")
    target_link_libraries(${holder} PRIVATE kestal_settings)
    # Qt's include folders without its targets' QT_<MODULE>_LIB macros (the
    # tests' headers name theirs themselves).
    foreach(qt_target Qt6::Platform Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Test)
        target_include_directories(${holder} SYSTEM PRIVATE
            $<TARGET_PROPERTY:${qt_target},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # No time stamps in the header's file: a rebuilt one stays the same bytes,
    # so the compiler cache still hits for the files that use it.
    target_compile_options(${holder} PRIVATE -Xclang -fno-pch-timestamp)
    target_precompile_headers(${holder} PRIVATE "${KESTAL_PCH_INPUTS_STAMP}" ${ARGN})
endfunction()

# Each build first looks at the system headers the precompiled headers were
# made from (cmake/pch-inputs.py): a package update keeps its headers' dates,
# so ninja alone would not rebuild a precompiled header that clang then
# refuses. The stamp it rewrites on a change is the first header of each
# precompiled header, which ninja then rebuilds with what uses it.
set(KESTAL_PCH_INPUTS_STAMP "${CMAKE_BINARY_DIR}/kestal_pch_inputs.h")

# kestal_watch_pch_inputs(HOLDERS <targets...> HEADERS <headers...> FLAGS_FROM <target>)
# HOLDERS: the targets that make the precompiled headers; HEADERS: what they
# include ("<QtCore>" or a path); FLAGS_FROM: a target with their include
# folders and macros.
function(kestal_watch_pch_inputs)
    cmake_parse_arguments(W "" "FLAGS_FROM" "HOLDERS;HEADERS" ${ARGN})
    if(NOT EXISTS "${KESTAL_PCH_INPUTS_STAMP}")
        file(WRITE "${KESTAL_PCH_INPUTS_STAMP}" "// headers read: not looked at yet\n")
    endif()
    # The system's own interpreter: a shim in front of it (pyenv) costs a
    # good part of a second on every build.
    find_program(KESTAL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(KESTAL_PYTHON3 python3 REQUIRED)
    set(defs "$<TARGET_PROPERTY:${W_FLAGS_FROM},COMPILE_DEFINITIONS>")
    # The compiler's own folders stay out of the list, as in every compile
    # line: named again with -isystem they would change the order its
    # headers' #include_next relies on.
    set(implicit "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" dir "${dir}")
        list(APPEND implicit "${dir}")
    endforeach()
    list(JOIN implicit "|" implicit)
    set(dirs "$<TARGET_PROPERTY:${W_FLAGS_FROM},INCLUDE_DIRECTORIES>")
    if(implicit)
        set(dirs "$<FILTER:${dirs},EXCLUDE,^(${implicit})$>")
    endif()
    string(REPLACE ";" "|" headers "${W_HEADERS}")
    add_custom_target(kestal_pch_inputs
        COMMAND "${KESTAL_PYTHON3}" "${KESTAL_PCH_INPUTS_SCRIPT}" "${KESTAL_PCH_INPUTS_STAMP}"
            "${CMAKE_BINARY_DIR}/kestal_pch_inputs.txt" "${headers}" --
            "${CMAKE_CXX_COMPILER}" -std=c++20
            "$<$<BOOL:${defs}>:-D$<JOIN:${defs},;-D>>" "$<$<BOOL:${dirs}>:-isystem;$<JOIN:${dirs},;-isystem;>>"
        BYPRODUCTS "${KESTAL_PCH_INPUTS_STAMP}" "${CMAKE_BINARY_DIR}/kestal_pch_inputs.txt"
        COMMENT "Looking at the system headers of the precompiled headers"
        COMMAND_EXPAND_LISTS VERBATIM)
    foreach(holder IN LISTS W_HOLDERS)
        add_dependencies(${holder} kestal_pch_inputs)
    endforeach()
endfunction()
set(KESTAL_PCH_INPUTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/pch-inputs.py")

# The moc of Qt6::moc, run without Qt's include folders (empty when either is
# not found).
function(kestal_moc_without_qt_headers out)
    set(${out} "" PARENT_SCOPE)
    get_target_property(KESTAL_REAL_MOC Qt6::moc LOCATION)
    get_target_property(core_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
    set(KESTAL_QT_HEADERS "")
    foreach(dir IN LISTS core_includes)
        if(dir MATCHES "^(.*)/QtCore$")
            set(KESTAL_QT_HEADERS "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT KESTAL_REAL_MOC OR NOT KESTAL_QT_HEADERS)
        return()
    endif()
    # Folders without spaces: the wrapper splits the list at white space.
    set(KESTAL_SYSTEM_HEADERS "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        if(NOT dir MATCHES "[ \t]")
            string(APPEND KESTAL_SYSTEM_HEADERS " ${dir}")
        endif()
    endforeach()
    string(STRIP "${KESTAL_SYSTEM_HEADERS}" KESTAL_SYSTEM_HEADERS)
    set(wrapper "${CMAKE_BINARY_DIR}/moc-own-headers")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/moc-own-headers.in" "${wrapper}" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${out} "${wrapper}" PARENT_SCOPE)
endfunction()

function(kestal_share_qt_pch)
    if(NOT KESTAL_SHARED_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    kestal_targets_in("${CMAKE_SOURCE_DIR}" targets)
    kestal_add_qt_pch(core <QtCore> <QtNetwork>)
    kestal_add_qt_pch(gui <QtCore> <QtGui> <QtNetwork>)
    kestal_add_qt_pch(widgets <QtCore> <QtGui> <QtWidgets> <QtNetwork>)
    # The tests' headers hold Qt's test header too, read once instead of in
    # each of some hundreds of test files (about a second of each one's
    # compile). Unlike the module headers it looks at the QT_<MODULE>_LIB
    # macros (the application class QTEST_MAIN creates, the GUI helpers), so
    # each is made with the macros of the targets that read it.
    kestal_add_qt_pch(core_test <QtCore> <QtNetwork> <QtTest>)
    target_compile_definitions(kestal_qt_pch_core_test PRIVATE QT_TESTLIB_LIB)
    kestal_add_qt_pch(gui_test <QtCore> <QtGui> <QtNetwork> <QtTest>)
    target_compile_definitions(kestal_qt_pch_gui_test PRIVATE QT_TESTLIB_LIB QT_GUI_LIB)
    kestal_add_qt_pch(widgets_test <QtCore> <QtGui> <QtWidgets> <QtNetwork> <QtTest>)
    target_compile_definitions(kestal_qt_pch_widgets_test PRIVATE QT_TESTLIB_LIB QT_GUI_LIB QT_WIDGETS_LIB)
    kestal_watch_pch_inputs(HOLDERS kestal_qt_pch_core kestal_qt_pch_gui kestal_qt_pch_widgets
        kestal_qt_pch_core_test kestal_qt_pch_gui_test kestal_qt_pch_widgets_test
        HEADERS <QtCore> <QtGui> <QtWidgets> <QtNetwork> <QtTest> FLAGS_FROM kestal_qt_pch_widgets_test)
    kestal_moc_without_qt_headers(moc)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        kestal_pch_qt_modules(${target} modules)
        set(test "")
        if("Test" IN_LIST modules)
            set(test "_test")
        endif()
        # Only targets with our compile settings share the headers' macros.
        if(NOT "Ours" IN_LIST modules)
            continue()
        elseif("Widgets" IN_LIST modules)
            target_precompile_headers(${target} REUSE_FROM kestal_qt_pch_widgets${test})
        elseif("Gui" IN_LIST modules)
            target_precompile_headers(${target} REUSE_FROM kestal_qt_pch_gui${test})
        elseif("Core" IN_LIST modules)
            target_precompile_headers(${target} REUSE_FROM kestal_qt_pch_core${test})
        else()
            continue()
        endif()
        # Such a file is compiled again in every fresh clone whatever the
        # compiler cache holds (the header's file names the clone's folder),
        # and ccache's look at the header's thousand inputs costs about as
        # much as the compile itself: these compiles go without it.
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
        get_target_property(automoc ${target} AUTOMOC)
        if(automoc AND moc)
            # Each target's moc step first runs the compiler for its built-in
            # macros (a quarter of a second, some hundreds of times a tree).
            # This moc reads none of Qt's headers, where those macros are
            # looked at; our own files ask only for Qt's.
            set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE "${moc}"
                AUTOMOC_COMPILER_PREDEFINES OFF)
            kestal_skip_empty_mocs(${target})
        endif()
    endforeach()
endfunction()

# A program whose files include their own moc output (a test, most often)
# leaves the moc step's collected file empty, and compiling that empty file
# against the shared header still costs as much as a small file: such a
# program goes without it. One that has a header of its own with a Q_OBJECT
# class (listed, or beside one of its files, where moc looks) keeps it; were
# one missed, its link would fail on the class's missing functions.
function(kestal_skip_empty_mocs target)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
            return()
        endif()
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        get_filename_component(stem "${source}" NAME_WLE)
        get_filename_component(dir "${source}" DIRECTORY)
        foreach(header "${source}" "${dir}/${stem}.h" "${dir}/${stem}_p.h" "${dir}/${stem}.hpp")
            if(header MATCHES "\\.(h|hpp)$" AND EXISTS "${header}")
                file(STRINGS "${header}" qt_classes REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
                if(qt_classes)
                    return()
                endif()
            endif()
        endforeach()
    endforeach()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()
