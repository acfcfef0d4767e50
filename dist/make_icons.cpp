// Writes the two programs' icons from the shipped textures, at each of the sizes that
// desktops look for (48, 64, 128 and 256 pixels) or at the sizes given:
//   make_icons NOISE.bmp GRASS.bmp DIRECTORY [SIZE...]
// DIRECTORY/SIZExSIZE/noisegen.png is noisegen's start picture (at 256 pixels as it is,
// smaller ones averaged down from it, larger ones with each pixel repeated);
// DIRECTORY/SIZExSIZE/sceneview.png is one noise-textured box standing on a diamond of
// grass, seen from above at an angle (larger than 256 pixels, averaged down from the finer
// drawing itself). The folders must exist.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "image.h"

namespace {

constexpr int iconSize = 256;
// Drawn this many times larger and averaged down, so that the edges come out smooth.
constexpr int oversample = 4;
constexpr int canvasSize = iconSize * oversample;

struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

class Canvas {
  public:
    Canvas() : pixels_(size_t{canvasSize} * canvasSize) {}

    void paint(float x, float y, const Rgba& colour) {
        const int px = static_cast<int>(std::floor(x));
        const int py = static_cast<int>(std::floor(y));
        if (px >= 0 && py >= 0 && px < canvasSize && py < canvasSize) {
            pixels_[size_t(py) * canvasSize + px] = colour;
        }
    }

    // Each square of factor x factor canvas pixels averaged into one, for a picture of
    // canvasSize / factor pixels a side. Straight (not premultiplied) alpha, as PNG stores it.
    std::vector<unsigned char> downsampled(int factor) const {
        const int size = canvasSize / factor;
        std::vector<unsigned char> out(size_t(size) * size * 4);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                Rgba sum;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        const Rgba& p =
                            pixels_[size_t(y * factor + dy) * canvasSize + size_t(x * factor + dx)];
                        sum.r += p.r * p.a;
                        sum.g += p.g * p.a;
                        sum.b += p.b * p.a;
                        sum.a += p.a;
                    }
                }
                unsigned char* o = &out[(size_t(y) * size + x) * 4];
                const float samples = float(factor * factor);
                const float a = sum.a > 0.0f ? sum.a : 1.0f;
                o[0] = toByte(sum.r / a);
                o[1] = toByte(sum.g / a);
                o[2] = toByte(sum.b / a);
                o[3] = toByte(sum.a / samples);
            }
        }
        return out;
    }

  private:
    static unsigned char toByte(float v) {
        const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        return static_cast<unsigned char>(std::lround(clamped * 255.0f));
    }

    std::vector<Rgba> pixels_;
};

Rgba texel(const Image& texture, float s, float t) {
    const auto clampIndex = [](float v, uint32_t size) {
        const long i = static_cast<long>(v * static_cast<float>(size));
        return static_cast<uint32_t>(i < 0 ? 0 : (i >= long(size) ? long(size) - 1 : i));
    };
    Rgba c;
    texture.getPixel(clampIndex(s, texture.width), clampIndex(t, texture.height), c.r, c.g, c.b);
    c.a = 1.0f;
    return c;
}

// An isometric view: u to the lower right, v to the lower left, w up, all in canvas units.
struct Projection {
    float centreX;
    float centreY;
    float scale;
    void place(float u, float v, float w, float& x, float& y) const {
        x = centreX + (u - v) * 0.8660254f * scale;
        y = centreY + (u + v) * 0.5f * scale - w * scale;
    }
};

// Fills the parallelogram origin + s * edgeS + t * edgeT (s, t in 0..1, world units) with
// shade(s, t), point by point densely enough to leave no gaps.
template <typename Shade>
void fillFace(Canvas& canvas, const Projection& view, const float origin[3], const float edgeS[3],
              const float edgeT[3], Shade shade) {
    const int steps = 2 * canvasSize;
    for (int i = 0; i <= steps; ++i) {
        const float s = float(i) / steps;
        for (int j = 0; j <= steps; ++j) {
            const float t = float(j) / steps;
            float x = 0.0f;
            float y = 0.0f;
            view.place(origin[0] + s * edgeS[0] + t * edgeT[0],
                       origin[1] + s * edgeS[1] + t * edgeT[1],
                       origin[2] + s * edgeS[2] + t * edgeT[2], x, y);
            canvas.paint(x, y, shade(s, t));
        }
    }
}

