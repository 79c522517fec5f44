# Compiles a schema of this repository so that its descriptor is registered under
# "brindlecove/<path in the repository>", the name other schemas import it by. The schema is
# copied under a "brindlecove/" root in the build tree, since the checkout's folder name is
# not known.
set(BRINDLECOVE_PROTO_ROOT ${PROJECT_BINARY_DIR}/proto_src)
set(BRINDLECOVE_PROTO_OUT ${PROJECT_BINARY_DIR}/proto_gen)
file(MAKE_DIRECTORY ${BRINDLECOVE_PROTO_OUT})

# brindlecove_proto(<target> <schema relative to the repository root> [DEPENDS <schemas>...])
function(brindlecove_proto target rel)
  cmake_parse_arguments(P "" "" "DEPENDS" ${ARGN})
  string(REGEX REPLACE "\\.proto$" "" stem ${rel})
  set(staged ${BRINDLECOVE_PROTO_ROOT}/brindlecove/${rel})
  configure_file(${PROJECT_SOURCE_DIR}/${rel} ${staged} COPYONLY)
  set(deps)
  foreach(d ${P_DEPENDS})
    list(APPEND deps ${BRINDLECOVE_PROTO_ROOT}/brindlecove/${d})
  endforeach()
  set(cc ${BRINDLECOVE_PROTO_OUT}/brindlecove/${stem}.pb.cc)
  set(h ${BRINDLECOVE_PROTO_OUT}/brindlecove/${stem}.pb.h)
  add_custom_command(
    OUTPUT ${cc} ${h}
    COMMAND protobuf::protoc --proto_path=${BRINDLECOVE_PROTO_ROOT}
            --cpp_out=${BRINDLECOVE_PROTO_OUT} ${staged}
    DEPENDS ${staged} ${deps} protobuf::protoc
    COMMENT "protoc brindlecove/${rel}")
  set_source_files_properties(${cc} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${cc} ${h})
endfunction()
