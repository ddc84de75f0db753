/*
 * Decodes PNG, JPEG and WebP bytes into 8-bit RGBA pictures, and encodes pictures as PNG, JPEG or
 * Base64 text. decode_image picks a decoder from the leading bytes. Each decoder reads the
 * picture's size from its header, refuses it through over_limit before allocating pixels, then
 * writes rows straight into the RgbaImage. libpng and libjpeg report errors by longjmp, so each
 * call into them sits in a small function that sets the jump point and returns false, leaving the
 * error text in a state struct. The caller turns that text into the reason string, and a local
 * Release object frees the library state on every return.
 */
#include "mods/image_codec.h"

#include <openssl/evp.h>
#include <png.h>
#include <webp/decode.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace corvyn::mods {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
    return "The picture is too large to decode (" + std::to_string(width) + "×" +
           std::to_string(height) + ").";
}

bool over_limit(std::uint64_t width, std::uint64_t height) {
    // width × height × 4 > limit, without the product overflowing.
    if (width == 0 || height == 0) return false;
    // Dividing instead of multiplying keeps the values exact. With floor division, this refuses a
    // picture exactly when width × height exceeds the limit / 4 rounded down. An accepted
    // picture's width × height × 4 therefore never exceeds the limit, and a zero side passes here.
    return width > kMaxDecodedImageBytes / 4 / height;
}

// ---- PNG ----------------------------------------------------------------------------------
// libpng reports errors by longjmp, so every function that calls into it and sets the jump
// point keeps only trivially destructible locals.

struct PngSource {
    const unsigned char* data;
    std::size_t size;
    // pos never exceeds size, because png_read_memory advances it only after checking that the
    // request fits.
    std::size_t pos;
};

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // The message of the last libpng error, copied by png_on_error and returned as the reason
    // text.
    char error[256] = {};
};

void png_read_memory(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // A short read becomes a libpng error, which jumps out of the read in progress instead of
    // returning partial rows.
    if (count > source->size - source->pos) png_error(png, "the PNG data ends early");
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
}

void png_on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    // Never returns. Control resumes at the setjmp of whichever wrapper made the failing call.
    png_longjmp(png, 1);
}

// Warnings are dropped, and only errors stop decoding.
void png_on_warning(png_structp, png_const_charp) {}

bool png_read_header(PngState* state, png_uint_32* width, png_uint_32* height) {
    // setjmp returns non-zero when png_on_error jumps back here, so the function then reports
    // failure.
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_structp png = state->png;
    png_infop info = state->info;
    png_read_info(png, info);
    int bit_depth = 0;
    int color_type = 0;
    png_get_IHDR(png, info, width, height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    // These transforms bring every colour type and depth to 8-bit RGBA: palettes and gray become
    // RGB, tRNS becomes a real alpha channel, 16-bit samples are scaled, and the filler adds an
    // opaque alpha byte where none exists.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Scaled (v × 255 / 65535, rounded), not cut and not gamma-corrected.
    if (bit_depth == 16) png_set_scale_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image assemble interlaced passes into full rows.
    png_set_interlace_handling(png);
    // Refreshes info so the row size reflects the transforms, which decode_png then checks.
    png_read_update_info(png, info);
    return true;
}

bool png_read_rows(PngState* state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    png_read_image(state->png, rows);
    return true;
}

tl::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
    PngState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, png_on_error, png_on_warning);
    if (state.png == nullptr) return tl::unexpected(std::string("Couldn't start the PNG decoder."));
    state.info = png_create_info_struct(state.png);
    // Release runs on every return after this point, failures included. Info may still be null
    // here, in which case null is passed for it.
    struct Release {
        PngState& s;
        ~Release() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
    } release{state};
    if (state.info == nullptr) return tl::unexpected(std::string("Couldn't start the PNG decoder."));

    // The source only views the caller's bytes, which stay alive for the whole call.
    PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    png_set_read_fn(state.png, &source, png_read_memory);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!png_read_header(&state, &width, &height)) return tl::unexpected(std::string(state.error));
    if (over_limit(width, height)) return tl::unexpected(too_large_text(width, height));
    // After the transforms, each row must be exactly width × 4 bytes to match the RgbaImage row
    // layout. Otherwise the rows written below would overrun.
    if (png_get_rowbytes(state.png, state.info) != std::size_t{width} * 4)
        return tl::unexpected(std::string("The PNG's pixel layout isn't supported."));

    RgbaImage image(width, height);
    std::vector<png_bytep> rows(height);
    // libpng writes each row straight into the picture's memory, so no second copy is made.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.at(0, y);
    if (!png_read_rows(&state, rows.data())) return tl::unexpected(std::string(state.error));
    return image;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member, because jpeg_on_error casts the library's err pointer back to
    // JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

