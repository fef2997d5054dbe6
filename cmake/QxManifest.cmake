# Writes the manifest entry of one file: OUT_DIR/<file name> holding its SHA-256 in hex.
# The integrity check looks files up by the name of the real file (symbolic links resolved).
function(qx_write_manifest file out_dir)
  file(REAL_PATH "${file}" real)
  get_filename_component(name "${real}" NAME)
  file(SHA256 "${real}" digest)
  file(MAKE_DIRECTORY "${out_dir}")
  file(WRITE "${out_dir}/${name}.tmp" "${digest}\n")
  file(RENAME "${out_dir}/${name}.tmp" "${out_dir}/${name}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FILE AND DEFINED OUT_DIR)
  qx_write_manifest("${FILE}" "${OUT_DIR}")
endif()
