# The updater's build settings. The endpoint and the key are written into the built-in
# configuration (an empty setting leaves its entry out); the download cap becomes a definition of
# vantorel_lib. Sets VANTOREL_CONFIGURED_BUILTIN_CONFIG to the configuration file to embed.
set(VANTOREL_UPDATE_ENDPOINT "" CACHE STRING
  "Update feed URL: https://<host>/updates/latest.json (http on a loopback host with a port for test builds)")
set(VANTOREL_UPDATER_PUBKEY "" CACHE STRING
  "Base64 of the updater's minisign public key file (comment line and key line)")
set(VANTOREL_UPDATE_MAX_BYTES "268435456" CACHE STRING "Largest update download in bytes")

if(NOT VANTOREL_UPDATE_ENDPOINT STREQUAL "")
  # The host patterns leave no room for user information, a query or a fragment; a loopback
  # test feed needs its port.
  set(_https "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/updates/latest\\.json$")
  set(_loopback "^http://(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\]):[0-9]+/updates/latest\\.json$")
  if(NOT VANTOREL_UPDATE_ENDPOINT MATCHES "${_https}" AND NOT VANTOREL_UPDATE_ENDPOINT MATCHES "${_loopback}")
    message(FATAL_ERROR "VANTOREL_UPDATE_ENDPOINT must be https://<host>/updates/latest.json without "
      "user, password, query or fragment, or http on a loopback host with a port")
  endif()
endif()
if(NOT VANTOREL_UPDATER_PUBKEY STREQUAL "" AND NOT VANTOREL_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "VANTOREL_UPDATER_PUBKEY must be standard base64")
endif()
if(NOT VANTOREL_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VANTOREL_UPDATE_MAX_BYTES must be a positive whole number of bytes")
endif()
string(LENGTH "${VANTOREL_UPDATE_MAX_BYTES}" _max_digits)
if(_max_digits GREATER 18)
  message(FATAL_ERROR "VANTOREL_UPDATE_MAX_BYTES is too large")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BUILTIN_CONFIG})
file(READ ${BUILTIN_CONFIG} _config)
if(NOT VANTOREL_UPDATE_ENDPOINT STREQUAL "" OR NOT VANTOREL_UPDATER_PUBKEY STREQUAL "")
  string(JSON _config SET "${_config}" plugins "{}")
  string(JSON _config SET "${_config}" plugins updater "{}")
  if(NOT VANTOREL_UPDATE_ENDPOINT STREQUAL "")
    string(JSON _config SET "${_config}" plugins updater endpoint "\"${VANTOREL_UPDATE_ENDPOINT}\"")
  endif()
  if(NOT VANTOREL_UPDATER_PUBKEY STREQUAL "")
    string(JSON _config SET "${_config}" plugins updater pubkey "\"${VANTOREL_UPDATER_PUBKEY}\"")
  endif()
endif()
set(VANTOREL_CONFIGURED_BUILTIN_CONFIG ${CMAKE_BINARY_DIR}/generated/builtin-config.json)
# Written only when it changed, so a reconfigure does not rebuild the library.
file(CONFIGURE OUTPUT ${VANTOREL_CONFIGURED_BUILTIN_CONFIG} CONTENT "${_config}" @ONLY)
