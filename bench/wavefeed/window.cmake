# The window while streaming: its thread's CPU and message rate, and Stop's latency.
add_executable(bench_wavefeed_window ${CMAKE_CURRENT_LIST_DIR}/WindowBench.cpp)
target_link_libraries(bench_wavefeed_window PRIVATE wavefeed_ui vorlix vorlix_warnings)
