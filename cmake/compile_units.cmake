# Compiles the sources of a folder a few to a unit.
#
# A file spends most of its compile loading the precompiled header and instantiating the same
# templates as its neighbours, so files compile a few to a generated unit and share that work.
# Units are made per folder, so a new file only regroups the units of its own folder and the
# compiler cache keeps the rest. They include the files by paths relative to <base_dir>, which
# must be on the include path, so the cache serves any checkout. The files of one unit share one
# translation unit: a file names its file-local helpers apart from its neighbours'.
#
# corvyn_compile_units(<out_var> <base_dir> <units_dir> <size> [ALONE <regex>] SOURCES <files...>)
#
# Files stay on their own where a line matches <regex> (headers whose macros would break the
# files after them), outside <base_dir>, or where they carry options, definitions or a
# precompiled-header choice of their own; set those properties before calling this.
option(CORVYN_UNITS "Compile the sources of a folder a few to a unit (OFF: file by file)" ON)

function(corvyn_compile_units out_var base_dir units_dir size)
  cmake_parse_arguments(ARG "" "ALONE" "SOURCES" ${ARGN})
  if(NOT CORVYN_UNITS)
    set(${out_var} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(result)
  set(folders)
  foreach(source ${ARG_SOURCES})
    file(RELATIVE_PATH relative ${base_dir} ${source})
    set(alone FALSE)
    if(relative MATCHES "^\\.\\./")
      set(alone TRUE)
    endif()
    foreach(property GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     SKIP_PRECOMPILE_HEADERS)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(NOT alone AND ARG_ALONE)
      file(STRINGS ${source} matches REGEX "${ARG_ALONE}")
      if(matches)
        set(alone TRUE)
      endif()
    endif()
    if(alone)
      list(APPEND result ${source})
      continue()
    endif()
    if(relative MATCHES "^([^/]+)/")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" folder)
    else()
      set(folder top)
    endif()
    if(NOT folder IN_LIST folders)
      list(APPEND folders ${folder})
      set(files_${folder})
    endif()
    list(APPEND files_${folder} ${relative})
  endforeach()
  foreach(folder ${folders})
    set(text "")
    set(count 0)
    set(index 0)
    list(LENGTH files_${folder} total)
    foreach(relative ${files_${folder}})
      string(APPEND text "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR total "${total} - 1")
      if(count EQUAL size OR total EQUAL 0)
        set(unit ${units_dir}/${folder}_${index}.cpp)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
        list(APPEND result ${unit})
        set(text "")
        set(count 0)
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
