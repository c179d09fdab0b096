# The sources of platform_tests.
set(ORVANE_SUITE_SOURCES
  channel_fastpath_test.cpp
  realmem_test.cpp
  welcome_wait_test.cpp
)
