# Configures a release build (development tools off) beside the test tree and checks, from what
# the generator would build, that it compiles none of the UI robot's sources and that the program
# links no test library. The development build's own compile commands serve as the control: they
# must name the robot's sources, or the check would pass for the wrong reason.
# Arguments: SOURCE_DIR, CHECK_DIR (scratch build directory), DEV_BINARY_DIR.
cmake_minimum_required(VERSION 3.25)

# What a build compiles: its compile commands and the batches that the unity build makes of the
# sources (a batch includes its sources by path).
function(compiled_sources dir out)
  file(READ "${dir}/compile_commands.json" text)
  file(GLOB_RECURSE batches "${dir}/src/CMakeFiles/*/Unity/*.cxx")
  foreach(batch IN LISTS batches)
    file(READ "${batch}" batch_text)
    string(APPEND text "${batch_text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

compiled_sources("${DEV_BINARY_DIR}" dev)
if(NOT dev MATCHES "automation/robot/widgets/UiRobotInput.cpp")
  message(FATAL_ERROR "the development build does not compile the robot's input")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${CHECK_DIR}" -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DOSTREVAN_DEV_TOOLS=OFF -DOSTREVAN_BUILD_TESTS=OFF
    -DOSTREVAN_BUILD_BENCH=OFF -DOSTREVAN_SHARED_LAYERS=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the release configuration failed: ${errors}")
endif()

compiled_sources("${CHECK_DIR}" release)
if(NOT release MATCHES "automation/widgets/InAppRobotOverlay.cpp")
  message(FATAL_ERROR "the release build's compile commands do not list the overlays")
endif()
if(release MATCHES "automation/robot/")
  message(FATAL_ERROR "the release build compiles UI robot sources")
endif()
if(release MATCHES "OSTREVAN_DEV_TOOLS")
  message(FATAL_ERROR "the release build compiles with OSTREVAN_DEV_TOOLS defined")
endif()

# The program's link line: the line after "build src/ostrevan:" that lists its libraries.
file(STRINGS "${CHECK_DIR}/build.ninja" lines)
set(in_program FALSE)
set(program_libraries "")
foreach(line IN LISTS lines)
  if(line MATCHES "^build src/ostrevan: ")
    set(in_program TRUE)
  elseif(in_program AND line MATCHES "^  LINK_LIBRARIES = (.*)")
    set(program_libraries "${CMAKE_MATCH_1}")
    break()
  elseif(in_program AND line MATCHES "^build ")
    break()
  endif()
endforeach()
if(program_libraries STREQUAL "")
  message(FATAL_ERROR "no link line of the program in ${CHECK_DIR}/build.ninja")
endif()
if(program_libraries MATCHES "Qt6Test|libQt6Test|Qt6::Test")
  message(FATAL_ERROR "the release program links the test library: ${program_libraries}")
endif()
message(STATUS "release build: no UI robot sources, no test library")
