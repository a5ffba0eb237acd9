# Every third-party library is found here once and exposed as a target named lx::<name>.
# Third-party include folders are SYSTEM so that their warnings stay out of our build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(lx_pkg name module)
  pkg_check_modules(LXPKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(lx::${name} ALIAS PkgConfig::LXPKG_${name})
endfunction()

# Frame
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(msgpack CONFIG REQUIRED)
add_library(lx::msgpack ALIAS msgpackc-cxx)
find_package(CLI11 CONFIG REQUIRED)
lx_pkg(pcre2 libpcre2-32)
lx_pkg(pcre2_8 libpcre2-8)
lx_pkg(gio gio-2.0)
lx_pkg(secret libsecret-1)
lx_pkg(httplib cpp-httplib)
# Percent-decoding and queries in the local server.
lx_pkg(uriparser liburiparser)
# zlib: the test servers compress what they send.
lx_pkg(zlib zlib)
# Sound effects (the toolkit's sound class is silent on current Linux).
lx_pkg(sdl2 sdl2)
# Voice profile file names: name-based UUIDs.
lx_pkg(uuid uuid)
# The eSpeak NG speech engine, linked.
lx_pkg(espeak_ng espeak-ng)
# Global media keys observed on X11 (XRecord).
lx_pkg(xtst "xtst x11")
find_package(OpenSSL REQUIRED)

# Stack traces: Boost.Stacktrace over libbacktrace (symbol names and lines from debug info).
find_package(Boost 1.74 REQUIRED)
find_library(BOOST_STACKTRACE_BACKTRACE_LIB boost_stacktrace_backtrace REQUIRED)
add_library(lx_stacktrace INTERFACE)
target_compile_definitions(lx_stacktrace INTERFACE BOOST_STACKTRACE_USE_BACKTRACE BOOST_STACKTRACE_LINK)
target_link_libraries(lx_stacktrace INTERFACE ${BOOST_STACKTRACE_BACKTRACE_LIB} Boost::headers ${CMAKE_DL_LIBS})
add_library(lx::stacktrace ALIAS lx_stacktrace)

# Documents
find_package(LibXml2 REQUIRED)
lx_pkg(libzip libzip)
# RAR archives (RAR 4 and 5).
lx_pkg(libarchive libarchive)
# Compound-file (OLE2) containers: password-protected office documents.
lx_pkg(gsf libgsf-1)
lx_pkg(poppler_cpp poppler-cpp)
lx_pkg(sqlite3 sqlite3)
# Debian's MuPDF is static only and its .pc is stale: one target carries the whole link line.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
add_library(lx_mupdf INTERFACE)
target_include_directories(lx_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
target_link_libraries(lx_mupdf INTERFACE -lmupdf -lmupdf-third -lmujs -lgumbo -lopenjp2 -ljbig2dec
  -ljpeg -lharfbuzz -lfreetype -lz -lm)
add_library(lx::mupdf ALIAS lx_mupdf)
find_library(CLD2_LIB cld2 REQUIRED)
find_path(CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
add_library(lx_cld2 INTERFACE)
target_include_directories(lx_cld2 SYSTEM INTERFACE ${CLD2_INCLUDE_DIR})
target_link_libraries(lx_cld2 INTERFACE ${CLD2_LIB})
add_library(lx::cld2 ALIAS lx_cld2)
include(${CMAKE_CURRENT_LIST_DIR}/Blake3.cmake)
lx_pkg(md4c md4c)
lx_pkg(md4c_html md4c-html)
lx_pkg(libmobi libmobi)
# OpenCV: only the three component packages, which ship no CMake or pkg-config file.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIB opencv_core REQUIRED)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc REQUIRED)
find_library(OPENCV_IMGCODECS_LIB opencv_imgcodecs REQUIRED)
add_library(lx_opencv INTERFACE)
target_include_directories(lx_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(lx_opencv INTERFACE ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})
add_library(lx::opencv ALIAS lx_opencv)
# The codecs only in the module that loads them on first use (document/image_codecs.h).
add_library(lx_opencv_imgcodecs INTERFACE)
target_link_libraries(lx_opencv_imgcodecs INTERFACE lx_opencv ${OPENCV_IMGCODECS_LIB})
add_library(lx::opencv_imgcodecs ALIAS lx_opencv_imgcodecs)

# Reader
find_package(SQLiteCpp CONFIG REQUIRED)
add_library(lx_sqlitecpp INTERFACE)
target_link_libraries(lx_sqlitecpp INTERFACE SQLiteCpp)
add_library(lx::sqlitecpp ALIAS lx_sqlitecpp)

# GUI: wxWidgets applied per target (CMake 3.25 has no imported target for it).
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
add_library(lx_wx INTERFACE)
target_include_directories(lx_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(lx_wx INTERFACE ${wxWidgets_DEFINITIONS} WXINTL_NO_GETTEXT_MACRO)
target_compile_options(lx_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(lx_wx INTERFACE ${wxWidgets_LIBRARIES})
add_library(lx::wx ALIAS lx_wx)
# wxWidgets' base library alone (no GUI toolkit), for the frame's toolkit locale.
find_library(WX_BASE_LIBRARY wx_baseu-3.2 HINTS ${wxWidgets_LIBRARY_DIRS} REQUIRED)
add_library(lx_wxbase INTERFACE)
target_include_directories(lx_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(lx_wxbase INTERFACE ${wxWidgets_DEFINITIONS} WXINTL_NO_GETTEXT_MACRO)
target_compile_options(lx_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(lx_wxbase INTERFACE ${WX_BASE_LIBRARY} Threads::Threads)
add_library(lx::wxbase ALIAS lx_wxbase)
# The web view component on its own target, so lx::wx keeps exactly core and base.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
add_library(lx_wxwebview INTERFACE)
target_link_libraries(lx_wxwebview INTERFACE lx_wx ${wxWidgets_LIBRARIES})
add_library(lx::wxwebview ALIAS lx_wxwebview)
lx_pkg(gtk3 gtk+-3.0)
lx_pkg(speechd speech-dispatcher)

# Tests and benchmarks
if(LEXIVORE_TESTING)
  find_package(GTest REQUIRED)
endif()
if(LEXIVORE_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
