# Checks that the includes of the product's rooms run one way, down the layers:
#
#   host < kernel < {argexpand, execute, compare} < report < driver
#
# A room's sources (its *.h, *.cpp and *.in files, its testing/ folder included, its *_test.cpp
# files not) may include its own headers and those of rooms below it; rooms of one rank include
# each other only where TAVORIN_PEERS says so, and nothing outside the rooms (tests/, fuzz/,
# bench/, ...). A room's testing/ folder (the fake host) is for tests alone: no product source
# includes it. Tests, fuzz targets and the bench may include anything. A folder with a
# CMakeLists.txt that is neither a room nor one of TAVORIN_FREE is a room without a place in
# the order, and fails the check too. Conditional compilation (#if, #ifdef, #ifndef, #elif)
# belongs to host/ alone: any other room's sources, tests included, and those of tests/ and
# fuzz/ fail the check with one.
#
#   cmake -DROOT=<source dir> -P tools/check_includes.cmake     checks the tree at ROOT
#   cmake -DSELF_TEST=<scratch dir> -P tools/check_includes.cmake
#                                 checks the checker on small trees it plants in the scratch dir
cmake_minimum_required(VERSION 3.20)

# Each room and its rank: lower ranks lie below higher ones.
set(TAVORIN_RANKS host=0 kernel=1 argexpand=2 execute=2 compare=2 report=3 driver=4)
# Peers allowed to include each other, as "room>peer"; none so far.
set(TAVORIN_PEERS "")
# Folders outside the rooms, free to include any room.
set(TAVORIN_FREE tests fuzz bench examples tools cmake man completion docs)

# Sets out_var to the faults of the tree at root, one message per element.
function(tavorin_include_faults root out_var)
  set(faults "")
  set(rooms "")
  foreach(entry IN LISTS TAVORIN_RANKS)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 room)
    list(GET entry 1 rank)
    set(rank_${room} ${rank})
    list(APPEND rooms ${room})
  endforeach()

  file(GLOB folders LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY "${root}/${folder}" AND EXISTS "${root}/${folder}/CMakeLists.txt"
       AND NOT DEFINED rank_${folder} AND NOT folder IN_LIST TAVORIN_FREE)
      list(APPEND faults "${folder}/: a room without a place in the order of rooms")
    endif()
  endforeach()

  foreach(room IN LISTS rooms)
    file(GLOB_RECURSE sources RELATIVE "${root}" "${root}/${room}/*.h" "${root}/${room}/*.cpp"
         "${root}/${room}/*.in")
    list(SORT sources)
    foreach(source IN LISTS sources)
      if(source MATCHES "_test\\.cpp$")
        continue()
      endif()
      file(STRINGS "${root}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
        string(FIND "${header}" "/" slash)
        if(slash LESS 1)
          list(APPEND faults "${source}: #include \"${header}\" names no room")
          continue()
        endif()
        string(SUBSTRING "${header}" 0 ${slash} used)
        if(header MATCHES "^[^/]+/testing/" AND NOT source MATCHES "^[^/]+/testing/")
          list(APPEND faults
               "${source}: #include \"${header}\": the testing room is for tests only")
          continue()
        endif()
        if(used STREQUAL room OR "${room}>${used}" IN_LIST TAVORIN_PEERS)
          continue()
        endif()
        if(NOT DEFINED rank_${used})
          list(APPEND faults "${source}: #include \"${header}\": ${used}/ is not a room")
        elseif(rank_${used} EQUAL rank_${room})
          list(APPEND faults
               "${source}: #include \"${header}\": ${used} is a peer of ${room}, not below it")
        elseif(rank_${used} GREATER rank_${room})
          list(APPEND faults "${source}: #include \"${header}\": ${used} is above ${room}")
        endif()
      endforeach()
    endforeach()
  endforeach()

  # Whatever differs between the systems is the host's: nowhere else does the code branch on
  # the platform.
  set(sources "")
  foreach(folder IN LISTS rooms ITEMS tests fuzz)
    if(NOT folder STREQUAL "host")
      file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.cpp"
           "${root}/${folder}/*.in")
      list(APPEND sources ${found})
    endif()
  endforeach()
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${root}/${source}" lines REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)([ \t(]|$)")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      list(APPEND faults "${source}: \"${line}\": conditional compilation outside host/")
    endforeach()
  endforeach()
  set(${out_var} "${faults}" PARENT_SCOPE)
endfunction()

# Plants a file of the given lines at path under root.
function(tavorin_plant root path)
  list(JOIN ARGN "\n" text)
  file(WRITE "${root}/${path}" "${text}\n")
