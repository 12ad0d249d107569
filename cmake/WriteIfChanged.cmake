# For the scripts that generate sources at build time: writes `text` to
# `path` only when it differs from what the file holds, so that what includes
# the file is not rebuilt for nothing.
function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()
