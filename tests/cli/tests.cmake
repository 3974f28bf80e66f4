target_link_libraries(${test_target} PRIVATE kelix_cli)
