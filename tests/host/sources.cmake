# The sources of host_tests.
set(ORVANE_SUITE_SOURCES
  hostlink_test.cpp
  include_paths_test.cpp
  kernel_test.cpp
  requests_test.cpp
)
