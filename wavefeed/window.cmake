# The window, as a library that the program, the window tests and the benchmark link.
add_library(wavefeed_ui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/MainUnit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/MainUnit.h
)
target_include_directories(wavefeed_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wavefeed_ui PUBLIC wavefeed_stream board_devicelist Qt6::Widgets
                      PRIVATE vorlix_warnings)

add_executable(wavefeed ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(wavefeed PRIVATE wavefeed_ui board_commandline vorlix_warnings)