endfunction()

# A small tree whose includes all keep the order, in a fresh folder root.
function(tavorin_plant_clean_tree root)
  file(REMOVE_RECURSE "${root}")
  tavorin_plant("${root}" host/CMakeLists.txt "")
  tavorin_plant("${root}" host/host.h "#include <string>" "#ifdef _WIN32" "#endif")
  tavorin_plant("${root}" host/testing/fake.h "#include \"host/host.h\"")
  tavorin_plant("${root}" kernel/run.h "#include \"host/host.h\"")
  tavorin_plant("${root}" compare/pair.h "#include \"kernel/run.h\"")
  tavorin_plant("${root}" compare/pair.cpp "#include \"compare/pair.h\"" "#include \"host/host.h\"")
  tavorin_plant("${root}" compare/pair_test.cpp "#include \"report/listing.h\""
                "#include \"tests/helpers.h\"")
  tavorin_plant("${root}" execute/stage.h "#include \"kernel/run.h\"")
  tavorin_plant("${root}" report/listing.h "#include \"compare/pair.h\""
                "#include \"execute/stage.h\"")
  tavorin_plant("${root}" driver/version.h.in "#include \"driver/options.h\"")
  tavorin_plant("${root}" driver/driver.cpp "#include \"report/listing.h\""
                "  #  include \"host/host.h\"  // indented")
  tavorin_plant("${root}" tests/CMakeLists.txt "")
  tavorin_plant("${root}" tests/helpers.h "#include \"driver/driver.h\"")
  tavorin_plant("${root}" fuzz/CMakeLists.txt "")
  tavorin_plant("${root}" build/CMakeFiles/id.cpp "#include \"nowhere.h\"")
endfunction()

if(DEFINED SELF_TEST)
  set(scratch "${SELF_TEST}/include-order-fixture")
  tavorin_plant_clean_tree("${scratch}")
  tavorin_include_faults("${scratch}" faults)
  if(faults)
    message(FATAL_ERROR "the clean fixture tree was refused:\n${faults}")
  endif()
  # Each row plants one line into the clean tree: the file, the line, and what the one fault
  # it must give says.
  set(rows
      "compare/pair.cpp|#include \"report/listing.h\"|report is above compare"
      "kernel/run.h|#include \"compare/pair.h\"|compare is above kernel"
      "host/host.h|#include \"kernel/run.h\"|kernel is above host"
      "host/testing/fake.h|#include \"kernel/run.h\"|kernel is above host"
      "compare/pair.h|#include \"execute/stage.h\"|execute is a peer of compare, not below it"
      "report/listing.h|#include \"driver/driver.h\"|driver is above report"
      "driver/version.h.in|#include \"tests/helpers.h\"|tests/ is not a room"
      "report/listing.h|#include \"listing_impl.h\"|names no room"
      "compare/pair.cpp|#include \"host/testing/fake.h\"|the testing room is for tests only"
      "host/host.h|#include \"host/testing/fake.h\"|the testing room is for tests only"
      "widgets/CMakeLists.txt||widgets/: a room without a place in the order of rooms"
      "compare/pair.cpp|#ifdef _WIN32|conditional compilation outside host/"
      "report/listing.h|  #  if defined(__linux__)|conditional compilation outside host/"
      "compare/pair_test.cpp|#ifndef NDEBUG|conditional compilation outside host/"
      "tests/helpers.h|#elif 1|conditional compilation outside host/")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 path)
    list(GET row 1 line)
    list(GET row 2 expected)
    tavorin_plant_clean_tree("${scratch}")
    file(APPEND "${scratch}/${path}" "${line}\n")
    tavorin_include_faults("${scratch}" faults)
    list(LENGTH faults count)
    string(FIND "${faults}" "${expected}" found)
    if(NOT count EQUAL 1 OR found LESS 0)
      message(FATAL_ERROR "planting '${line}' in ${path}: expected one fault saying "
                          "'${expected}', got ${count}:\n${faults}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${scratch}")
  list(LENGTH rows count)
  message(STATUS "include order checker: the clean tree passes, ${count} planted faults caught")
elseif(DEFINED ROOT)
  tavorin_include_faults("${ROOT}" faults)
  if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "includes that run against the order of rooms:\n${text}")
  endif()
  message(STATUS "include order: every room includes only itself and the rooms below it, and "
                 "only host/ compiles conditionally")
else()
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_includes.cmake, "
                      "or -DSELF_TEST=<scratch dir>")
endif()
