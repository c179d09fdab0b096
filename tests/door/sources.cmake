# The sources of door_tests.
set(ORVANE_SUITE_SOURCES
  exchange_test.cpp
  handshake_test.cpp
  main_flow_test.cpp
  partner_test.cpp
  process_test.cpp
  said_test.cpp
)
