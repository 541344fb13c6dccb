# Test of the layering check itself: builds a small scratch tree (four
# libraries, cli, bench, fuzz, resources, tests and their support), runs
# CheckLayering.cmake on it and expects the outcome of CASE: "clean" passes;
# every other case adds one file, and the check must fail naming that file and
# no other (or pass, for the cases marked so: includes the rules allow).
#   cmake -DCASE=<case> -DWORK=<scratch folder> -DCHECK=<CheckLayering.cmake> -P CheckLayeringTest.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT CASE OR NOT WORK OR NOT CHECK)
  message(FATAL_ERROR "CheckLayeringTest: CASE, WORK and CHECK are required")
endif()

# case name, the file it adds, its include line[, "passes"].
set(cases
  "angle_bracket|src/platform/Bad.h|#include <machine/RunControl.h>"
  "climbing_path|src/machine/Bad.cpp|#include \"../ui/Panel.h\""
  "climbing_path_to_allowed|src/ui/Bad.cpp|#include \"../machine/RunControl.h\""
  "library_subfolder|src/platform/detail/Bad.h|#include \"machine/RunControl.h\""
  "core_includes_qt|src/machine/Bad.h|#include <QObject>"
  "cli_uses_ui|cli/Bad.cpp|#include \"ui/Panel.h\""
  "bench_uses_app|bench/Bad.cpp|#include \"app/Window.h\""
  "fuzz_uses_ui|fuzz/Bad.cpp|#include <ui/Panel.h>"
  "test_uses_above_its_library|tests/platform/Bad.cpp|#include \"machine/RunControl.h\""
  "test_uses_other_test_folder|tests/machine/Bad.cpp|#include \"PlatformHelper.h\""
  "test_of_core_includes_qt|tests/machine/sub/Bad.cpp|#include <QWidget>"
  "support_uses_ui|tests/support/Bad.h|#include \"ui/Panel.h\""
  "folder_without_rule|src/extra/Bad.cpp|#include \"platform/Clock.h\""
  "test_uses_support_beyond_it|tests/platform/Bad.cpp|#include \"support/Chain.h\""
  "core_test_uses_qt_support|tests/machine/Bad.cpp|#include \"support/QtApp.h\""
  "resources_uses_ui|resources/tool/Bad.cpp|#include \"ui/Panel.h\""
  "file_directly_in_src|src/Stray.h|#include <vector>"
  "test_extra_undeclared|tests/platform/Bad.cpp|#include \"ui/Panel.h\""
  "test_extra_declared|tests/machine/Extra.cpp|#include \"ui/Panel.h\"|passes")

set(root ${WORK}/${CASE})
file(REMOVE_RECURSE ${root})
# A tree the check passes: each folder includes what it may.
foreach(entry
    "src/platform/Clock.h|#include <vector>"
    "src/machine/RunControl.h|#include \"platform/Clock.h\""
    "src/machine/RunControl.cpp|#include \"RunControl.h\""
    "src/ui/Panel.h|#include <QWidget>\n#include \"machine/RunControl.h\""
    "src/app/Window.h|#include \"ui/Panel.h\""
    "cli/Cli.h|#include \"machine/RunControl.h\""
    "cli/main.cpp|#include \"Cli.h\""
    "bench/B.cpp|#include <benchmark/benchmark.h>\n#include \"Cli.h\"\n#include \"support/Helper.h\""
    "fuzz/F.cpp|#include \"platform/Clock.h\""
    "tests/support/Lower.h|#include \"platform/Clock.h\""
    "tests/support/Helper.h|#include \"machine/RunControl.h\"\n#include \"Lower.h\""
    "tests/support/Chain.h|#include \"support/Helper.h\""
    "tests/support/QtApp.h|#include <QApplication>"
    "tests/platform/PlatformHelper.h|#include \"platform/Clock.h\""
    "tests/platform/ClockTest.cpp|#include \"PlatformHelper.h\"\n#include \"support/Lower.h\""
    "tests/machine/RunTest.cpp|#include <gtest/gtest.h>\n#include \"machine/RunControl.h\"\n#include \"support/Chain.h\""
    "tests/ui/PanelTest.cpp|#include <QTest>\n#include \"ui/Panel.h\"\n#include \"support/QtApp.h\""
    "tests/app/WindowTest.cpp|#include \"app/Window.h\"\n#include \"support/Helper.h\""
    "tests/cli/CliTest.cpp|#include \"Cli.h\""
    "tests/fixtures/data.txt|#include \"nothing/checked.h\""
    "resources/List.h|#include <string>"
    "resources/tool/Beside.h|#include <string>"
    "resources/tool/make.cpp|#include \"machine/RunControl.h\"\n#include \"Beside.h\"")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 text)
  string(REPLACE "\\n" "\n" text "${text}")
  file(WRITE ${root}/${path} "${text}\n")
endforeach()

set(bad "")
if(NOT CASE STREQUAL "clean")
  foreach(c ${cases})
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    if(name STREQUAL CASE)
      list(GET parts 1 bad)
      list(GET parts 2 text)
      file(WRITE ${root}/${bad} "${text}\n")
      list(LENGTH parts n)
      if(n GREATER 3)
        set(bad "")
        set(known_case TRUE)
      endif()
    endif()
  endforeach()
  if(NOT bad AND NOT known_case)
    message(FATAL_ERROR "CheckLayeringTest: unknown case ${CASE}")
  endif()
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DROOT=${root} "-DLIBRARIES=platform;machine;ui;app"
          "-DLAYERS=platform:CORE:|machine:CORE:platform|ui:QT:machine|app:QT:ui"
          "-DTEST_EXTRAS=machine:ui" -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(NOT bad)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The check refused a tree that keeps the layering:\n${out}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "The check passed ${bad} (${CASE}):\n${out}")
  endif()
  string(FIND "${out}" "${root}/${bad}:" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The check failed without naming ${bad}:\n${out}")
  endif()
  # Only the offending file is named.
  string(REGEX MATCHALL "${root}/[^:\n]+:" named "${out}")
  list(REMOVE_DUPLICATES named)
  list(LENGTH named n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "The check named other files than ${bad}:\n${out}")
  endif()
endif()
message(STATUS "${CASE}: as expected")
