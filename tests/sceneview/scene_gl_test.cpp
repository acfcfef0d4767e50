// The scene drawn by real Mesa into an offscreen context: the colours the two texture modes
// give, the vertices sent, the GL state left behind and the textures made from BMP files.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "box_table.h"
#include "egl_context.h"
#include "image.h"
#include "scene.h"
#include "test_support.h"

namespace {

using gltest::Rgb;

// Seen from straight above: world x to the right, world -z up, 5 world units per pixel, the
// ground square (+-500) inside the picture with a margin of background around it.
constexpr int viewSize = 240;
constexpr float viewHalfExtent = 600.0f;
constexpr Rgb background = {64, 64, 64};  // 0.25 of 255, rounded

// Two rounding steps (texel to float, blend back to bytes) may each cost a unit.
constexpr int colourTolerance = 1;

using TableBox = testsupport::DocumentedBox;
using testsupport::documentedBoxes;
static_assert(Scene::boxCount == testsupport::documentedBoxCount, "five boxes");

// The viewer's own settings around a frame: grey clear colour, depth test, tightly packed
// texture rows; then a projection and a view of our choosing.
void setViewerState() {
    glClearColor(0.25f, 0.25f, 0.25f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-viewHalfExtent, viewHalfExtent, -viewHalfExtent, viewHalfExtent, 1.0, 2000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 1000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0);
}

void drawFrame(const Scene& s) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.draw();
    glFinish();
}

// The pixel that shows the world point (x, z) in the top-down view.
int pixelX(float x) {
    return static_cast<int>((x + viewHalfExtent) / 5.0f);
}
int pixelY(float z) {
    return static_cast<int>((viewHalfExtent - z) / 5.0f);
}

void expectColour(const Rgb& actual, const Rgb& expected, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.r, expected.r, colourTolerance);
    EXPECT_NEAR(actual.g, expected.g, colourTolerance);
    EXPECT_NEAR(actual.b, expected.b, colourTolerance);
}

// A BMP file of width x height pixels, each given by pixel(x, y) as red, green, blue bytes.
template <typename PixelFn>
void writeBmp(const std::string& path, uint32_t width, uint32_t height, PixelFn pixel) {
    Image image(width, height);
    ASSERT_NE(image.pixels, nullptr);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Rgb rgb = pixel(x, y);
            unsigned char* p = image.pixels + (static_cast<size_t>(y) * width + x) * 3;
            p[0] = static_cast<unsigned char>(rgb.r);
            p[1] = static_cast<unsigned char>(rgb.g);
            p[2] = static_cast<unsigned char>(rgb.b);
        }
    }
    ASSERT_EQ(image.saveBMP(path.c_str()), 1);
}

void writeUniformBmp(const std::string& path, uint32_t width, uint32_t height, Rgb texel) {
    writeBmp(path, width, height, [texel](uint32_t, uint32_t) { return texel; });
}

// Distinct bytes everywhere, so that a shifted or flipped row shows.
unsigned char patternByte(size_t index) {
    return static_cast<unsigned char>(index * 37 + 11);
}

void writePatternBmp(const std::string& path, uint32_t width, uint32_t height) {
    writeBmp(path, width, height, [width](uint32_t x, uint32_t y) {
        const size_t base = (static_cast<size_t>(y) * width + x) * 3;
        return Rgb{patternByte(base), patternByte(base + 1), patternByte(base + 2)};
    });
}

class SceneGlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(context_.ok()) << context_.error();
        setViewerState();
    }

    std::string file(const std::string& name) const { return dir_.file(name); }

    gltest::EglContext context_{viewSize, viewSize};
    testsupport::ScratchDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Colours on screen

struct ColourCase {
    const char* name;
    std::optional<Rgb> cubeTexel;    // no value: the cube texture file is missing
    std::optional<Rgb> groundTexel;  // likewise for the ground
};

// Names for the test list, in place of raw bytes.
void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.name;
}

