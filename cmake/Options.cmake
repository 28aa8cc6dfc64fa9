# Warnings, sanitizers and link settings shared by every target.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  if(KL_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

if(KL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(UNIX AND NOT APPLE)
  # RUNPATH, not RPATH: LD_LIBRARY_PATH must win, so that a test (or a
  # deployment) can put another build of a library that is loaded by name first.
  add_link_options(-Wl,--enable-new-dtags)
endif()
