// PNG pictures through Debian's libpng, and picture files of either kind.
// libpng reports errors by longjmp: all of its work happens in decodePng,
// whose frame holds nothing that needs a destructor, and every C++ object
// it fills lives in its caller.
#include <png.h>

#include <cstring>
#include <stdexcept>

#include "builder/write/files.h"
#include "builder/look/pictures.h"

namespace {

struct PngInput {
    const Bytes* file;
    size_t at;
};

struct PngOutput {
    std::string error;
    uint32_t width = 0, height = 0;
    bool paletted = false;
    std::vector<uint32_t> palette;    // composited on the button face
    Bytes pixels;                     // an index per pixel, or red, green, blue, alpha
    std::vector<png_bytep> rowPointers;
};

// libpng's read callback: it copies count bytes from the held file and advances at, or raises a
// libpng error when fewer than count remain, which reaches onError.
void readInput(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (count > input->file->size() - input->at) png_error(png, "the file ends early (truncated)");
    std::memcpy(out, input->file->data() + input->at, count);
    input->at += count;
}

// The message lands in the PngOutput registered as the error pointer in readPng, then control
// jumps to decodePng's setjmp.
void onError(png_structp png, png_const_charp message) {
    static_cast<PngOutput*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Rounded blend of one channel over the face: value 255 at alpha 128 over 192 gives (32640 + 24384
// + 127) / 255 = 224.
uint8_t overButtonFace(uint32_t value, uint32_t alpha, uint32_t face) {
    return static_cast<uint8_t>((value * alpha + face * (255 - alpha) + 127) / 255);
}

uint32_t composite(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    return uint32_t(overButtonFace(red, alpha, (BUTTON_FACE_RGB >> 16) & 0xFF)) << 16 |
           uint32_t(overButtonFace(green, alpha, (BUTTON_FACE_RGB >> 8) & 0xFF)) << 8 |
           overButtonFace(blue, alpha, BUTTON_FACE_RGB & 0xFF);
}

// Kept out of decodePng: a string built in a function that calls setjmp has
// locals that a longjmp may leave clobbered.
[[gnu::noinline]] void describeOversizedPicture(PngOutput& out, png_uint_32 width, png_uint_32 height) {
    out.error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; each side must be 1 to " + std::to_string(int(LARGEST_PICTURE_SIDE));
}

// Returns true with out filled, or false with out.error set, either by its own checks or by
// onError jumping back to the setjmp below; every object it touches lives in out, input or libpng.
bool decodePng(png_structp png, png_infop info, PngInput& input, PngOutput& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &input, readInput);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    // A larger side is refused before any row memory is sized from it.
    if (width > LARGEST_PICTURE_SIDE || height > LARGEST_PICTURE_SIDE) {
        describeOversizedPicture(out, width, height);
        return false;
    }
    out.width = width;
    out.height = height;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        png_get_PLTE(png, info, &entries, &count);
        // tRNS gives alphas for the first alphaCount palette entries only; later entries count as
        // opaque, alpha 255.
        png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        out.paletted = true;
        for (int i = 0; i < count; ++i)
            out.palette.push_back(composite(entries[i].red, entries[i].green, entries[i].blue,
                                            i < alphaCount ? alphas[i] : 255));
        png_set_packing(png);   // 1, 2 and 4-bit indexes to one byte each
    } else {
        // Every non-paletted form is brought to 8-bit red, green, blue, alpha, so each pixel is
        // exactly 4 bytes.
        png_set_expand(png);    // grey below 8 bits to 8, a transparent colour to alpha
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);   // only where there is no alpha yet
    }
    png_read_update_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    // A paletted image must end up one byte per pixel and any other four; anything else would
    // break the indexing in readPng.
    if (stride != size_t(width) * (out.paletted ? 1 : 4)) {
        out.error = "an unexpected pixel layout";
        return false;
    }
    out.pixels.resize(stride * height);
    out.rowPointers.resize(height);
    // Rows come out of libpng top row first, each stride bytes into pixels.
    for (png_uint_32 y = 0; y < height; ++y) out.rowPointers[y] = out.pixels.data() + y * stride;
    png_read_image(png, out.rowPointers.data());
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Picture readPng(const Bytes& file, const std::string& fileName) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) throw std::runtime_error(fileName + ": not a PNG file");
    PngInput input{&file, 0};
    PngOutput out;
    // out is registered as the error pointer so onError can store libpng's message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::runtime_error(fileName + ": out of memory reading the PNG");
    }
    bool decoded = decodePng(png, info, input, out);
    // The libpng structures are released on success and failure alike, before any throw.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) throw std::runtime_error(fileName + ": a damaged or unsupported PNG: " + out.error);

    // Non-paletted pixels are composited and left to pictureFromPixels, which picks 8 or 24 bits
    // by the colour count; they are already top row first, as it expects.
    if (!out.paletted) {
        std::vector<uint32_t> pixels(size_t(out.width) * out.height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* p = out.pixels.data() + 4 * i;
            pixels[i] = composite(p[0], p[1], p[2], p[3]);
        }
        return pictureFromPixels(out.width, out.height, pixels);
    }
    Picture picture;
    picture.width = out.width;
    picture.height = out.height;
    picture.bitsPerPixel = 8;
    picture.palette = out.palette;
    // Rows are padded to 4 bytes: a width of 5 gives a stride of 8, with 3 zero bytes from the
    // assign.
    uint32_t stride = rowBytes(out.width, 8);
    picture.rows.assign(size_t(stride) * out.height, 0);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* source = out.pixels.data() + size_t(out.height - 1 - y) * out.width;   // bottom row first
        // An index can exceed the PLTE count, so each one is checked against the palette.
        for (uint32_t x = 0; x < out.width; ++x)
            if (source[x] >= picture.palette.size())
                throw std::runtime_error(fileName + ": a damaged PNG: a pixel uses colour " + std::to_string(source[x]) +
                                         ", past the palette of " + std::to_string(picture.palette.size()));
        std::copy(source, source + out.width, picture.rows.begin() + size_t(y) * stride);
    }
    return picture;
}

Bytes loadPicture(const std::string& path) {
    Bytes file = readWholeFile(path);
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 8-byte PNG signature is tested first, then "BM"; both routes end in writeBmp.
    if (file.size() >= 8 && std::memcmp(file.data(), pngSignature, 8) == 0) return writeBmp(readPng(file, path));
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return writeBmp(readBmp(file, path));
    throw std::runtime_error(path + ": neither a BMP nor a PNG picture");
}
