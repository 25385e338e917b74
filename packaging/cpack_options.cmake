# Read by cpack for each generator it runs (CPACK_GENERATOR names the one at work): choices that
# differ between the kinds of package go here.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's policy: directories 0755 and files 0644 or 0755, owned by root.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
