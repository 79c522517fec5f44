# MEX modules are built against the mex.h of the installed GNU Octave, which loads them with
# dlopen like MATLAB does. Octave is found once, as the imported target Octave::mex; all modules
# and their help files land in one folder for the tests.
find_program(MKOCTFILE mkoctfile REQUIRED)
find_program(OCTAVE_CLI octave-cli REQUIRED)
# Octave itself is not sanitized: in a sanitized build the runtime the modules need must be
# loaded first, and Octave's own allocations (freed at exit or never) are not leaks of ours.
if(BRINDLECOVE_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(OCTAVE_CLI ${CMAKE_COMMAND} -E env LD_PRELOAD=${asan_runtime} ASAN_OPTIONS=detect_leaks=0
      ${OCTAVE_CLI})
endif()
execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                OUTPUT_VARIABLE octave_include_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
                OUTPUT_VARIABLE octave_lib_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
find_library(OCTAVE_OCTINTERP_LIB octinterp PATHS ${octave_lib_dir} NO_DEFAULT_PATH REQUIRED)
find_library(OCTAVE_OCTAVE_LIB octave PATHS ${octave_lib_dir} NO_DEFAULT_PATH REQUIRED)
# Imported, so its include folder is a system one: mex.h's own warnings stay out of ours.
add_library(Octave::mex INTERFACE IMPORTED)
set_target_properties(Octave::mex PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${octave_include_dir}
                      INTERFACE_LINK_LIBRARIES "${OCTAVE_OCTINTERP_LIB};${OCTAVE_OCTAVE_LIB}")
set(BRINDLECOVE_MEX_DIR ${PROJECT_BINARY_DIR}/mex)

# octave_mex(<module name> <sources>...): a loadable NAME.mex exporting mexFunction.
function(octave_mex name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".mex"
                        LIBRARY_OUTPUT_DIRECTORY ${BRINDLECOVE_MEX_DIR})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE Octave::mex brindlecove_flags)
endfunction()

# octave_help(<file.m>...): copies help-only .m files beside the modules.
function(octave_help)
  foreach(f ${ARGN})
    get_filename_component(base ${f} NAME)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${f} ${BRINDLECOVE_MEX_DIR}/${base} COPYONLY)
  endforeach()
endfunction()

# octave_test(<test name> <script without .m>): runs an Octave test file of %!test / %!error
# blocks from the current source folder, with the modules on the path.
function(octave_test name script)
  add_test(NAME ${name}
           COMMAND ${OCTAVE_CLI} --no-gui --norc --quiet --path ${BRINDLECOVE_MEX_DIR}
                   --path ${CMAKE_CURRENT_SOURCE_DIR}
                   --eval "exit(!test('${script}', 'quiet', stdout))")
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
