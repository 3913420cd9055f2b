# quorlan_stamp_version(<target> <version a.b.c.d> [PRODUCT_NAME <name>] [INTERNAL_NAME <name>]
#                       [NO_FILE_VERSION])
# Gives an executable the version record that the suite's update logic reads.
#
# Windows: a VERSIONINFO resource compiled in (fixed file and product version, and a German
# Unicode string table "040704B0" with "FileVersion", "ProductName" and "InternalName").
#
# Linux: a section
# ".qversion" that is not loaded into memory, added after the link, so that a copy can be
# restamped with any version later without moving anything else in the file. The record is
# text, one "Name=Value" line each (see platform/file_version.h):
#   FixedFileVersion=a.b.c.d   always; the four 16-bit parts
#   FileVersion=a.b.c.d        unless NO_FILE_VERSION
#   ProductName=<name>         PRODUCT_NAME, default the target's name
#   InternalName=<name>        INTERNAL_NAME, default the product name
function(quorlan_stamp_version target version)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NO_FILE_VERSION" "PRODUCT_NAME;INTERNAL_NAME" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorlan_stamp_version: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "quorlan_stamp_version: \"${version}\" is not a version a.b.c.d")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "quorlan_stamp_version: part ${part} of \"${version}\" exceeds 65535")
    endif()
  endforeach()
  list(JOIN parts "." full_version)

  set(product_name "${target}")
  if(arg_PRODUCT_NAME)
    set(product_name "${arg_PRODUCT_NAME}")
  endif()
  set(internal_name "${product_name}")
  if(arg_INTERNAL_NAME)
    set(internal_name "${arg_INTERNAL_NAME}")
  endif()

  if(WIN32)
    list(JOIN parts "," comma_version)
    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    set(file_version_line "")
    if(NOT arg_NO_FILE_VERSION)
      set(file_version_line "      VALUE \"FileVersion\", \"${full_version}\"\n")
    endif()
    file(CONFIGURE OUTPUT "${rc_file}" CONTENT "\
#include <winver.h>
#include <winnt.h>
LANGUAGE LANG_GERMAN, SUBLANG_GERMAN
1 VERSIONINFO
FILEVERSION ${comma_version}
PRODUCTVERSION ${comma_version}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
FILESUBTYPE 0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040704B0\"
    BEGIN
${file_version_line}\
      VALUE \"ProductName\", \"${product_name}\"
      VALUE \"InternalName\", \"${internal_name}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x0407, 1200
  END
END
" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")
    return()
  endif()

  if(NOT CMAKE_OBJCOPY)
    find_program(CMAKE_OBJCOPY NAMES objcopy)
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "quorlan_stamp_version: objcopy (binutils) is needed to stamp ${target}")
  endif()

  set(record "FixedFileVersion=${full_version}\n")
  if(NOT arg_NO_FILE_VERSION)
    string(APPEND record "FileVersion=${full_version}\n")
  endif()
  string(APPEND record "ProductName=${product_name}\nInternalName=${internal_name}\n")

  # Written only when it changes; a changed record relinks the target so that it is stamped
  # again.
  set(record_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.qversion")
  file(CONFIGURE OUTPUT "${record_file}" CONTENT "${record}" @ONLY)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${record_file}")

  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --remove-section=.qversion
            "--add-section=.qversion=${record_file}"
            --set-section-flags=.qversion=noload,readonly "$<TARGET_FILE:${target}>"
    COMMENT "Stamping ${target} with version ${full_version}"
    VERBATIM)
endfunction()
