# The sources of hostif_tests.
set(ORVANE_SUITE_SOURCES
  hostlink_test.cpp
  include_paths_test.cpp
  kernel_calls_test.cpp
  request_calls_test.cpp
)
