// Build-time tool: draws the application icon at every size the desktop asks for.
//
//   draw-icons OUTPUT_FOLDER WINDOW_ICON.cpp
//
// Writes OUTPUT_FOLDER/<N>x<N>.png for the hicolor sizes and a C++ source holding the 32 x 32
// image as 8-bit RGBA rows, top to bottom, for the window itself (see config/app_config.h).
// The picture: a jade square with curved corners on a transparent ground, carrying a linen
// capsule outline with a solid bar inside it. Each pixel is the coverage of 8 x 8 samples.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Colour {
    double r, g, b;
};
constexpr Colour kJade = { 0x23, 0x70, 0x5F };
constexpr Colour kLinen = { 0xF5, 0xF1, 0xEA };

// Inside a rectangle with rounded corners; coordinates in units of the icon's side.
bool inside_rounded(
    double x, double y, double left, double top, double right, double bottom, double radius)
{
    if (x < left || x > right || y < top || y > bottom)
        return false;
    double cx = std::clamp(x, left + radius, right - radius);
    double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

enum class Paint { None, Jade, Linen };

Paint paint_at(double x, double y)
{
    if (!inside_rounded(x, y, 0.02, 0.02, 0.98, 0.98, 0.22))
        return Paint::None;
    // The capsule: a pill outline across the middle.
    const double left = 0.17, right = 0.83, top = 0.33, bottom = 0.67;
    const double stroke = 0.075;
    bool outer = inside_rounded(x, y, left, top, right, bottom, (bottom - top) / 2);
    bool inner = inside_rounded(x, y, left + stroke, top + stroke, right - stroke, bottom - stroke,
        (bottom - top) / 2 - stroke);
    if (outer && !inner)
        return Paint::Linen;
    // The bar inside, filled part way, as a level or progress mark.
    const double gap = stroke + 0.055;
    if (inside_rounded(x, y, left + gap, top + gap, 0.58, bottom - gap, (bottom - top) / 2 - gap))
        return Paint::Linen;
    return Paint::Jade;
}

std::vector<std::uint8_t> draw(int size)
{
    constexpr int kSamples = 8;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    double x = (px + (sx + 0.5) / kSamples) / size;
                    double y = (py + (sy + 0.5) / kSamples) / size;
                    Paint paint = paint_at(x, y);
                    if (paint == Paint::None)
                        continue;
                    const Colour& c = paint == Paint::Jade ? kJade : kLinen;
                    r += c.r, g += c.g, b += c.b, covered += 1;
                }
            }
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            if (covered > 0) {
                out[0] = static_cast<std::uint8_t>(std::lround(r / covered));
                out[1] = static_cast<std::uint8_t>(std::lround(g / covered));
                out[2] = static_cast<std::uint8_t>(std::lround(b / covered));
            }
            out[3]
                = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return rgba;
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, const char* type, const std::string& body)
{
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    out += typed;
    put_u32(out,
        static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

bool write_png(const std::string& path, int size, const std::vector<std::uint8_t>& rgba)
{
    std::string raw;
    for (int y = 0; y < size; ++y) {
        raw += '\0'; // no filter
        raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * size * 4]),
            static_cast<std::size_t>(size) * 4);
    }
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9)
        != Z_OK)
        return false;
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(size));
    put_u32(header, static_cast<std::uint32_t>(size));
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << png;
    return static_cast<bool>(out);
}

bool write_window_icon(const std::string& path, const std::vector<std::uint8_t>& rgba)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "// Generated by draw-icons: do not edit.\n"
        << "#include \"config/app_config.h\"\n\nnamespace meldo::config {\n\n"
        << "const std::array<std::uint8_t, kWindowIconBytes> kWindowIcon = {";
    for (std::size_t i = 0; i < rgba.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(rgba[i]) << ',';
    out << "\n};\n\n} // namespace meldo::config\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: draw-icons OUTPUT_FOLDER WINDOW_ICON.cpp\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        std::string name
            = folder + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        if (!write_png(name, size, draw(size))) {
            std::fprintf(stderr, "draw-icons: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    if (!write_window_icon(argv[2], draw(32))) {
        std::fprintf(stderr, "draw-icons: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
