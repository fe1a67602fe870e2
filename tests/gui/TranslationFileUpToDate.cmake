# Fails when lupdate would change the translation file: a text of the window's table
# that it does not hold yet, or one it holds that the table has dropped. lupdate works
# on a copy, so the tree is never touched.
# Takes LUPDATE, SOURCE (the table's file), TRANSLATION (the .ts) and WORK (a folder).
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${TRANSLATION} NAME)
configure_file(${TRANSLATION} ${WORK}/${name} COPYONLY)
execute_process(COMMAND ${LUPDATE} -silent -locations none -no-obsolete ${SOURCE} -ts ${WORK}/${name}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed: ${result}")
endif()
file(READ ${TRANSLATION} before)
file(READ ${WORK}/${name} after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "${TRANSLATION} lags behind ${SOURCE}: build the target kestrune_update_translations "
                      "and translate what it brings")
endif()
