# Configures SOURCE in WORK with the slip CASE and checks that the layer guard refuses it. The slip
# comes in as a project include that defers its link lines to the end of the top folder, where
# they run after every folder's own and just before the guard.
set(_cases
  late_qt "target_link_libraries(velmora_feed PRIVATE Qt6::Core)"
  "velmora_feed must not link Qt, but links Qt6::Core"
  qt_through_interface "add_library(planning_gui INTERFACE)
target_link_libraries(planning_gui INTERFACE Qt6::Gui)
target_link_libraries(velmora_planning PUBLIC planning_gui)"
  "velmora_planning must not link Qt, but links Qt6::Gui [(]velmora_planning -> planning_gui ->"
  qt_in_expression "target_link_libraries(velmora_sql PRIVATE $<$<CONFIG:Debug>:Qt6::Widgets>)"
  "velmora_sql must not link Qt, but links Qt6::Widgets"
  odbc_in_runtime "target_link_libraries(velmora_runtime PUBLIC ODBC::ODBC)"
  "velmora_runtime must not link ODBC, but links ODBC::ODBC")
list(FIND _cases "${CASE}" _at)
if(_at LESS 0)
  message(FATAL_ERROR "no slip named ${CASE}")
endif()
math(EXPR _slip_at "${_at} + 1")
math(EXPR _expect_at "${_at} + 2")
list(GET _cases ${_slip_at} _slip)
list(GET _cases ${_expect_at} _expect)

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/slip.cmake" "function(velmora_slip)\n${_slip}\nendfunction()\n"
  "cmake_language(DEFER CALL velmora_slip)\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_PROJECT_INCLUDE=${WORK}/slip.cmake -DVELMORA_BUILD_TESTS=OFF
    -DVELMORA_BUILD_BENCH=OFF
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
# CMake wraps its error texts; one space for each run of blanks makes them one line again.
string(REGEX REPLACE "[ \n]+" " " _said "${_err}")
if(_status EQUAL 0)
  message(FATAL_ERROR "the slip ${CASE} configured without a word:\n${_slip}")
endif()
if(NOT _said MATCHES "${_expect}")
  message(FATAL_ERROR "the configure failed, but not with \"${_expect}\":\n${_err}")
endif()
file(REMOVE_RECURSE "${WORK}")
