# SPDX-License-Identifier: GPL-3.0-or-later
# Project functions that stamp every subsystem folder and every test alike.

set(QIVO_COMPILE_OPTIONS -Wall -Wextra)
# A unity build includes each source into a batch file, so GCC takes every
# type in a source's anonymous namespace for one declared in a header and
# warns where a test case derives from its fixture there.
if(CMAKE_UNITY_BUILD)
  list(APPEND QIVO_COMPILE_OPTIONS -Wno-subobject-linkage)
endif()
if(QIVO_WERROR)
  list(APPEND QIVO_COMPILE_OPTIONS -Werror)
endif()
set(QIVO_COMPILE_DEFINITIONS QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)

# The headers of qivo_sourceheaders (CMakeLists.txt): QtCore's and the
# standard library's that most source files include. Only QtCore: a
# subsystem that links no QtGui must not find its classes declared.
set(QIVO_SOURCE_HEADERS
  <QAbstractListModel> <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QFuture> <QHash> <QList>
  <QObject> <QPointer> <QPromise> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantMap>
  <algorithm> <functional> <memory> <mutex> <optional> <vector>)

# A test's own code is built unoptimised where the rest is optimised: a test
# file is mostly GoogleTest's macros, fixtures and the headers every test
# parses, which the optimiser compiled again and again for nothing a test
# checks. The test files compiled in three quarters of the time at -O0 as at
# -O1, and the suite ran 2 % longer (docs/performance.md). The code under
# test keeps its own flags.
function(qivo_apply_test_conventions target)
  target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo>>:-O0>)
endfunction()

# Each source includes its own header's moc code (`#include "moc_X.cpp"` at
# its end), so that the moc code is compiled in the source's unity batch,
# with the headers it already parsed, rather than in the target's
# mocs_compilation.cpp, which parsed them all again (8 s for the
# application's). That file is then empty, or holds the moc code of a few
# header-only value types: loading a precompiled header took longer than
# either.
function(qivo_moc_file_without_pch target)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(qivo_apply_conventions target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${QIVO_COMPILE_OPTIONS}>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra $<$<BOOL:${QIVO_WERROR}>:-Werror>>)
  target_compile_definitions(${target} PRIVATE ${QIVO_COMPILE_DEFINITIONS})
endfunction()

