# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(lexivore_warnings INTERFACE)
target_compile_options(lexivore_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)
if(LEXIVORE_WERROR)
  target_compile_options(lexivore_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
