# Every dependency comes from a Debian package (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(SDL2 REQUIRED)
# JPEG pictures are decoded by libjpeg-turbo; stb_image keeps PNG.
find_package(JPEG REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

# Dear ImGui 1.86: the core and the SDL2 platform backend are in libimgui.a; the SDL_Renderer
# backend ships only as source.
find_library(IMGUI_LIBRARY imgui REQUIRED)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
set(IMGUI_SDLRENDERER_SOURCE /usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp)
add_library(imgui_sdl STATIC ${IMGUI_SDLRENDERER_SOURCE})
target_include_directories(imgui_sdl SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends
                           /usr/share/doc/libimgui-dev/examples/backends)
# Debian's libimgui.a takes its font rasteriser and rectangle packer from the system libstb.
find_library(STB_LIBRARY stb REQUIRED)
target_link_libraries(imgui_sdl PUBLIC ${IMGUI_LIBRARY} ${STB_LIBRARY} SDL2::SDL2)
target_compile_options(imgui_sdl PRIVATE -w)

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
