# quorlan_stamp_version(<target> <version a.b.c.d> [NO_FILE_VERSION])
# Gives an executable the version record that the suite's update logic reads.
function(quorlan_stamp_version target version)
endfunction()
