# Writes the signing header: the public keys given as build settings, or, for a role left
# empty, the public half of a key pair made once in the build tree with brenlo-keygen (kept there,
# never in the repository). Run as a script on every build; the header changes only with a key.
#
# Variables: KEYGEN (brenlo-keygen), DIR (where made pairs live), RELEASE_KEY, DEVELOPMENT_KEY,
# UPDATE_KEY, TEAM, LOCKWYN_ID, TEMPLATE, OUTPUT.

foreach(role RELEASE DEVELOPMENT UPDATE)
  string(TOLOWER ${role} name)
  if(${role}_KEY)
    set(${role}_PUBLIC "${${role}_KEY}")
  else()
    if(NOT EXISTS "${DIR}/${name}.pub")
      file(MAKE_DIRECTORY "${DIR}")
      execute_process(COMMAND "${KEYGEN}" "${DIR}/${name}.key" "${DIR}/${name}.pub" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "brenlo-keygen could not make the ${name} key pair in ${DIR}")
      endif()
    endif()
    file(READ "${DIR}/${name}.pub" made)
    string(STRIP "${made}" ${role}_PUBLIC)
  endif()
  string(LENGTH "${${role}_PUBLIC}" length)
  if(NOT length EQUAL 44)
    message(FATAL_ERROR "The ${name} public key must be 44 characters of Base64")
  endif()
endforeach()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
