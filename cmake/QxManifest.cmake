# Writes the manifest entry of one file: OUT_DIR/<file name> holding its SHA-256 in hex.
# The integrity check looks files up by the name of the real file (symbolic links resolved).
# The entry and its directory get fixed modes (0644, 0755) whatever the umask, since the
# check refuses an entry that others than its owner may write.
function(qx_write_manifest file out_dir)
  file(REAL_PATH "${file}" real)
  get_filename_component(name "${real}" NAME)
  file(SHA256 "${real}" digest)
  if(NOT IS_DIRECTORY "${out_dir}")
    file(MAKE_DIRECTORY "${out_dir}")
    file(CHMOD "${out_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  file(WRITE "${out_dir}/${name}.tmp" "${digest}\n")
  file(CHMOD "${out_dir}/${name}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${out_dir}/${name}.tmp" "${out_dir}/${name}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FILE AND DEFINED OUT_DIR)
  qx_write_manifest("${FILE}" "${OUT_DIR}")
endif()