void jpeg_on_error(j_common_ptr common) {
    auto* error = reinterpret_cast<JpegError*>(common->err);
    (*common->err->format_message)(common, error->text);
    // Jumps to whichever wrapper set the jump point last, which then returns false.
    std::longjmp(error->jump, 1);
}

// Data that ends early (the file, or a scan's coded data) is damage: libjpeg would pad it and
// draw the rest grey, so a few hundred bytes could pass as a huge picture. Other warnings stay
// quiet.
void jpeg_on_message(j_common_ptr common, int level) {
    const int code = common->err->msg_code;
    // A negative level means a warning. Only the two end-of-data warnings are promoted to errors.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_on_error(common);
}

// The error manager of a decoder or encoder: errors and a premature end jump back with their
// text, other warnings are quiet.
jpeg_error_mgr* jpeg_errors(JpegError& error) {
    jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
    manager->error_exit = jpeg_on_error;
    manager->emit_message = jpeg_on_message;
    return manager;
}

struct JpegDecoder {
    jpeg_decompress_struct info;
    JpegError error;
    // Set when the file's colour space is CMYK or YCCK. Raw CMYK is then output and converted in
    // decode_jpeg.
    bool cmyk;
    // Set when the file carries an Adobe marker, whose inks are taken as already inverted.
    bool inverted;
};

bool jpeg_read_start(JpegDecoder* d, const unsigned char* data, unsigned long size) {
    if (setjmp(d->error.jump)) return false;
    jpeg_create_decompress(&d->info);
    jpeg_mem_src(&d->info, data, size);
    jpeg_read_header(&d->info, TRUE);
    d->cmyk = d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK;
    d->inverted = d->info.saw_Adobe_marker;
    // Both output spaces give 4 bytes per pixel, so either one fits the picture's rows.
    d->info.out_color_space = d->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    return true;
}

// What a file with several scans keeps while it is read: every coefficient of the picture, as
// libjpeg lays it out (each component's blocks rounded up to its sampling factors).
std::uint64_t jpeg_coefficient_bytes(j_decompress_ptr info) {
    // Single-scan files are decoded row by row and keep no whole-picture coefficients.
    if (!jpeg_has_multiple_scans(info)) return 0;
    std::uint64_t blocks = 0;
    for (int ci = 0; ci < info->num_components; ++ci) {
        const jpeg_component_info& c = info->comp_info[ci];
        // Rounds n up to a multiple of m. For example, 5 × 3 blocks with factors 2 and 2 count as
        // 6 × 4 = 24 blocks of sizeof(JBLOCK) bytes.
        const auto up = [](std::uint64_t n, std::uint64_t m) { return m == 0 ? n : (n + m - 1) / m * m; };
        blocks += up(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                  up(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor));
    }
    return blocks * sizeof(JBLOCK);
}

// Starts the decompression; a file with several scans is read whole here, so damage in it is
// found before any pixel memory exists.
bool jpeg_begin(JpegDecoder* d, long memory_left) {
    if (setjmp(d->error.jump)) return false;
    // The backstop: without a backing store the library fails once its own memory would pass
    // what the picture may still use.
    d->info.mem->max_memory_to_use = memory_left;
    jpeg_start_decompress(&d->info);
    return true;
}

bool jpeg_read_pixels(JpegDecoder* d, unsigned char* pixels) {
    if (setjmp(d->error.jump)) return false;
    const std::size_t stride = std::size_t{d->info.output_width} * 4;
    while (d->info.output_scanline < d->info.output_height) {
        // Each scanline goes straight to its row in the picture, where row y starts at y × width ×
        // 4.
        JSAMPROW row = pixels + stride * d->info.output_scanline;
        jpeg_read_scanlines(&d->info, &row, 1);
    }
    // Finishing also runs under the jump point, so damage it reports at the end still fails the
    // decode.
    jpeg_finish_decompress(&d->info);
    return true;
}

