#include "view/png_file.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>

namespace topoprep::view {

namespace {

// libpng reports errors through a callback that must not return: the message is kept and
// the encoding abandoned with the jump libpng set up.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    try {
        *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    } catch (const std::bad_alloc&) {  // nothing may be thrown through libpng
    }
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Appends what libpng writes to the byte vector given as its I/O pointer.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto& bytes = *static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        bytes.insert(bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "no memory for the encoded picture");
    }
}

void flushNothing(png_structp) {}

// Encodes the picture's rows; false after a libpng error. No object with a destructor may
// live here, since an error jumps back over this frame.
bool encodeImage(png_structp png, png_infop info, std::vector<std::uint8_t>& bytes,
                 const Picture& picture) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &bytes, appendBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Quick to write rather than small: the pictures are looked at once and thrown away.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgb.data() + static_cast<std::size_t>(y) *
                                                    static_cast<std::size_t>(picture.width) * 3);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool encodePng(const Picture& picture, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    try {  // room for the picture stored without compression, so the bytes are not moved
        bytes.reserve(picture.rgb.size() + static_cast<std::size_t>(picture.height) * 8 + 4096);
    } catch (const std::bad_alloc&) {
    }
    error = "no memory for the PNG writer";
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool encoded = info != nullptr && encodeImage(png, info, bytes, picture);
    png_destroy_write_struct(&png, &info);
    if (encoded) error.clear();
    return encoded;
}

bool readPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    picture =
        Picture(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace topoprep::view
