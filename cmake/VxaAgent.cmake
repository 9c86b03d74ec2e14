# vxa_agent(NAME SOURCES src... [LIBS lib...]): an agent program. It links the shared main()
# (vxaagent_main), the agent framework (vxaagent) and the hardware seam (vxahw); the agent's
# own sources define the framework's hooks (agent/agent.h). Nothing is installed.
function(vxa_agent name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE vxaagent_main vxaagent vxahw ${A_LIBS})
endfunction()
