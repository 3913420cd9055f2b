# The CTest fixture "samba_dc" (tests/samba): a Samba AD domain controller on 127.0.0.1 (ports
# 389 and 636), provisioned and loaded once per test run by samba_dc.py and ended by its process
# id. Tests that need it:
#   include(${PROJECT_SOURCE_DIR}/tests/samba/samba.cmake)
#   gtest_discover_tests(<target> PROPERTIES FIXTURES_REQUIRED samba_dc
#                        RESOURCE_LOCK <a lock they all hold>
#                        ENVIRONMENT QUORLAN_SAMBA_STATE=${QUORLAN_SAMBA_STATE})
# (one test restarts the DC, so they must not run side by side). QUORLAN_SAMBA_SCRIPT is the
# script, for tests that run it themselves.
set(QUORLAN_SAMBA_STATE ${PROJECT_BINARY_DIR}/samba-dc)
set(QUORLAN_SAMBA_SCRIPT ${PROJECT_SOURCE_DIR}/tests/samba/samba_dc.py)