tl::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes) {
    auto decoder = std::make_unique<JpegDecoder>();
    JpegDecoder* d = decoder.get();
    // Zeroed before the error manager is attached, so Release destroys a struct in a known state
    // even if creation never ran.
    std::memset(d, 0, sizeof *d);
    d->info.err = jpeg_errors(d->error);
    struct Release {
        JpegDecoder* d;
        ~Release() { jpeg_destroy_decompress(&d->info); }
    } release{d};

    if (!jpeg_read_start(d, reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned long>(bytes.size())))
        return tl::unexpected(std::string(d->error.text));
    // Data cut short has no end marker after its first scan (in coded data a 0xFF byte is
    // always followed by 0x00 or a restart marker): refused before the decoder sets any memory
    // aside for it.
    const std::string_view coded(reinterpret_cast<const char*>(d->info.src->next_input_byte),
                                 d->info.src->bytes_in_buffer);
    // After the header, the source's unread buffer holds the rest of the file, and the end marker
    // is searched for across all of it.
    if (coded.find("\xFF\xD9") == std::string_view::npos)
        return tl::unexpected(std::string("Premature end of JPEG file"));
    const std::uint32_t width = d->info.image_width;
    const std::uint32_t height = d->info.image_height;
    if (over_limit(width, height)) return tl::unexpected(too_large_text(width, height));
    // The picture and the decoder's coefficients share the limit, checked from the header.
    const std::uint64_t picture_bytes = std::uint64_t{width} * height * 4;
    const std::uint64_t coefficient_bytes = jpeg_coefficient_bytes(&d->info);
    // For example, if the picture takes all but 1 MB of the limit, a progressive file needing 2 MB
    // of coefficients is refused before decoding starts.
    if (coefficient_bytes > kMaxDecodedImageBytes - picture_bytes)
        return tl::unexpected(too_large_text(width, height));

    // The remainder of the limit after the picture, narrowed to libjpeg's long field.
    if (!jpeg_begin(d, static_cast<long>(kMaxDecodedImageBytes - picture_bytes)))
        return tl::unexpected(std::string(d->error.text));
    // The picture was sized from the header, so any other output size wouldn't fit its buffer.
    if (d->info.output_width != width || d->info.output_height != height)
        return tl::unexpected(std::string("The JPEG's size changed while decoding."));
    RgbaImage image(width, height);
    if (!jpeg_read_pixels(d, image.pixels.data())) return tl::unexpected(std::string(d->error.text));
    if (d->cmyk) {
        // Adobe's files store the inks inverted; convert in place to RGB with full alpha.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            unsigned c = image.pixels[i], m = image.pixels[i + 1], y = image.pixels[i + 2], k = image.pixels[i + 3];
            if (!d->inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            // Each channel is ink times black over 255, rounded. For example, c = 255 and k = 128
            // give (32640 + 127) / 255 = 128.
            image.pixels[i] = static_cast<std::uint8_t>((c * k + 127) / 255);
            image.pixels[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            image.pixels[i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
            image.pixels[i + 3] = 255;
        }
    }
    return image;
}

// ---- WebP ---------------------------------------------------------------------------------

tl::expected<RgbaImage, std::string> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int width = 0;
    int height = 0;
    // Only the header is read. Non-positive sizes are refused so the unsigned casts below stay in
    // range.
    if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0)
        return tl::unexpected(std::string("The WebP header is damaged."));
    if (over_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return tl::unexpected(too_large_text(width, height));
    RgbaImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // Decodes straight into the picture with a stride of width × 4. A null result means the data
    // is damaged or unsupported.
    if (WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), width * 4) == nullptr)
        return tl::unexpected(std::string("The WebP data is damaged or uses a feature Corvyn can't read."));
    return image;
}

// ---- PNG encoding -------------------------------------------------------------------------

void png_write_memory(png_structp png, png_bytep data, png_size_t count) {
    // The output string is passed as libpng's io pointer, and each chunk is appended to it.
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), count);
}

// There is nothing to flush when writing to memory.
void png_flush_memory(png_structp) {}

bool png_write_all(PngState* state, const RgbaImage* image, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state->png))) return false;
    // The output is always 8-bit RGBA, not interlaced, with default compression and filters.
    png_set_IHDR(state->png, state->info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state->png, state->info);
    png_write_image(state->png, rows);
    png_write_end(state->png, nullptr);
    return true;
}

// ---- JPEG encoding ------------------------------------------------------------------------

struct JpegEncoder {
    jpeg_compress_struct info;
    JpegError error;
    // The output buffer and its length, both filled by jpeg_mem_dest. Release in encode_jpeg frees
    // the buffer with std::free.
    unsigned char* buffer;
    unsigned long size;
};

