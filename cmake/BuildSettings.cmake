# Values that differ between a development build and a release build. A release
# build sets them on the cmake command line; the defaults are placeholders whose
# secret halves exist nowhere.
set(TARROW_SIGN_IN_DOMAIN "signin.greywick.example" CACHE STRING "Host name of the sign-in domain")
set(TARROW_API_BASE "https://api.greywick.example/launcher" CACHE STRING "Launcher API base address")
set(TARROW_LIST_KEY "MCowBQYDK2VwAyEAZl6jYM8G9f8dS1nCBaQt0PyH+ehfZygRx9qm6valGpI=" CACHE STRING
    "Server-list Ed25519 public key: standard base64 of its 44-byte DER form")
set(TARROW_RELEASE_MANIFEST_URL "https://updates.greywick.example/launcher/latest.json" CACHE STRING
    "Address of the launcher's release manifest")
set(TARROW_UPDATE_KEY_1 "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDZFQjk2OTI4RUNDMzgwMEQKUldRTmdNUHNLR201Ym1Gb0UvOXJEM3JVdHRuWmhzZk5CNXh6c1NmeFNEMmtIZVV1TDErZ2F5VkEK"
    CACHE STRING "First update public key: base64 of a minisign public-key file")
set(TARROW_UPDATE_KEY_2 "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJCQzdBOERERjk4RUMyNkIKUldScndvNzUzYWpIdXowTFdqOGMweTVMMWVNV04vbHRkNVFpVU9BYXN2WjFiaUVrRWdRamQ2VysK"
    CACHE STRING "Second update public key: base64 of a minisign public-key file")
set(TARROW_OAUTH_CLIENT_ID "2woc8d4q3rqpkpd3w93x2ks0iw" CACHE STRING "OAuth client identifier at the sign-in domain: 26 lower-case letters and digits")
set(TARROW_LANDING_PAGE "https://greywick.example/signed-in/tarrow" CACHE STRING
    "Redirect address: the landing page that hands the sign-in result to the launcher")

# The page keeps its own copy of the version for npm; a build whose two copies
# disagree would show one version in the window and log another.
foreach(npm_file IN ITEMS package.json package-lock.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/page/${npm_file})
  file(READ ${CMAKE_SOURCE_DIR}/page/${npm_file} npm_text)
  string(JSON npm_version GET "${npm_text}" version)
  if(NOT npm_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "page/${npm_file} gives version ${npm_version}, CMakeLists.txt ${PROJECT_VERSION}")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
