// What the native programs do, for the browser tests of tests/web to hold the browser build
// against: noisegen's pictures and saved files for key sequences, sceneview's texture lines
// for a folder, and the ray cast's verdict on a picture of sceneview's canvas.
//
//     web_reference noisegen OUT_DIR NAME KEYS [NAME KEYS]...
//         For each NAME, noisegen's picture after KEYS (typed into a freshly started
//         noisegen): OUT_DIR/NAME.rgb, 256 x 256 RGB bytes, top row first, as the window
//         shows it, and OUT_DIR/NAME.bmp, what saveBMP writes for it.
//     web_reference scene-lines DIR
//         The two console lines sceneview prints at start in DIR, from the program's own
//         loadSceneTextures with an offscreen GL context.
//     web_reference save-lines DIR
//         What noisegen prints for `s` at start in DIR: saveBMP of the start picture to
//         Noise.bmp there (nothing when the save succeeds).
//     web_reference judge PICTURE perspective|ortho CUBE GROUND
//         The start pose's picture (PNG, or 640 x 480 RGB bytes top row first) against the
//         ray cast, with the texture files CUBE and GROUND ("-" for none). Exit status 0
//         when the native scene tests' judgement passes it.
//     web_reference glide PICTURE YAW CUBE GROUND
//         The distance along the start pose turned by YAW radians that best explains the
//         picture. Exit status 0 when the fit is within the native drag test's tolerance.
//
// Each command prints one JSON object on standard output; status 2 for a wrong command.
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egl_context.h"
#include "generator.h"
#include "noise_replay.h"
#include "sceneview_picture.h"
#include "test_support.h"
#include "viewer.h"

namespace {

using Bytes = std::vector<unsigned char>;
using sceneview_e2e::Projection;
using sceneview_e2e::Texture;

int usage() {
    std::printf(
        "usage: web_reference noisegen OUT_DIR NAME KEYS [NAME KEYS]...\n"
        "       web_reference scene-lines DIR\n"
        "       web_reference save-lines DIR\n"
        "       web_reference judge PICTURE perspective|ortho CUBE GROUND\n"
        "       web_reference glide PICTURE YAW CUBE GROUND\n");
    return 2;
}

// A JSON string literal of text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int noisegenPictures(int count, char** args) {
    if (count < 3 || count % 2 == 0) {
        return usage();
    }
    const std::string outDir = args[0];
    std::string written;
    for (int i = 1; i + 1 < count; i += 2) {
        const std::string name = args[i];
        const std::string keys = args[i + 1];
        testsupport::NoiseReplay replay;
        for (const char k : keys) {
            replay.key(static_cast<unsigned char>(k));
        }
        testsupport::writeFile(outDir + "/" + name + ".rgb", replay.image());
        const std::string bmp = outDir + "/" + name + ".bmp";
        if (noiseImage.saveBMP(bmp.c_str()) != 1) {
            return 1;
        }
        written += (written.empty() ? "" : ", ") + quoted(name);
    }
    std::printf("{\"written\": [%s]}\n", written.c_str());
    return 0;
}

int sceneLines(const char* dir) {
    if (chdir(dir) != 0) {
        std::perror(dir);
        return 1;
    }
    // The loader asks GL for its largest texture and makes the texture objects.
    gltest::EglContext context(1, 1);
    if (!context.ok()) {
        std::fprintf(stderr, "no offscreen GL context: %s\n", context.error().c_str());
        return 1;
    }
    loadSceneTextures();
    return 0;
}

int saveLines(const char* dir) {
    if (chdir(dir) != 0) {
        std::perror(dir);
        return 1;
    }
    const testsupport::NoiseReplay replay;
    noiseImage.saveBMP("Noise.bmp");
    return 0;
}

// A picture of sceneview's canvas, RGB, top row first; empty if it cannot be read.
Bytes readPicture(const std::string& path) {
    const size_t rawSize = size_t{sceneview_e2e::pictureWidth} * sceneview_e2e::pictureHeight * 3;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".rgb") == 0) {
        Bytes raw = testsupport::readFile(path);
        return raw.size() == rawSize ? raw : Bytes();
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    Bytes rgb;
    if (data != nullptr && width == sceneview_e2e::pictureWidth &&
        height == sceneview_e2e::pictureHeight) {
        rgb.assign(data, data + rawSize);
    }
    stbi_image_free(data);
    return rgb;
}

