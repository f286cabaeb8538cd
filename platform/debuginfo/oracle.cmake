# The reader's differential test: testdata/oracle_fixture.cc built in every
# flavour a user's toolchain can give it (compiler, DWARF version, debug
# level, optimisation, static or position-independent), and the tools of
# the independent reader the test compares ours with.
#
# debuginfo_oracle_attach(target) builds the fixtures before `target` and
# tells it where they, the tool binary and the oracle's tools are. The
# fixtures are built only for a test that asks for them: a build without
# the test (the thread-sanitizer stage) compiles none of them.
#
# The fixtures get only the flags of their flavour, never the build's own
# (no sanitizers, no -Werror): they are inputs of the test, not code of the
# tool. A missing compiler leaves its flavours unbuilt; the test then skips
# them, or fails them when PELLUCOR_REQUIRE_ORACLE=1.

find_program(DEBUGINFO_ORACLE_GXX NAMES g++ g++-12)
find_program(DEBUGINFO_ORACLE_CLANGXX NAMES clang++-19 clang++)
# Unversioned llvm tools may be an older release than the clang found above
# (Debian keeps several side by side), so the versioned names come first.
foreach(tool llvm-objdump llvm-dwarfdump llvm-symbolizer)
  string(TOUPPER "${tool}" var)
  string(REPLACE "-" "_" var "DEBUGINFO_ORACLE_${var}")
  find_program(${var} NAMES ${tool}-19 ${tool} HINTS /usr/lib/llvm-19/bin)
endforeach()

set(DEBUGINFO_ORACLE_DIR ${CMAKE_CURRENT_BINARY_DIR}/oracle)
file(MAKE_DIRECTORY ${DEBUGINFO_ORACLE_DIR})
set(_oracle_source ${CMAKE_CURRENT_SOURCE_DIR}/testdata/oracle_fixture.cc)
set(_oracle_outputs "")
set(_oracle_table "")
foreach(compiler gcc clang)
  if(compiler STREQUAL "gcc")
    set(_cxx "${DEBUGINFO_ORACLE_GXX}")
    set(_missing "no g++ found")
  else()
    set(_cxx "${DEBUGINFO_ORACLE_CLANGXX}")
    set(_missing "no clang++-19 or clang++ found")
  endif()
  foreach(dwarf 4 5)
    foreach(level 1 2)
      foreach(opt 0 2)
        foreach(link static pie)
          set(name ${compiler}_dwarf${dwarf}_g${level}_O${opt}_${link})
          if(NOT _cxx)
            string(APPEND _oracle_table "ORACLE_FIXTURE(\"${name}\", \"\", \"${_missing}\")\n")
            continue()
          endif()
          if(link STREQUAL "static")
            set(_link_flags -static)
          else()
            set(_link_flags -fPIE -pie)
          endif()
          set(out ${DEBUGINFO_ORACLE_DIR}/${name})
          add_custom_command(
            OUTPUT ${out}
            COMMAND ${_cxx} -std=c++17 -Wall -Wextra -gdwarf-${dwarf} -g${level}
                    -O${opt} ${_link_flags} -o ${out} ${_oracle_source}
            DEPENDS ${_oracle_source}
            WORKING_DIRECTORY ${DEBUGINFO_ORACLE_DIR}
            COMMENT "Building debug-information fixture ${name}"
            VERBATIM)
          list(APPEND _oracle_outputs ${out})
          string(APPEND _oracle_table "ORACLE_FIXTURE(\"${name}\", \"${out}\", \"\")\n")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endforeach()
add_custom_target(debuginfo_oracle_fixtures DEPENDS ${_oracle_outputs})
# The table of flavours the test runs, one ORACLE_FIXTURE(name, path, why
# not built) each; the path is empty when it was not built. Written only
# when it changes, so that configuring again rebuilds nothing.
file(CONFIGURE OUTPUT ${DEBUGINFO_ORACLE_DIR}/oracle_fixtures.inc
     CONTENT "// Made by oracle.cmake.\n${_oracle_table}" @ONLY)

function(debuginfo_oracle_attach target)
  if(NOT TARGET ${target})
    return()
  endif()
  add_dependencies(${target} debuginfo_oracle_fixtures pellucor)
  target_include_directories(${target} PRIVATE ${DEBUGINFO_ORACLE_DIR})
  # An empty path tells the test the tool is missing.
  foreach(tool OBJDUMP DWARFDUMP SYMBOLIZER)
    set(path "${DEBUGINFO_ORACLE_LLVM_${tool}}")
    if(NOT path)
      set(path "")
    endif()
    target_compile_definitions(${target} PRIVATE ORACLE_${tool}="${path}")
  endforeach()
  target_compile_definitions(${target} PRIVATE
                             ORACLE_TOOL_BINARY="$<TARGET_FILE:pellucor>")
endfunction()
