# The stream worker's benchmarks: synthesis into the simulated card against the same
# synthesis into plain memory, and the real-time streaming soak.
add_executable(bench_stream BenchStream.cpp)
target_link_libraries(bench_stream PRIVATE wavefeed_stream benchmark::benchmark vorlix_warnings)

add_executable(stream_soak StreamSoak.cpp)
target_link_libraries(stream_soak PRIVATE wavefeed_stream vorlix_warnings)