# qivo_add_subsystem(<target>
#   [URI <qml uri>]                 QML module of the folder, e.g. Qivo.DesignSystem
#   [SOURCES ...] [QML_FILES ...] [RESOURCES ...]
#   [LIBS ...]                      what the folder links (PUBLIC)
#   [QML_DEPENDS <targets>...])     subsystems whose QML modules this one imports
#
# Every folder is one static library; sources include each other from the
# Sources root ("Device/DeviceInfo.h"). A folder with a URI also gets a static
# QML plugin; executables import the plugins of the modules they load with
# qivo_import_qml_plugins().
function(qivo_add_subsystem target)
  cmake_parse_arguments(ARG "" "URI" "SOURCES;QML_FILES;RESOURCES;LIBS;QML_DEPENDS" ${ARGN})
  qt_add_library(${target} STATIC)
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${target} PUBLIC Qt6::Core ${ARG_LIBS})
  qivo_apply_conventions(${target})
  # The C files (the thin layers over the phone libraries) have no
  # precompiled header: they include no Qt. A unity batch of them would ask
  # for the target's C precompiled header, which does not exist, so each is
  # compiled alone.
  set(c_sources ${ARG_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(c_sources)
    set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM qivo_sourceheaders)
  qivo_moc_file_without_pch(${target})

  set(closure "")
  if(ARG_URI)
    set(deps "")
    foreach(dep IN LISTS ARG_QML_DEPENDS)
      get_target_property(dep_uri ${dep} QIVO_QML_URI)
      list(APPEND deps ${dep_uri})
      get_target_property(dep_closure ${dep} QIVO_QML_CLOSURE)
      list(APPEND closure ${dep_closure})
    endforeach()
    string(REPLACE "." "/" uri_path ${ARG_URI})
    qt_add_qml_module(${target}
      URI ${ARG_URI}
      OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
      VERSION 1.0
      RESOURCE_PREFIX /qt/qml
      PLUGIN_TARGET ${target}plugin
      CLASS_NAME ${target}Plugin
      QML_FILES ${ARG_QML_FILES}
      RESOURCES ${ARG_RESOURCES}
      IMPORTS ${deps}
      # The modules' C++ types have QtQuick value types (color, font) as
      # properties: qmllint resolves them only through this dependency.
      DEPENDENCIES QtQuick
    )
    target_link_libraries(${target} PUBLIC Qt6::Qml Qt6::Quick)
    qivo_apply_conventions(${target}plugin)
    set_target_properties(${target} PROPERTIES QIVO_QML_URI ${ARG_URI})
    list(APPEND closure ${target})
    list(REMOVE_DUPLICATES closure)
  endif()
  set_target_properties(${target} PROPERTIES QIVO_QML_CLOSURE "${closure}")

  # For qivo_check_folder_order: the root folder this target belongs to and
  # what it links.
  if(DEFINED QIVO_CURRENT_FOLDER_INDEX)
    set_property(GLOBAL APPEND PROPERTY QIVO_SUBSYSTEMS ${target})
    set_target_properties(${target} PROPERTIES QIVO_FOLDER_INDEX ${QIVO_CURRENT_FOLDER_INDEX}
      QIVO_FOLDER ${QIVO_CURRENT_FOLDER} QIVO_LINKS "${ARG_LIBS};${ARG_QML_DEPENDS}")
  endif()
endfunction()

# Refuses a subsystem that links one of a later folder of QIVO_SOURCE_FOLDERS
# (the root's stated order: a folder uses only the folders above it). Run once
# every folder has been added.
function(qivo_check_folder_order)
  get_property(subsystems GLOBAL PROPERTY QIVO_SUBSYSTEMS)
  foreach(target IN LISTS subsystems)
    get_target_property(own ${target} QIVO_FOLDER_INDEX)
    get_target_property(own_folder ${target} QIVO_FOLDER)
    get_target_property(links ${target} QIVO_LINKS)
    foreach(lib IN LISTS links)
      if(NOT lib MATCHES "^qivo_" OR NOT TARGET "${lib}")
        continue()
      endif()
      get_target_property(theirs ${lib} QIVO_FOLDER_INDEX)
      if(theirs AND theirs GREATER own)
        get_target_property(their_folder ${lib} QIVO_FOLDER)
        message(FATAL_ERROR "${target} (${own_folder}) links ${lib} of ${their_folder}, a later folder of "
          "QIVO_SOURCE_FOLDERS: a folder may use only the folders above it")
      endif()
    endforeach()
  endforeach()
endfunction()

# Links the QML plugins of the given subsystems (and of the modules they
# import) into an executable and registers them, so the engine finds the
# modules under qrc:/qt/qml without loading anything from disk.
function(qivo_import_qml_plugins executable)
  set(plugins "")
  foreach(sub IN LISTS ARGN)
    get_target_property(sub_closure ${sub} QIVO_QML_CLOSURE)
    list(APPEND plugins ${sub_closure})
  endforeach()
  list(REMOVE_DUPLICATES plugins)
  set(body "// Generated: registers the static QML plugins linked into this executable.\n#include <QtPlugin>\n")
  foreach(plugin IN LISTS plugins)
    string(APPEND body "Q_IMPORT_PLUGIN(${plugin}Plugin)\n")
    target_link_libraries(${executable} PRIVATE ${plugin}plugin)
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${executable}_qml_plugins.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT "${body}")
  target_sources(${executable} PRIVATE ${file})
  # Nothing here needs a test's precompiled header, which takes a second to load.
  set_source_files_properties(${file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# qivo_add_test(<name> SOURCES ... [LIBS ...] [QML <subsystems>...] [ENV ...]
#                [TWO_CORES <Suite.Case>...])
# One GoogleTest executable, always headless, known to CTest twice: whole
# (<name>.whole, label `whole`), every case in one process as the binary
# runs when started by hand, so a case that leaves the process changed (a
# default locale, a variable, a cache) fails the cases after it; and case by
# case (label `case`), one process each. `./qivo.sh test` runs the whole
# entries (`ctest -LE case`): the cases alone cost as much again, nearly all
# of it each case's own work repeated. `ctest -L case` or `-R <case>` runs
# them one by one, as a case is debugged. ENV is
# compiled into the binary as well (Tests/Support/DeclaredEnvironment.h):
# the whole run gets no ENV from CTest, which checks that the binary started
# by hand needs nothing from the shell. QML names the subsystems whose views
# the test loads. The test
# entry point is told the timeout, so a hung case prints its threads' stacks
# before CTest kills it (Tests/Support/HangWatchdog.h). TWO_CORES names the
# cases that keep more than one core busy for many seconds (a whole
# duplicate scan, four signatures and four measurements at once on the
# scanner's pool): CTest counts a case as one core unless told, and
# `ctest -j2` on two cores ran two of these beside each other at four times
# what the cores hold.
math(EXPR QIVO_TEST_TIMEOUT_SECONDS "120 * ${QIVO_TEST_SLOWNESS}")
math(EXPR QIVO_WHOLE_TEST_TIMEOUT_SECONDS "900 * ${QIVO_TEST_SLOWNESS}")
function(qivo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;QML;ENV;TWO_CORES" ${ARGN})
  qt_add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qivo_testsupport GTest::gtest GTest::gmock ${ARG_LIBS})
  qivo_apply_conventions(${name})
  qivo_apply_test_conventions(${name})
  # The precompiled GoogleTest and Qt headers (Tests/Support/CMakeLists.txt).
  target_precompile_headers(${name} REUSE_FROM qivo_testheaders)
  qivo_moc_file_without_pch(${name})
  if(ARG_QML)
    qivo_import_qml_plugins(${name} ${ARG_QML})
  endif()
  set(declared "")
  foreach(entry IN LISTS ARG_ENV)
    string(REPLACE "\\" "\\\\" entry "${entry}")
    string(REPLACE "\"" "\\\"" entry "${entry}")
    string(APPEND declared "\"${entry}\", ")
  endforeach()
  set(environment ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
  file(CONFIGURE OUTPUT ${environment} CONTENT "// Generated: the environment the cases of ${name} are written for.
#include \"DeclaredEnvironment.h\"
static const QivoTest::DeclaredEnvironment declaredEnvironment { ${declared}};
")
  target_sources(${name} PRIVATE ${environment})
  # Loading the precompiled header costs a second: more than this file.
  set_source_files_properties(${environment} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # The environment reaches each test through /usr/bin/env as the test
  # executor: a list in the ENVIRONMENT property would not survive the test
  # discovery, which reads every variable after the first as a property name.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;QT_QPA_PLATFORM=offscreen;QIVO_FIXTURES=${PROJECT_SOURCE_DIR}/Tests/Fixtures;QIVO_TEST_TIMEOUT_SECONDS=${QIVO_TEST_TIMEOUT_SECONDS};${ARG_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${QIVO_TEST_TIMEOUT_SECONDS} LABELS case)
  # The watchdog still watches case by case; the whole run's own timeout
  # holds all of them. The run names each case in its output, so that
  # scripts/skip-reasons can tell which case skipped.
  add_test(NAME ${name}.whole COMMAND /usr/bin/env QT_QPA_PLATFORM=offscreen
    QIVO_FIXTURES=${PROJECT_SOURCE_DIR}/Tests/Fixtures QIVO_TEST_TIMEOUT_SECONDS=${QIVO_TEST_TIMEOUT_SECONDS}
    $<TARGET_FILE:${name}>)
  set_tests_properties(${name}.whole PROPERTIES TIMEOUT ${QIVO_WHOLE_TEST_TIMEOUT_SECONDS} LABELS whole)
  if(ARG_TWO_CORES)
    set_tests_properties(${name}.whole PROPERTIES PROCESSORS 2)
    # Read by CTest after the discovered cases (appended after the
    # discovery's own include file), so their names exist by then.
    set(costs ${CMAKE_CURRENT_BINARY_DIR}/${name}_costs.cmake)
    file(CONFIGURE OUTPUT ${costs} CONTENT "set_tests_properties(${ARG_TWO_CORES} PROPERTIES PROCESSORS 2)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${costs})
  endif()
endfunction()

# qivo_add_bench(<name> SOURCES ... [LIBS ...])
# A Google Benchmark program. Not run by CTest: `make bench` runs them all
# and prints their ratios. Built by `./qivo.sh build` with everything (so
# none rots), as the target qivo_benches: no test needs one, so CI builds
# them beside the suite (.ci/run). Each links qivo_benchprocess
# (Tests/Support/BenchProcess.cpp), which keeps OpenSSL up through its exit.
function(qivo_bench_target name)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  add_dependencies(qivo_benches ${name})
endfunction()

function(qivo_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  qt_add_executable(${name} ${ARG_SOURCES})
  qivo_bench_target(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark qivo_benchprocess ${ARG_LIBS})
  # The root for the build slowness the virtual phone shares (Tests/Support/Slowness.h).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  qivo_apply_conventions(${name})
  # Optimised as the code it measures, so the sources' precompiled headers fit.
  target_precompile_headers(${name} REUSE_FROM qivo_sourceheaders)
  qivo_moc_file_without_pch(${name})
endfunction()

# What a target links: its own links and those it passes on (a header-only
# target has only the latter).
function(qivo_target_links target out)
  set(links "")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      list(APPEND links ${own})
    endif()
  endif()
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  if(passed)
    list(APPEND links ${passed})
  endif()
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# qivo_write_include_layers(<file>)
# Writes what scripts/check-includes reads: one line per target of the tree
# (run once every target has been added), fields separated by "|": the target, its
# layer (the position of its folder in QIVO_SOURCE_FOLDERS; the virtual
# phone after them; the tests last), the targets of the tree it links,
# directly or through others, and its own C and C++ files, relative to the
# tree. A folder's links are checked at configure time (qivo_check_folder_order);
# its includes change with every edit, so they are checked from this list.
function(qivo_write_include_layers file)
  list(LENGTH QIVO_SOURCE_FOLDERS folder_count)
  math(EXPR phone_layer "${folder_count} + 1")
  math(EXPR test_layer "${folder_count} + 2")
  set(pending ${PROJECT_SOURCE_DIR})
  set(targets "")
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS dir_targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endwhile()

  # The layer from which on nothing is checked: the tests may include anything.
  set(lines "#tests|${test_layer}||\n")
  foreach(target IN LISTS targets)
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
    set(layer "")
    if(folder MATCHES "^Sources/(.+)$")
      # The longest folder of the list that holds it (Platform/Files is Platform's).
      set(sub ${CMAKE_MATCH_1})
      set(best_length 0)
      set(index 0)
      foreach(candidate IN LISTS QIVO_SOURCE_FOLDERS)
        math(EXPR index "${index} + 1")
        string(LENGTH "${candidate}" length)
        if((sub STREQUAL candidate OR sub MATCHES "^${candidate}/") AND length GREATER best_length)
          set(layer ${index})
          set(best_length ${length})
        endif()
      endforeach()
    elseif(folder MATCHES "^VirtualPhone(/|$)")
      set(layer ${phone_layer})
    elseif(folder MATCHES "^Tests(/|$)")
      set(layer ${test_layer})
    endif()
    if(layer STREQUAL "")
      continue()
    endif()

    get_target_property(sources ${target} SOURCES)
    set(own "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp|h|hpp)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${source}")
        set(source ${source_dir}/${source})
      endif()
      cmake_path(NORMAL_PATH source)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      if(NOT relative MATCHES "^\\.\\./" AND EXISTS ${source} AND NOT source MATCHES "^${PROJECT_BINARY_DIR}/")
        list(APPEND own ${relative})
      endif()
    endforeach()

    # The targets of the tree it links, through every link of theirs.
    set(closure "")
    qivo_target_links(${target} walk)
    while(walk)
      list(POP_FRONT walk lib)
      if(lib IN_LIST closure OR NOT lib IN_LIST targets)
        continue()
      endif()
      list(APPEND closure ${lib})
      qivo_target_links(${lib} more)
      list(APPEND walk ${more})
    endwhile()
    string(REPLACE ";" " " closure "${closure}")
    string(REPLACE ";" " " own "${own}")
    string(APPEND lines "${target}|${layer}|${closure}|${own}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}" @ONLY)
endfunction()
