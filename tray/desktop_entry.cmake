# Writes the tray program's desktop entry for the folder it was installed into. Used at
# install time; an admin copies the entry into the autostart folder (see README).

# Quotes a path for an Exec line: inside double quotes, '"', '`', '$' and '\' are escaped.
function(_quorlan_quote_exec_arg out path)
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  # The entry's own escaping comes on top of that: a backslash is written twice again.
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()

function(quorlan_write_tray_desktop_entry program_dir entry_file)
  _quorlan_quote_exec_arg(exec "${program_dir}/QuorlanTray.exe")
  file(WRITE "${entry_file}"
"[Desktop Entry]
Type=Application
Version=1.0
Name=QuorlanTray
Comment=Einstellungen für Quorlan Hollwick
Exec=${exec}
Icon=${program_dir}/QuorlanTray.png
Terminal=false
Categories=Settings;
")
endfunction()
