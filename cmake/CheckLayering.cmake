# Fails when a source file includes a project header across a forbidden edge, or lies in (or
# names) a folder the layering does not know. The root CMakeLists.txt runs it while configuring,
# so a planted upward include stops the configuration; the LayeringCheck test runs it again for
# edits made after the last configuration:
#   cmake -DMQ_ROOT=<source root> -P cmake/CheckLayering.cmake
#
# Library folders (cmake/SourceFolders.cmake) are layered lowest first: a file may include headers
# of its own folder and of the folders listed before it, so platform/system never reaches
# platform/ui and DivuvovIze/Models never reaches DivuvovIze/Pipeline. app/ and tools/ come last;
# bench/ may include every layer; nothing but tests/ includes tests/. Includes are checked
# whether written with quotes or angle brackets; includes of other trees (the standard library,
# third-party headers) are not checked. An include is checked where the compiler finds it: a quoted
# name that starts with ./ or ../, or that names a file next to the including one, is taken from
# the including file's folder, and every "..", wherever it stands, is resolved; an include that
# climbs out of the source root is refused.
#
# Inside app/ the parts are ordered too, highest first: the composition roots in app/ itself ->
# presenters (the window controllers, which build the views) -> views -> controller (with the
# slices the views read, the presenter interfaces it drives and the HUD's mode) -> scenario ->
# services -> support. A file of app/ may include headers of its own part and of the parts below
# it; a folder of app/ not in the list fails the check until it is given its place.
#
# The CPU model runner (platform/ml/runner) is sealed: the product's other code reaches it only
# through the public headers of platform/ml (tools/, bench/ and tests/ may look inside). Within
# it, folders are layered too, lowest first: kernels -> formats -> ops -> layers -> models ->
# importer -> the runner's own top-level files; a file may include runner headers of its own
# folder and of the folders below it. A runner folder not in that list fails the check.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/SourceFolders.cmake)

set(mq_checked_trees platform DeduveCore DivuvovIze app tools bench)
set(mq_project_trees platform DeduveCore DivuvovIze app tools bench tests)
set(mq_app_parts root presenters views controller scenario services support)
set(mq_runner_prefix "platform/ml/runner/")
# "top" stands for the runner's own files, outside every subfolder.
set(mq_runner_levels kernels formats ops layers models importer top)
set(mq_runner_open_trees tools bench tests)

