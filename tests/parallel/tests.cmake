# Pool scenarios that need a process of their own (unloading the module,
# exiting with the pool running, a restricted CPU set, a capped address
# space): a stand-in module that carries its own pool and a small program
# that drives it. Their sources live in probe/ and stay out of the test
# program itself.
get_target_property(parallel_test_sources ${test_target} SOURCES)
list(FILTER parallel_test_sources EXCLUDE REGEX "/probe/")
set_property(TARGET ${test_target} PROPERTY SOURCES ${parallel_test_sources})

add_library(kelix_pool_probe_module MODULE ${CMAKE_CURRENT_LIST_DIR}/probe/pool_probe_module.cpp)
target_link_libraries(kelix_pool_probe_module PRIVATE kelix_core)
target_compile_options(kelix_pool_probe_module PRIVATE -fvisibility=hidden)

add_executable(kelix_pool_probe ${CMAKE_CURRENT_LIST_DIR}/probe/pool_probe_main.cpp)
target_link_libraries(kelix_pool_probe PRIVATE kelix_core ${CMAKE_DL_LIBS})

add_dependencies(${test_target} kelix_pool_probe kelix_pool_probe_module)
target_compile_definitions(${test_target} PRIVATE
  KELIX_POOL_PROBE="$<TARGET_FILE:kelix_pool_probe>"
  KELIX_POOL_PROBE_MODULE="$<TARGET_FILE:kelix_pool_probe_module>")