class SceneColourTest : public SceneGlTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(SceneColourTest, BoxesShowColourTimesOneMinusTexelAndGroundShowsItsTexel) {
    const ColourCase& param = GetParam();
    Scene s;
    if (param.cubeTexel) {
        // Sides that are not powers of two on purpose: the scene passes them through.
        writeUniformBmp(file("cube.bmp"), 5, 3, *param.cubeTexel);
    }
    if (param.groundTexel) {
        writeUniformBmp(file("ground.bmp"), 4, 4, *param.groundTexel);
    }
    testsupport::captureStdout([&] {
        EXPECT_EQ(s.loadCubeTexture(file("cube.bmp").c_str()), param.cubeTexel ? 1 : 0);
        EXPECT_EQ(s.loadGroundTexture(file("ground.bmp").c_str()), param.groundTexel ? 1 : 0);
    });
    drawFrame(s);

    for (int i = 0; i < Scene::boxCount; ++i) {
        const TableBox& box = documentedBoxes[i];
        // GL_BLEND with the environment colour left at zero: colour * (1 - texel).
        const Rgb texel = param.cubeTexel.value_or(Rgb{0, 0, 0});
        const Rgb expected = {static_cast<int>(box.r) * (255 - texel.r),
                              static_cast<int>(box.g) * (255 - texel.g),
                              static_cast<int>(box.b) * (255 - texel.b)};
        expectColour(context_.pixel(pixelX(box.cx), pixelY(box.cz)), expected,
                     "top of box " + std::to_string(i + 1));
    }
    // GL_REPLACE shows the texel; untextured, the ground keeps box 5's colour.
    const Rgb ground = param.groundTexel.value_or(Rgb{255, 0, 255});
    expectColour(context_.pixel(pixelX(-300.0f), pixelY(300.0f)), ground,
                 "ground near (-300, 300)");
    expectColour(context_.pixel(pixelX(400.0f), pixelY(-450.0f)), ground,
                 "ground near (400, -450)");
    expectColour(context_.pixel(2, 2), background, "background beyond the ground");
}

INSTANTIATE_TEST_SUITE_P(
    Textures, SceneColourTest,
    ::testing::Values(ColourCase{"NoTextures", std::nullopt, std::nullopt},
                      ColourCase{"BlackBoxesWhiteGround", Rgb{0, 0, 0}, Rgb{255, 255, 255}},
                      ColourCase{"WhiteBoxesBlackGround", Rgb{255, 255, 255}, Rgb{0, 0, 0}},
                      ColourCase{"MidGrey", Rgb{128, 128, 128}, Rgb{128, 128, 128}},
                      ColourCase{"ChannelsApart", Rgb{64, 128, 192}, Rgb{10, 200, 90}},
                      ColourCase{"OnlyGroundMissing", Rgb{128, 128, 128}, std::nullopt},
                      ColourCase{"OnlyCubeMissing", std::nullopt, Rgb{10, 200, 90}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST_F(SceneGlTest, TwoDrawsGiveTheSamePicture) {
    Scene s;
    writePatternBmp(file("cube.bmp"), 16, 16);
    writePatternBmp(file("ground.bmp"), 32, 8);
    ASSERT_EQ(s.loadCubeTexture(file("cube.bmp").c_str()), 1);
    ASSERT_EQ(s.loadGroundTexture(file("ground.bmp").c_str()), 1);

    drawFrame(s);
    const std::vector<unsigned char> first = context_.readRgb();
    drawFrame(s);
    const std::vector<unsigned char> second = context_.readRgb();
    EXPECT_TRUE(first == second);
    // The second picture is filled, not the outline left by GL_LINE: the ground shows inside.
    EXPECT_NE(context_.pixel(pixelX(-300.0f), pixelY(300.0f)).r, background.r);
}

// ---------------------------------------------------------------------------------------------
// GL state around draw

TEST_F(SceneGlTest, DrawLeavesLineModeTexturingOffGroundTextureAndReplace) {
    Scene s;
    writeUniformBmp(file("cube.bmp"), 2, 2, Rgb{0, 0, 0});
    writeUniformBmp(file("ground.bmp"), 2, 2, Rgb{0, 0, 0});
    ASSERT_EQ(s.loadCubeTexture(file("cube.bmp").c_str()), 1);
    ASSERT_EQ(s.loadGroundTexture(file("ground.bmp").c_str()), 1);
    GLfloat modelviewBefore[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewBefore);

    drawFrame(s);

    GLint polygonMode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], GL_LINE);
    EXPECT_EQ(polygonMode[1], GL_LINE);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), s.groundTexture);
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    EXPECT_EQ(envMode, GL_REPLACE);
    GLfloat colour[4] = {0, 0, 0, 0};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 0.0f);
    EXPECT_EQ(colour[2], 1.0f);
    EXPECT_EQ(colour[3], 1.0f);
    // The environment colour that GL_BLEND mixes in stays at its initial zero.
    GLfloat envColour[4] = {1, 1, 1, 1};
    glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, envColour);
    EXPECT_EQ(envColour[0] + envColour[1] + envColour[2] + envColour[3], 0.0f);
    // No matrix operation of its own.
    GLint matrixMode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    GLfloat modelviewAfter[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewAfter);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(modelviewAfter[i], modelviewBefore[i]) << "element " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---------------------------------------------------------------------------------------------
