# Extracts the translatable texts of src/ the one way the project does it.
#   -DMODE=write  rewrites po/lexivore.pot
#   -DMODE=check  extracts into OUTPUT_DIR and fails when its messages differ from the committed
#                 template, so a text that was never extracted cannot slip through
# Also needs SOURCE_ROOT, XGETTEXT, VERSION, and MSGCMP for the check.
file(GLOB_RECURSE _sources RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/src/*.cpp ${SOURCE_ROOT}/src/*.h)
list(SORT _sources)
set(_template ${SOURCE_ROOT}/po/lexivore.pot)
if(MODE STREQUAL "write")
  set(_output ${_template})
elseif(MODE STREQUAL "check")
  file(MAKE_DIRECTORY ${OUTPUT_DIR})
  set(_output ${OUTPUT_DIR}/lexivore.pot)
else()
  message(FATAL_ERROR "MODE must be write or check")
endif()

execute_process(
  COMMAND ${XGETTEXT} --from-code=UTF-8 --language=C++ --keyword=_ --keyword=wxPLURAL:1,2
    --keyword=wxTRANSLATE --add-comments=TRANSLATORS: --package-name=lexivore
    --package-version=${VERSION} --sort-by-file --force-po --output=${_output} ${_sources}
  WORKING_DIRECTORY ${SOURCE_ROOT}
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${_status})")
endif()
if(MODE STREQUAL "write")
  return()
endif()

# Both ways: a text extracted but not in the template, and one the template still holds.
set(_stale FALSE)
foreach(pair "${_template};${_output}" "${_output};${_template}")
  list(GET pair 0 _have)
  list(GET pair 1 _need)
  execute_process(COMMAND ${MSGCMP} --use-untranslated ${_have} ${_need}
    RESULT_VARIABLE _status ERROR_VARIABLE _errors)
  if(NOT _status EQUAL 0)
    message("${_errors}")
    set(_stale TRUE)
  endif()
endforeach()
if(_stale)
  message(FATAL_ERROR "po/lexivore.pot is out of date: run `cmake --build <build> --target lexivore_pot`")
endif()
