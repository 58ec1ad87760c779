# Every library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto Util XML Zip JSON)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(JPEG REQUIRED)

find_path(CRYPTOPP_INCLUDE_DIR cryptopp/cryptlib.h REQUIRED)
find_library(CRYPTOPP_LIBRARY cryptopp REQUIRED)
find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
find_path(GD_INCLUDE_DIR gd.h REQUIRED)
find_library(GD_LIBRARY gd REQUIRED)
find_path(MINIUPNPC_INCLUDE_DIR miniupnpc/miniupnpc.h REQUIRED)
find_library(MINIUPNPC_LIBRARY miniupnpc REQUIRED)
find_path(LIBRAW_INCLUDE_DIR libraw/libraw.h REQUIRED)
find_library(LIBRAW_R_LIBRARY raw_r REQUIRED)

add_library(orvane_thirdparty INTERFACE)
target_include_directories(orvane_thirdparty SYSTEM INTERFACE
  ${CRYPTOPP_INCLUDE_DIR} ${TINYXML_INCLUDE_DIR} ${GD_INCLUDE_DIR}
  ${MINIUPNPC_INCLUDE_DIR} ${LIBRAW_INCLUDE_DIR} ${Boost_INCLUDE_DIRS})
target_link_libraries(orvane_thirdparty INTERFACE
  Poco::Foundation Poco::Net Poco::NetSSL Poco::Crypto Poco::Util Poco::XML Poco::Zip Poco::JSON
  OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 JPEG::JPEG
  ${CRYPTOPP_LIBRARY} ${TINYXML_LIBRARY} ${GD_LIBRARY} ${MINIUPNPC_LIBRARY} ${LIBRAW_R_LIBRARY}
  Threads::Threads ${CMAKE_DL_LIBS})

if(ORVANE_TESTS AND NOT ORVANE_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(ORVANE_BENCH AND NOT ORVANE_FUZZ)
  find_package(benchmark REQUIRED)
endif()