// Vertices sent, captured in feedback mode

// One vertex as GL_3D_COLOR_TEXTURE reports it, turned back into world coordinates.
struct SentVertex {
    float x, y, z;
    float r, g, b, a;
    float s, t;
};

bool sameVertex(const SentVertex& a, const SentVertex& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.s == b.s && a.t == b.t;
}

// Window coordinates under captureFeedback's mapping: x and y shifted by 1000, depth 0..1
// for z from 1000 down to -1000.
SentVertex toWorld(const GLfloat* v) {
    return SentVertex{v[0] - 1000.0f, v[1] - 1000.0f, 1000.0f - 2000.0f * v[2],
                      v[3],           v[4],           v[5],
                      v[6],           v[7],           v[8]};
}

template <typename DrawFn>
std::vector<std::vector<SentVertex>> captureFeedback(DrawFn draw) {
    static GLfloat buffer[8192];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-1000.0, 1000.0, -1000.0, 1000.0, -1000.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, 2000, 2000);
    glFeedbackBuffer(static_cast<GLsizei>(sizeof buffer / sizeof buffer[0]), GL_3D_COLOR_TEXTURE,
                     buffer);
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    glViewport(0, 0, viewSize, viewSize);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    std::vector<std::vector<SentVertex>> polygons;
    EXPECT_GE(used, 0) << "feedback buffer overflow";
    constexpr int floatsPerVertex = 11;  // x y z, r g b a, s t r q
    for (GLint i = 0; i < used;) {
        if (buffer[i] != static_cast<GLfloat>(GL_POLYGON_TOKEN)) {
            ADD_FAILURE() << "unexpected feedback token " << buffer[i] << " at " << i;
            break;
        }
        const int count = static_cast<int>(buffer[i + 1]);
        i += 2;
        std::vector<SentVertex> polygon;
        for (int k = 0; k < count; ++k, i += floatsPerVertex) {
            polygon.push_back(toWorld(&buffer[i]));
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

// One quadrilateral as sent: its vertices in order where GL kept them whole, otherwise the
// two triangles GL split it into.
struct SentQuad {
    std::vector<SentVertex> whole;
    std::vector<SentVertex> first, second;
};

std::vector<SentQuad> quadsOf(const std::vector<std::vector<SentVertex>>& polygons) {
    std::vector<SentQuad> quads;
    for (size_t i = 0; i < polygons.size(); ++i) {
        if (polygons[i].size() == 4) {
            quads.push_back(SentQuad{polygons[i], {}, {}});
        } else if (polygons[i].size() == 3 && i + 1 < polygons.size() &&
                   polygons[i + 1].size() == 3) {
            quads.push_back(SentQuad{{}, polygons[i], polygons[i + 1]});
            ++i;
        } else {
            ADD_FAILURE() << "polygon " << i << " has " << polygons[i].size() << " vertices";
        }
    }
    return quads;
}

struct ExpectedVertex {
    float s, t;
    float x, y, z;
};

const float cornerS[4] = {0, 0, 1, 1};
const float cornerT[4] = {0, 1, 1, 0};

// The face table: for each face and vertex, the signs with which halfSize joins center.
const int faceSigns[6][4][3] = {
    {{+1, +1, +1}, {+1, +1, -1}, {-1, +1, -1}, {-1, +1, +1}},  // top (+y)
    {{+1, -1, +1}, {+1, -1, -1}, {-1, -1, -1}, {-1, -1, +1}},  // bottom (-y)
    {{+1, +1, +1}, {+1, +1, -1}, {+1, -1, -1}, {+1, -1, +1}},  // side (+x)
    {{-1, +1, +1}, {-1, +1, -1}, {-1, -1, -1}, {-1, -1, +1}},  // side (-x)
    {{+1, +1, +1}, {-1, +1, +1}, {-1, -1, +1}, {+1, -1, +1}},  // side (+z)
    {{+1, +1, -1}, {-1, +1, -1}, {-1, -1, -1}, {+1, -1, -1}},  // side (-z)
};

std::vector<ExpectedVertex> expectedFace(const TableBox& box, int face) {
    std::vector<ExpectedVertex> corners;
    for (int k = 0; k < 4; ++k) {
        const int* sign = faceSigns[face][k];
        corners.push_back(ExpectedVertex{cornerS[k], cornerT[k], box.cx + sign[0] * box.hx,
                                         box.cy + sign[1] * box.hy, box.cz + sign[2] * box.hz});
    }
    return corners;
}

const std::vector<ExpectedVertex> groundCorners = {
    {0, 0, 500, 0, 500}, {0, 1, 500, 0, -500}, {1, 1, -500, 0, -500}, {1, 0, -500, 0, 500}};

// Positions survive the round trip through window coordinates to a few thousandths.
constexpr float positionTolerance = 0.01f;

bool matches(const SentVertex& v, const ExpectedVertex& e) {
    return v.s == e.s && v.t == e.t && std::abs(v.x - e.x) < positionTolerance &&
           std::abs(v.y - e.y) < positionTolerance && std::abs(v.z - e.z) < positionTolerance;
}

// Index in expected of the corner that v is, or -1.
int cornerOf(const SentVertex& v, const std::vector<ExpectedVertex>& expected) {
    for (size_t k = 0; k < expected.size(); ++k) {
        if (matches(v, expected[k])) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

void expectQuad(const SentQuad& quad, const std::vector<ExpectedVertex>& expected, float r, float g,
                float b) {
    std::vector<SentVertex> all = quad.whole;
    all.insert(all.end(), quad.first.begin(), quad.first.end());
    all.insert(all.end(), quad.second.begin(), quad.second.end());
    for (const SentVertex& v : all) {
        const int corner = cornerOf(v, expected);
        EXPECT_NE(corner, -1) << "stray vertex (" << v.x << ", " << v.y << ", " << v.z
                              << ") with (s, t) (" << v.s << ", " << v.t << ")";
        EXPECT_EQ(v.r, r);
        EXPECT_EQ(v.g, g);
        EXPECT_EQ(v.b, b);
        EXPECT_EQ(v.a, 1.0f);
    }
    if (!quad.whole.empty()) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(
                matches(quad.whole[static_cast<size_t>(k)], expected[static_cast<size_t>(k)]))
                << "vertex " << k + 1;
        }
        return;
    }
    // Split in two, the quad keeps its vertex order only if the edge the triangles share
    // joins opposite corners of the table's order (1-3 or 2-4); all four corners appear.
    std::vector<int> shared;
    bool seen[4] = {false, false, false, false};
    for (const SentVertex& v : quad.first) {
        const int corner = cornerOf(v, expected);
        if (corner < 0) {
            continue;
        }
        seen[corner] = true;
        for (const SentVertex& w : quad.second) {
            if (sameVertex(v, w)) {
                shared.push_back(corner);
            }
        }
    }
    for (const SentVertex& v : quad.second) {
        const int corner = cornerOf(v, expected);
        if (corner >= 0) {
            seen[corner] = true;
        }
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(seen[k]) << "vertex " << k + 1 << " missing";
    }
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ((shared[0] - shared[1] + 4) % 4, 2) << "the triangles share a side of the quad, "
                                                     "so its vertices were sent out of order";
}

class BoxGeometryTest : public SceneGlTest, public ::testing::WithParamInterface<int> {};

TEST_P(BoxGeometryTest, SendsTwentyFourVerticesInTableOrderWithTheirCoordinates) {
    const TableBox& row = documentedBoxes[GetParam()];
    const Box box(row.cx, row.cy, row.cz, row.r, row.g, row.b, row.hx, row.hy, row.hz);
    const std::vector<SentQuad> quads = quadsOf(captureFeedback([&] { box.draw(); }));
    ASSERT_EQ(quads.size(), 6u);
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE("face " + std::to_string(face + 1));
        expectQuad(quads[static_cast<size_t>(face)], expectedFace(row, face), row.r, row.g, row.b);
    }
}

INSTANTIATE_TEST_SUITE_P(TableBoxes, BoxGeometryTest, ::testing::Range(0, Scene::boxCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Box" + std::to_string(info.param + 1);
                         });

TEST_F(SceneGlTest, DrawSendsTheBoxesInTableOrderThenTheGroundInBoxFiveColour) {
    Scene s;
    // Left over from an earlier frame: draw must fill again, and sets every colour it needs.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColor3f(0.5f, 0.5f, 0.5f);
    const std::vector<SentQuad> quads = quadsOf(captureFeedback([&] { s.draw(); }));
    ASSERT_EQ(quads.size(), static_cast<size_t>(Scene::boxCount * 6 + 1));
    for (int i = 0; i < Scene::boxCount; ++i) {
        for (int face = 0; face < 6; ++face) {
            SCOPED_TRACE("box " + std::to_string(i + 1) + " face " + std::to_string(face + 1));
            const TableBox& row = documentedBoxes[i];
            expectQuad(quads[static_cast<size_t>(i * 6 + face)], expectedFace(row, face), row.r,
                       row.g, row.b);
        }
    }
    SCOPED_TRACE("ground");
    expectQuad(quads.back(), groundCorners, 1.0f, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Making textures

struct TextureSize {
    uint32_t width;
    uint32_t height;
};

void PrintTo(const TextureSize& size, std::ostream* out) {
    *out << size.width << " x " << size.height;
}

class LoadTextureSizeTest : public SceneGlTest,
                            public ::testing::WithParamInterface<TextureSize> {};

TEST_P(LoadTextureSizeTest, HandsTheImageToGlAsItIs) {
    const TextureSize size = GetParam();
    writePatternBmp(file("t.bmp"), size.width, size.height);
    GLuint slot = 0;
    std::string printed;
    int result = 0;
    printed = testsupport::captureStdout(
        [&] { result = Scene::loadTexture(file("t.bmp").c_str(), slot); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(printed, "");
    ASSERT_NE(slot, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), slot);

    GLint width = 0, height = 0, format = 0, level1Width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1Width);
    EXPECT_EQ(width, static_cast<GLint>(size.width));
    EXPECT_EQ(height, static_cast<GLint>(size.height));
    EXPECT_EQ(format, GL_RGB);
    EXPECT_EQ(level1Width, 0) << "no mipmap levels";

    GLint wrapS = 0, wrapT = 0, magFilter = 0, minFilter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_REPEAT);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(minFilter, GL_LINEAR);

    // Row 0 of the file is the texture's first row, and the rows arrive without padding.
    std::vector<unsigned char> texels(static_cast<size_t>(size.width) * size.height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    for (size_t i = 0; i < texels.size(); ++i) {
        ASSERT_EQ(texels[i], patternByte(i)) << "byte " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoadTextureSizeTest,
                         ::testing::Values(TextureSize{3, 5}, TextureSize{1, 1}, TextureSize{7, 2},
                                           TextureSize{100, 30}, TextureSize{256, 256}),
                         [](const ::testing::TestParamInfo<TextureSize>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

TEST_F(SceneGlTest, LoadingIntoASlotTwiceDeletesTheFirstName) {
    writePatternBmp(file("t.bmp"), 4, 4);
    GLuint slot = 0;
    ASSERT_EQ(Scene::loadTexture(file("t.bmp").c_str(), slot), 1);
    const GLuint first = slot;
    ASSERT_EQ(glIsTexture(first), GL_TRUE);
    ASSERT_EQ(Scene::loadTexture(file("t.bmp").c_str(), slot), 1);
    EXPECT_EQ(glIsTexture(slot), GL_TRUE);
    // A name in use is never generated again, so getting the first name back also proves
    // it was deleted in between.
    EXPECT_TRUE(slot == first || glIsTexture(first) == GL_FALSE)
        << "first name " << first << " still lives beside " << slot;
}

TEST_F(SceneGlTest, EachLoaderFillsItsOwnSlot) {
    Scene s;
    writePatternBmp(file("t.bmp"), 4, 4);
    ASSERT_EQ(s.loadCubeTexture(file("t.bmp").c_str()), 1);
    EXPECT_NE(s.cubeTexture, 0u);
    EXPECT_EQ(s.groundTexture, 0u);
    const GLuint cube = s.cubeTexture;
    ASSERT_EQ(s.loadGroundTexture(file("t.bmp").c_str()), 1);
    EXPECT_NE(s.groundTexture, 0u);
    EXPECT_NE(s.groundTexture, cube);
    EXPECT_EQ(s.cubeTexture, cube);
    EXPECT_EQ(glIsTexture(cube), GL_TRUE);
}

// A reload that fails: the loader's own message is all that is printed, and nothing of the
// earlier texture changes.
struct FailedLoadCase {
    const char* name;
    void (*makeFile)(const std::string& path);
    const char* messageBeforePath;
    const char* messageAfterPath;
    // The message goes on with the context's GL_MAX_TEXTURE_SIZE and the file's size.
    bool namesTheLimit = false;
};

void makeNothing(const std::string&) {}

void makeFifo(const std::string& path) {
    mkfifo(path.c_str(), 0644);
}

GLint largestTexture() {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest;
}

// One texel wider than the current context takes: loadBMP reads it, OpenGL would refuse it.
void makeTooWideFile(const std::string& path) {
    writeUniformBmp(path, static_cast<uint32_t>(largestTexture()) + 1, 1, Rgb{1, 2, 3});
}

void makeThirtyTwoBitFile(const std::string& path) {
    writeUniformBmp(path, 2, 2, Rgb{1, 2, 3});
    std::vector<unsigned char> bytes = testsupport::readFile(path);
    bytes[28] = 32;  // biBitCount
    testsupport::writeFile(path, bytes);
}

void makeShortFile(const std::string& path) {
    writeUniformBmp(path, 4, 4, Rgb{1, 2, 3});
    std::vector<unsigned char> bytes = testsupport::readFile(path);
    bytes.pop_back();
    testsupport::writeFile(path, bytes);
}

void PrintTo(const FailedLoadCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedReloadTest : public SceneGlTest,
                         public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(FailedReloadTest, KeepsTheOldTextureInPlaceAndInUse) {
    const FailedLoadCase& param = GetParam();
    Scene s;
    writeUniformBmp(file("white.bmp"), 2, 2, Rgb{255, 255, 255});
    ASSERT_EQ(s.loadCubeTexture(file("white.bmp").c_str()), 1);
    const GLuint white = s.cubeTexture;
    // Something else bound, as the viewer might leave it: a failed load binds nothing.
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_2D, other);

    const std::string bad = file("bad.bmp");
    param.makeFile(bad);
    int result = -1;
    const std::string printed =
        testsupport::captureStdout([&] { result = s.loadCubeTexture(bad.c_str()); });
    EXPECT_EQ(result, 0);
    std::string expected = param.messageBeforePath + bad + param.messageAfterPath;
    if (param.namesTheLimit) {
        const GLint largest = largestTexture();
        expected += std::to_string(largest) + ": " + std::to_string(largest + 1) + " x 1\n";
    }
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(s.cubeTexture, white);
    EXPECT_EQ(glIsTexture(white), GL_TRUE);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);

    drawFrame(s);
    for (int i = 0; i < Scene::boxCount; ++i) {
        expectColour(context_.pixel(pixelX(documentedBoxes[i].cx), pixelY(documentedBoxes[i].cz)),
                     Rgb{0, 0, 0}, "white-textured box " + std::to_string(i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FailedReloadTest,
    ::testing::Values(
        FailedLoadCase{"Missing", makeNothing, "File Not Found : ", "\n"},
        FailedLoadCase{"ThirtyTwoBits", makeThirtyTwoBitFile, "Bpp from ", " is not 24: 32\n"},
        FailedLoadCase{"ShortPixelData", makeShortFile, "Error reading image data from ", ".\n"},
        FailedLoadCase{"FifoWithoutAWriter", makeFifo, "File type of ",
                       " is not regular: a FIFO\n"},
        FailedLoadCase{"WiderThanOpenGLTakes", makeTooWideFile, "Texture size from ",
                       " is above OpenGL's limit of ", true}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