set(rank 0)
foreach(folder IN LISTS MQ_SOURCE_FOLDERS)
  set("mq_rank_${folder}" ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

# The listed library folder that holds `path` (relative to the root): the nearest listed
# ancestor, or "" when there is none.
function(mq_library_folder path out)
  get_filename_component(dir "${path}" DIRECTORY)
  while(NOT dir STREQUAL "")
    if(DEFINED "mq_rank_${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The part of app/ that `path` (relative to the root, under app/) belongs to: its first folder
# below app/, or "root" for a file in app/ itself.
function(mq_app_part path out)
  string(REGEX REPLACE "^app/" "" rest "${path}")
  if(rest MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} root PARENT_SCOPE)
  endif()
endfunction()

# The runner level `path` (relative to the root) lies in: one of mq_runner_levels, "unknown:<x>"
# for a runner folder not in that list, or "" outside the runner.
function(mq_runner_level path out)
  string(FIND "${path}" "${mq_runner_prefix}" at)
  if(NOT at EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${mq_runner_prefix}" prefix_length)
  string(SUBSTRING "${path}" ${prefix_length} -1 rest)
  if(NOT rest MATCHES "^([^/]+)/")
    set(${out} top PARENT_SCOPE)
  elseif(CMAKE_MATCH_1 IN_LIST mq_runner_levels AND NOT CMAKE_MATCH_1 STREQUAL "top")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "unknown:${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to why `path` (a file or header, relative to the root) lies in no known place, or
# to "" when its place is known.
function(mq_unknown_place path out)
  string(REGEX MATCH "^[^/]+" tree "${path}")
  set(${out} "" PARENT_SCOPE)
  if(tree STREQUAL "bench" OR tree STREQUAL "tests")
    return()
  endif()
  mq_library_folder("${path}" folder)
  if(folder STREQUAL "")
    get_filename_component(dir "${path}" DIRECTORY)
    set(${out} "${dir}/ is not a folder the layering knows" PARENT_SCOPE)
  elseif(folder STREQUAL "app")
    mq_app_part("${path}" part)
    if(NOT part IN_LIST mq_app_parts)
      set(${out} "app/${part}/ has no place among app's parts" PARENT_SCOPE)
    endif()
  else()
    mq_runner_level("${path}" level)
    if(level MATCHES "^unknown:(.*)")
      set(${out} "${mq_runner_prefix}${CMAKE_MATCH_1}/ has no place in the runner" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Sets `out` to why `relative` (a file of a checked tree) may not include `header` (a project
# header, both relative to the root), or to "" when it may.
function(mq_edge_violation relative header out)
  set(${out} "" PARENT_SCOPE)
  string(REGEX MATCH "^[^/]+" from_tree "${relative}")
  string(REGEX MATCH "^[^/]+" to_tree "${header}")
  if(to_tree STREQUAL "tests" OR (to_tree STREQUAL "bench" AND NOT from_tree STREQUAL "bench"))
    set(${out} "only ${to_tree}/ itself uses ${to_tree}/" PARENT_SCOPE)
    return()
  endif()
  mq_unknown_place("${header}" unknown)
  if(unknown)
    set(${out} "${unknown}" PARENT_SCOPE)
    return()
  endif()
  if(from_tree STREQUAL "bench" OR to_tree STREQUAL "bench")
    return()
  endif()
  mq_library_folder("${relative}" from)
  mq_library_folder("${header}" to)
  if(from STREQUAL "app" AND to STREQUAL "app")
    mq_app_part("${relative}" from_part)
    mq_app_part("${header}" to_part)
    list(FIND mq_app_parts "${from_part}" from_rank)
    list(FIND mq_app_parts "${to_part}" to_rank)
    if(to_rank LESS from_rank)
      set(${out} "app's ${from_part} may not use ${to_part}" PARENT_SCOPE)
    endif()
    return()
  endif()
  set(from_rank "${mq_rank_${from}}")
  set(to_rank "${mq_rank_${to}}")
  if(to_rank GREATER from_rank)
    set(${out} "${from} may not use ${to}" PARENT_SCOPE)
    return()
  endif()
  mq_runner_level("${header}" header_level)
  if(header_level STREQUAL "" OR from_tree IN_LIST mq_runner_open_trees)
    return()
  endif()
  mq_runner_level("${relative}" file_level)
  if(file_level STREQUAL "")
    set(${out} "only the runner uses its own headers" PARENT_SCOPE)
    return()
  endif()
  list(FIND mq_runner_levels "${file_level}" file_rank)
  list(FIND mq_runner_levels "${header_level}" header_rank)
  if(header_rank GREATER file_rank)
    set(${out} "in the runner, ${file_level} may not use ${header_level}" PARENT_SCOPE)
  endif()
endfunction()

# Sets `out` to the header (relative to the root, "." and ".." resolved) that `file` (relative to
# `root`) includes as `header`, written between quotes when `quoted` is true. A result starting
# with "../" lies outside the root.
function(mq_included_header root file header quoted out)
  get_filename_component(dir "${file}" DIRECTORY)
  set(resolved "${header}")
  if(quoted AND (header MATCHES "^\\.\\.?/" OR EXISTS "${root}/${dir}/${header}"))
    set(resolved "${dir}/${header}")
  endif()
  cmake_path(NORMAL_PATH resolved)
  set(${out} "${resolved}" PARENT_SCOPE)
endfunction()

# Checks every source and header of the checked trees under `root` (absolute, or relative to the
# current folder); stops with every violation listed, or reports that the layering holds.
function(mq_check_layering root)
  cmake_path(ABSOLUTE_PATH root NORMALIZE)
  string(REGEX REPLACE "(.)/$" "\\1" root "${root}")
  set(violations "")
  set(include_pattern "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
  foreach(tree IN LISTS mq_checked_trees)
    file(GLOB_RECURSE files LIST_DIRECTORIES false
      "${root}/${tree}/*.cpp" "${root}/${tree}/*.hpp" "${root}/${tree}/*.h")
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative "${root}" "${file}")
      mq_unknown_place("${relative}" unknown)
      if(unknown)
        string(APPEND violations "\n  ${relative}: ${unknown}")
      endif()
      file(STRINGS "${file}" lines REGEX "${include_pattern}")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "${include_pattern}.*" "\\1" delimiter "${line}")
        string(REGEX REPLACE "${include_pattern}.*" "\\2" written "${line}")
        set(quoted FALSE)
        if(delimiter STREQUAL "\"")
          set(quoted TRUE)
        endif()
        mq_included_header("${root}" "${relative}" "${written}" ${quoted} header)
        set(shown "\"${written}\"")
        if(NOT header STREQUAL written)
          set(shown "\"${written}\" (${header})")
        endif()
        if(header MATCHES "^\\.\\./" OR header STREQUAL "..")
          string(APPEND violations "\n  ${relative} includes ${shown} (outside the source root)")
          continue()
        endif()
        string(REGEX MATCH "^[^/]+" top "${header}")
        if(NOT header MATCHES "/" OR NOT top IN_LIST mq_project_trees)
          continue()
        endif()
        mq_edge_violation("${relative}" "${header}" why)
        if(why)
          string(APPEND violations "\n  ${relative} includes ${shown} (${why})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(violations)
    message(FATAL_ERROR "Includes across a forbidden layer edge:${violations}")
  endif()
  message(STATUS "Layering: every include stays within its allowed layers and the runner is sealed")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT MQ_ROOT)
    message(FATAL_ERROR "CheckLayering.cmake needs -DMQ_ROOT=<source root>")
  endif()
  mq_check_layering("${MQ_ROOT}")
endif()
