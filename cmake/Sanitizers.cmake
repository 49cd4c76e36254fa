# One switch for sanitizer builds: BRINDLE_SANITIZE=address;undefined or thread.
if(BRINDLE_SANITIZE)
  string(REPLACE ";" "," _brindle_san "${BRINDLE_SANITIZE}")
  add_compile_options(-fsanitize=${_brindle_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_brindle_san})
endif()
