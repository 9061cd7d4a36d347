# The stream worker's tests: pure conversions, synthesis, and the worker against the
# simulated card on its manual clock.
add_executable(stream_worker_test StreamWorkerTest.cpp)
target_link_libraries(stream_worker_test PRIVATE wavefeed_stream GTest::gtest card_gtest_main
                      vorlix_warnings)
gtest_discover_tests(stream_worker_test NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