bool jpeg_write_all(JpegEncoder* e, const RgbaImage* image, int quality) {
    if (setjmp(e->error.jump)) return false;
    jpeg_create_compress(&e->info);
    jpeg_mem_dest(&e->info, &e->buffer, &e->size);
    e->info.image_width = image->width;
    e->info.image_height = image->height;
    e->info.input_components = 4;
    // The fourth byte of each pixel is read but ignored, so alpha is dropped.
    e->info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&e->info);
    jpeg_set_quality(&e->info, quality, TRUE);
    // Sampling factors of 1 on every component keep full colour resolution.
    for (int i = 0; i < e->info.num_components; ++i) {
        e->info.comp_info[i].h_samp_factor = 1;
        e->info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&e->info, TRUE);
    const std::size_t stride = std::size_t{image->width} * 4;
    while (e->info.next_scanline < e->info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(image->pixels.data()) + stride * e->info.next_scanline;
        jpeg_write_scanlines(&e->info, &row, 1);
    }
    jpeg_finish_compress(&e->info);
    return true;
}

}  // namespace

// Picks the decoder by content, never by extension. substr makes short input simply fail to match.
ImageFormat sniff_image_format(std::string_view bytes) {
    if (bytes.substr(0, 8) == kPngSignature) return ImageFormat::Png;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF)
        return ImageFormat::Jpeg;
    // WebP is a RIFF container whose form type sits at byte 8.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return ImageFormat::Webp;
    return ImageFormat::Unknown;
}

tl::expected<RgbaImage, std::string> decode_image(std::string_view bytes) {
    switch (sniff_image_format(bytes)) {
        case ImageFormat::Png: return decode_png(bytes);
        case ImageFormat::Jpeg: return decode_jpeg(bytes);
        case ImageFormat::Webp: return decode_webp(bytes);
        case ImageFormat::Unknown: break;
    }
    return tl::unexpected(std::string("The file isn't a PNG, JPEG or WebP picture."));
}

tl::expected<std::string, std::string> encode_png(const RgbaImage& image) {
    // The buffer must match width × height × 4, because rows are taken at fixed offsets.
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return tl::unexpected(std::string("The picture's pixels don't match its size."));
    PngState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_on_error, png_on_warning);
    if (state.png == nullptr) return tl::unexpected(std::string("Couldn't start the PNG encoder."));
    state.info = png_create_info_struct(state.png);
    struct Release {
        PngState& s;
        ~Release() { png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr); }
    } release{state};
    if (state.info == nullptr) return tl::unexpected(std::string("Couldn't start the PNG encoder."));

    std::string out;
    png_set_write_fn(state.png, &out, png_write_memory, png_flush_memory);
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.at(0, y));
    if (!png_write_all(&state, &image, rows.data())) return tl::unexpected(std::string(state.error));
    return out;
}

tl::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality) {
    // Refuses empty pictures as well as mismatched buffers before any library state exists.
    if (image.empty() || image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return tl::unexpected(std::string("The picture is empty or its pixels don't match its size."));
    auto encoder = std::make_unique<JpegEncoder>();
    JpegEncoder* e = encoder.get();
    std::memset(e, 0, sizeof *e);
    e->info.err = jpeg_errors(e->error);
    struct Release {
        JpegEncoder* e;
        ~Release() {
            // Destroys the encoder, then frees the output buffer, whether or not encoding
            // succeeded.
            jpeg_destroy_compress(&e->info);
            std::free(e->buffer);
        }
    } release{e};
    if (!jpeg_write_all(e, &image, quality)) return tl::unexpected(std::string(e->error.text));
    return std::string(reinterpret_cast<const char*>(e->buffer), e->size);
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // For example, 10 bytes make 4 groups, which is 16 characters including the padding.
    out.reserve((bytes.size() + 2) / 3 * 4);
    // EVP_EncodeBlock takes an int length: whole groups of three at a time.
    constexpr std::size_t kChunk = 3 * 1024 * 1024;
    // Every full chunk is a multiple of 3, so only the last chunk can carry = padding, and the
    // joined pieces equal a single-pass encoding. The buffer holds 4 characters per 3 bytes plus
    // the terminating NUL that EVP_EncodeBlock writes.
    std::vector<unsigned char> buffer(kChunk / 3 * 4 + 1);
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, bytes.size() - at);
        const int written = EVP_EncodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                            static_cast<int>(n));
        // written excludes the NUL, so only the encoded characters are appended.
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    return out;
}

}  // namespace corvyn::mods
