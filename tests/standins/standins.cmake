# The CTest fixture of the stand-in servers. Tests that talk to a StandinServer require it:
#   include(${PROJECT_SOURCE_DIR}/tests/standins/standins.cmake)
#   gtest_discover_tests(<target> PROPERTIES FIXTURES_REQUIRED ${QUORLAN_STANDINS_FIXTURE})
# On Windows (tests under Wine) its setup starts the stand-in host and its cleanup ends the
# host and every server; on Linux the fixture has no setup and requiring it changes nothing.
set(QUORLAN_STANDINS_FIXTURE standin_host)
