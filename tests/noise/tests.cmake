# The ridged generator is held against libnoise's RidgedMulti module, which
# defines the noise; only the tests link it.
find_path(LIBNOISE_INCLUDE_DIR libnoise/noise.h REQUIRED)
find_library(LIBNOISE_LIBRARY noise REQUIRED)
target_include_directories(${test_target} SYSTEM PRIVATE ${LIBNOISE_INCLUDE_DIR})
target_link_libraries(${test_target} PRIVATE ${LIBNOISE_LIBRARY})
