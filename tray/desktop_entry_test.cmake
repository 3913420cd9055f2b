# Test of the desktop entry writer: run with cmake -DWORK_DIR=<folder> -P desktop_entry_test.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/desktop_entry.cmake")

function(expect_exec program_dir expected)
  set(entry "${WORK_DIR}/QuorlanTray.desktop")
  quorlan_write_tray_desktop_entry("${program_dir}" "${entry}")
  file(STRINGS "${entry}" lines)
  list(FIND lines "Exec=${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "for ${program_dir}: expected Exec=${expected}, got:\n${lines}")
  endif()
  foreach(line IN ITEMS "[Desktop Entry]" "Type=Application" "Name=QuorlanTray"
                        "Icon=${program_dir}/QuorlanTray.png")
    list(FIND lines "${line}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "line ${line} missing:\n${lines}")
    endif()
  endforeach()
endfunction()

expect_exec("/opt/quorlan/modules/QuorlanTray"
            "\"/opt/quorlan/modules/QuorlanTray/QuorlanTray.exe\"")
expect_exec("/opt/a b" "\"/opt/a b/QuorlanTray.exe\"")
# Quoting escapes $ " ` \ with a backslash, % is doubled, then the entry's own escaping
# writes every backslash twice.
expect_exec("/opt/a$b\"c`d\\e%f" "\"/opt/a\\\\$b\\\\\"c\\\\`d\\\\\\\\e%%f/QuorlanTray.exe\"")
