# quorlan_add_program(<target> <source>...
#                     [EXE_NAME <name>] [GUI]
#                     [VERSION <a.b.c.d>] [PRODUCT_NAME <name>] [NO_VERSION])
# An executable of the suite, with what every one of them needs on both systems.
#
# EXE_NAME: the file is <name>.exe on Linux as well. The update server, the package layout
# (M/M.exe), module discovery (*.exe below modules) and the image-name checks rely on these
# names, and one package serves both builds. Without it the file keeps the system's own name.
# GUI: a Windows program without a console window of its own (a service, the tray).
# On Windows the entry point is wmain: the arguments arrive as UTF-16, so any text survives.
# The version record that the update logic reads is stamped on (see QuorlanVersion.cmake):
# VERSION, default the project's; PRODUCT_NAME, default EXE_NAME, else the target's name.
# NO_VERSION leaves a helper program without one.
function(quorlan_add_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;NO_VERSION" "EXE_NAME;VERSION;PRODUCT_NAME" "")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorlan_add_program: ${target} has no sources")
  endif()
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  if(arg_EXE_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_EXE_NAME} SUFFIX .exe)
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
    if(arg_GUI)
      set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
    endif()
  endif()

  if(arg_NO_VERSION)
    if(arg_VERSION OR arg_PRODUCT_NAME)
      message(FATAL_ERROR "quorlan_add_program: ${target} has NO_VERSION and a version")
    endif()
    return()
  endif()
  set(version ${PROJECT_VERSION})
  if(arg_VERSION)
    set(version ${arg_VERSION})
  endif()
  set(product_name ${target})
  if(arg_PRODUCT_NAME)
    set(product_name ${arg_PRODUCT_NAME})
  elseif(arg_EXE_NAME)
    set(product_name ${arg_EXE_NAME})
  endif()
  quorlan_stamp_version(${target} ${version} PRODUCT_NAME ${product_name})
endfunction()