// A texture file, or none for "-"; false if a named file cannot be read.
bool readTexture(const std::string& path, Texture& texture, const Texture*& slot) {
    slot = nullptr;
    if (path == "-") {
        return true;
    }
    texture = sceneview_e2e::loadTexture(path);
    slot = &texture;
    return !texture.rgb.empty();
}

struct SceneInputs {
    Bytes picture;
    Texture cube;
    Texture ground;
    const Texture* cubeSlot = nullptr;
    const Texture* groundSlot = nullptr;
};

bool readInputs(const char* picture, const char* cube, const char* ground, SceneInputs& in) {
    in.picture = readPicture(picture);
    if (in.picture.empty()) {
        std::fprintf(stderr, "%s is no %d x %d picture\n", picture, sceneview_e2e::pictureWidth,
                     sceneview_e2e::pictureHeight);
        return false;
    }
    if (!readTexture(cube, in.cube, in.cubeSlot) ||
        !readTexture(ground, in.ground, in.groundSlot)) {
        std::fprintf(stderr, "cannot read the textures %s and %s\n", cube, ground);
        return false;
    }
    return true;
}

int judge(const char* picture, const char* projectionName, const char* cube, const char* ground) {
    Projection projection = Projection::perspective;
    if (std::strcmp(projectionName, "ortho") == 0) {
        projection = Projection::ortho;
    } else if (std::strcmp(projectionName, "perspective") != 0) {
        return usage();
    }
    SceneInputs in;
    if (!readInputs(picture, cube, ground, in)) {
        return 1;
    }
    const sceneview_e2e::Verdict v = sceneview_e2e::judgePicture(
        in.picture, sceneview_e2e::startPose(), projection, in.cubeSlot, in.groundSlot, 2);
    const bool passes = sceneview_e2e::verdictPasses(v, true);
    std::string perOwner;
    for (const int n : v.judgedPerOwner) {
        perOwner += (perOwner.empty() ? "" : ", ") + std::to_string(n);
    }
    std::string mismatches;
    for (const std::string& line : v.firstMismatches) {
        mismatches += (mismatches.empty() ? "" : ", ") + quoted(line);
    }
    std::printf(
        "{\"passes\": %s, \"judged\": %d, \"matched\": %d, \"judgedPerOwner\": [%s], "
        "\"firstMismatches\": [%s]}\n",
        passes ? "true" : "false", v.judged, v.matched, perOwner.c_str(), mismatches.c_str());
    return passes ? 0 : 1;
}

int glide(const char* picture, const char* yawText, const char* cube, const char* ground) {
    char* end = nullptr;
    const double yaw = std::strtod(yawText, &end);
    if (end == yawText || *end != '\0') {
        return usage();
    }
    SceneInputs in;
    if (!readInputs(picture, cube, ground, in)) {
        return 1;
    }
    // With textures every surface varies, so a pose is judged by the ray cast's full
    // judgement rather than by plain colours alone.
    const auto mismatch = [&](const sceneview_e2e::Pose& pose, int step) {
        const sceneview_e2e::Verdict v = sceneview_e2e::judgePicture(
            in.picture, pose, Projection::perspective, in.cubeSlot, in.groundSlot, step);
        return v.judged == 0 ? 1.0 : 1.0 - static_cast<double>(v.matched) / v.judged;
    };
    const sceneview_e2e::GlideFit fit = sceneview_e2e::fitGlide(mismatch, yaw, 400.0);
    const bool passes = fit.mismatch < sceneview_e2e::glideFitTolerance;
    std::printf(
        "{\"passes\": %s, \"distance\": %.3f, \"mismatch\": %.5f, "
        "\"startMismatch\": %.5f}\n",
        passes ? "true" : "false", fit.distance, fit.mismatch,
        mismatch(sceneview_e2e::startPose(), 3));
    return passes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "noisegen") {
        return noisegenPictures(argc - 2, argv + 2);
    }
    if (command == "scene-lines" && argc == 3) {
        return sceneLines(argv[2]);
    }
    if (command == "save-lines" && argc == 3) {
        return saveLines(argv[2]);
    }
    if (command == "judge" && argc == 6) {
        return judge(argv[2], argv[3], argv[4], argv[5]);
    }
    if (command == "glide" && argc == 6) {
        return glide(argv[2], argv[3], argv[4], argv[5]);
    }
    return usage();
}