void drawSceneIcon(Canvas& canvas, const Image& noise, const Image& grass) {
    const Projection view{canvasSize * 0.5f, canvasSize * 0.58f, canvasSize * 0.28f};

    const float groundOrigin[3] = {-1.0f, -1.0f, 0.0f};
    const float groundS[3] = {2.0f, 0.0f, 0.0f};
    const float groundT[3] = {0.0f, 2.0f, 0.0f};
    fillFace(canvas, view, groundOrigin, groundS, groundT,
             [&](float s, float t) { return texel(grass, s, t); });

    // The box shows its colour times one minus the texel, as sceneview draws its boxes; the
    // faces turned from the light are darker.
    const Rgba boxColour{1.0f, 0.55f, 0.1f, 1.0f};
    const auto boxFace = [&](float light) {
        return [&noise, boxColour, light](float s, float t) {
            const Rgba n = texel(noise, s, t);
            return Rgba{boxColour.r * (1.0f - n.r) * light, boxColour.g * (1.0f - n.g) * light,
                        boxColour.b * (1.0f - n.b) * light, 1.0f};
        };
    };
    const float half = 0.38f;
    const float height = 0.95f;
    const float top[3] = {-half, -half, height};
    const float alongU[3] = {2.0f * half, 0.0f, 0.0f};
    const float alongV[3] = {0.0f, 2.0f * half, 0.0f};
    const float down[3] = {0.0f, 0.0f, -height};
    const float rightFace[3] = {half, -half, height};
    const float leftFace[3] = {-half, half, height};
    fillFace(canvas, view, rightFace, alongV, down, boxFace(0.8f));
    fillFace(canvas, view, leftFace, alongU, down, boxFace(0.6f));
    fillFace(canvas, view, top, alongU, alongV, boxFace(1.0f));
}

std::vector<unsigned char> opaqueRgba(const Image& image) {
    std::vector<unsigned char> out;
    out.reserve(size_t{image.width} * image.height * 4);
    for (size_t i = 0; i < size_t{image.width} * image.height; ++i) {
        out.insert(out.end(), image.pixels + i * 3, image.pixels + i * 3 + 3);
        out.push_back(255);
    }
    return out;
}

// The picture of from x from pixels at to x to pixels: each new pixel is the mean of the old
// pixels it covers, weighted by how much of each it covers and by their opacity (scaled up,
// each new pixel lies within one old pixel and takes its colour).
std::vector<unsigned char> scaled(const std::vector<unsigned char>& rgba, int from, int to) {
    std::vector<unsigned char> out(size_t(to) * to * 4);
    const double step = double(from) / to;
    for (int y = 0; y < to; ++y) {
        for (int x = 0; x < to; ++x) {
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            double area = 0.0;
            for (int sy = int(y * step); sy < from && sy < (y + 1) * step; ++sy) {
                const double wy =
                    std::min<double>(sy + 1, (y + 1) * step) - std::max(double(sy), y * step);
                for (int sx = int(x * step); sx < from && sx < (x + 1) * step; ++sx) {
                    const double wx =
                        std::min<double>(sx + 1, (x + 1) * step) - std::max(double(sx), x * step);
                    const unsigned char* p = &rgba[(size_t(sy) * from + sx) * 4];
                    const double w = wx * wy;
                    const double a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += w * a * p[c];
                    }
                    sum[3] += w * a;
                    area += w;
                }
            }
            unsigned char* o = &out[(size_t(y) * to + x) * 4];
            for (int c = 0; c < 3; ++c) {
                o[c] = static_cast<unsigned char>(
                    std::lround(sum[3] > 0.0 ? std::min(255.0, sum[c] / sum[3]) : 0.0));
            }
            o[3] = static_cast<unsigned char>(std::lround(std::min(255.0, 255.0 * sum[3] / area)));
        }
    }
    return out;
}

bool writePng(const std::string& path, int width, int height,
              const std::vector<unsigned char>& rgba) {
    if (stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) == 0) {
        std::printf("Could not write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A size given on the command line: a whole number of pixels from 1 up to the icon's own
// size, or one that the drawing's canvas divides into whole squares above it.
bool parseSize(const char* text, int& size) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > canvasSize) {
        return false;
    }
    size = int(value);
    return size <= iconSize || canvasSize % size == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::printf("usage: make_icons NOISE.bmp GRASS.bmp DIRECTORY [SIZE...]\n");
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 4; i < argc; ++i) {
        int size = 0;
        if (!parseSize(argv[i], size)) {
            std::printf("not an icon size: %s\n", argv[i]);
            return 2;
        }
        sizes.push_back(size);
    }
    if (sizes.empty()) {
        sizes = {48, 64, 128, iconSize};
    }
    Image noise;
    Image grass;
    if (noise.loadBMP(argv[1]) == 0 || grass.loadBMP(argv[2]) == 0) {
        return 1;
    }
    if (noise.width != iconSize || noise.height != iconSize) {
        std::printf("%s is not %d x %d pixels\n", argv[1], iconSize, iconSize);
        return 1;
    }
    const std::string directory = argv[3];
    // Row 0 is the top row both in the BMP as noisegen shows it and in a PNG.
    const std::vector<unsigned char> noisegenIcon = opaqueRgba(noise);
    Canvas scene;
    drawSceneIcon(scene, noise, grass);
    const std::vector<unsigned char> sceneviewIcon = scene.downsampled(oversample);
    for (const int size : sizes) {
        const std::string folder =
            directory + "/" + std::to_string(size) + "x" + std::to_string(size);
        if (!writePng(folder + "/noisegen.png", size, size, scaled(noisegenIcon, iconSize, size)) ||
            !writePng(folder + "/sceneview.png", size, size,
                      size > iconSize ? scene.downsampled(canvasSize / size)
                                      : scaled(sceneviewIcon, iconSize, size))) {
            return 1;
        }
    }
    return 0;
}
