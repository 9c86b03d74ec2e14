# vxa_agent(NAME SOURCES src... LIBS lib... [TEST_VARIANT [TEST_DEFINITIONS def...]]): an agent
# program. It links the shared main() (vxaagent_main), the agent framework (vxaagent), the hardware
# seam (vxahw) and the agent's own library; its sources hold what differs per program: the hooks
# the framework calls (agent/agent.h) and the build-time start wait, AGENT_START_WAIT (seconds;
# each agent's own default stands when it is not set).
#
# With TEST_VARIANT (and VXA_TESTS) it also makes NAME_nowait, the same program built with
# AGENT_START_WAIT=0 and the TEST_DEFINITIONS, for the system tests: it keeps the program's name
# (its messages and its registration carry it) and lies in the nowait/ folder of the build
# directory. Nothing here is installed.
function(vxa_agent name)
  cmake_parse_arguments(A "TEST_VARIANT" "" "SOURCES;LIBS;TEST_DEFINITIONS" ${ARGN})
  set(targets ${name})
  if(A_TEST_VARIANT AND VXA_TESTS)
    list(APPEND targets ${name}_nowait)
  endif()
  foreach(target IN LISTS targets)
    add_executable(${target} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE vxaagent_main vxaagent vxahw ${A_LIBS})
  endforeach()
  if(A_TEST_VARIANT AND VXA_TESTS)
    target_compile_definitions(${name}_nowait PRIVATE AGENT_START_WAIT=0 ${A_TEST_DEFINITIONS})
    set_target_properties(${name}_nowait PROPERTIES OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/nowait)
  endif()
endfunction()
