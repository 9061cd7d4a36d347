# wavefeed's window with real widgets on the offscreen platform, the real worker and the
# simulated card on its manual clock.
add_executable(wavefeed_window_test ${CMAKE_CURRENT_LIST_DIR}/MainUnitTest.cpp)
target_link_libraries(wavefeed_window_test PRIVATE wavefeed_ui vorlix qt_gtest_main
                      vorlix_warnings)
gtest_discover_tests(wavefeed_window_test NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

# Names for assistive technology and keyboard use, on the same window.
add_executable(wavefeed_access_test ${CMAKE_CURRENT_LIST_DIR}/AccessibilityTest.cpp)
target_link_libraries(wavefeed_access_test PRIVATE wavefeed_ui vorlix qt_gtest_main access_events
                      vorlix_warnings)
gtest_discover_tests(wavefeed_access_test NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
