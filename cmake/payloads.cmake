# The payloads the program carries: the firmware image and the flashing agent.
# By default the build makes stand-ins (see tools/payload_generator.cpp); a
# release build names the vendor's files instead:
#   -DUPDATER_IMAGE_FILE=/path/image.bin -DUPDATER_AGENT_FILE=/path/agent.bin
set(UPDATER_IMAGE_FILE "" CACHE FILEPATH "Firmware image to carry (empty: the stand-in)")
set(UPDATER_AGENT_FILE "" CACHE FILEPATH "Flashing agent to carry (empty: the stand-in)")

set(PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payloads)
file(MAKE_DIRECTORY ${PAYLOAD_DIR})

# The generator runs on the build machine, also in a cross build.
find_program(HOST_CXX NAMES c++ g++ REQUIRED)
set(PAYLOAD_GENERATOR ${PAYLOAD_DIR}/payload_generator)
add_custom_command(
  OUTPUT ${PAYLOAD_GENERATOR}
  COMMAND ${HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR}/sim ${CMAKE_SOURCE_DIR}/tools/payload_generator.cpp
          -o ${PAYLOAD_GENERATOR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/payload_generator.cpp ${CMAKE_SOURCE_DIR}/sim/modem/device_map.h
  COMMENT "Building the payload generator")

function(updater_payload_check file min max what)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${what} ${file} does not exist")
  endif()
  file(SIZE "${file}" size)
  if(size LESS min OR size GREATER max)
    message(FATAL_ERROR "${what} ${file} holds ${size} bytes; it must hold ${min} to ${max}")
  endif()
endfunction()

if(UPDATER_IMAGE_FILE)
  updater_payload_check("${UPDATER_IMAGE_FILE}" 1048576 2818040 "The firmware image")
  set(FIRMWARE_IMAGE_BIN ${UPDATER_IMAGE_FILE})
else()
  set(FIRMWARE_IMAGE_BIN ${PAYLOAD_DIR}/stand_in_image.bin)
  add_custom_command(OUTPUT ${FIRMWARE_IMAGE_BIN}
    COMMAND ${PAYLOAD_GENERATOR} image ${FIRMWARE_IMAGE_BIN}
    DEPENDS ${PAYLOAD_GENERATOR} COMMENT "Making the stand-in firmware image")
endif()

if(UPDATER_AGENT_FILE)
  updater_payload_check("${UPDATER_AGENT_FILE}" 76048 76048 "The flashing agent")
  set(AGENT_IMAGE_BIN ${UPDATER_AGENT_FILE})
else()
  set(AGENT_IMAGE_BIN ${PAYLOAD_DIR}/stand_in_agent.bin)
  add_custom_command(OUTPUT ${AGENT_IMAGE_BIN}
    COMMAND ${PAYLOAD_GENERATOR} agent ${AGENT_IMAGE_BIN}
    DEPENDS ${PAYLOAD_GENERATOR} COMMENT "Making the stand-in flashing agent")
endif()

set(AGENT_IMAGE_CPP ${PAYLOAD_DIR}/agent_image.cpp)
add_custom_command(OUTPUT ${AGENT_IMAGE_CPP}
  COMMAND ${PAYLOAD_GENERATOR} embed ${AGENT_IMAGE_BIN} ${AGENT_IMAGE_CPP} AgentImage 76048
  DEPENDS ${PAYLOAD_GENERATOR} ${AGENT_IMAGE_BIN} COMMENT "Embedding the flashing agent")

# Away from Windows the image is carried as data in place of the resource.
set(FIRMWARE_IMAGE_CPP ${PAYLOAD_DIR}/firmware_image.cpp)
add_custom_command(OUTPUT ${FIRMWARE_IMAGE_CPP}
  COMMAND ${PAYLOAD_GENERATOR} embed ${FIRMWARE_IMAGE_BIN} ${FIRMWARE_IMAGE_CPP} EmbeddedFirmwareImage
  DEPENDS ${PAYLOAD_GENERATOR} ${FIRMWARE_IMAGE_BIN} COMMENT "Embedding the firmware image")

add_custom_target(payloads DEPENDS ${FIRMWARE_IMAGE_BIN} ${AGENT_IMAGE_BIN} ${AGENT_IMAGE_CPP} ${FIRMWARE_IMAGE_CPP})
