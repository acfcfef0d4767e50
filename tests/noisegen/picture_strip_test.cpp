// The README's picture strip: each picture in docs/ must still be exactly what noisegen shows
// after its keys, and the README must show the pictures in the order of the list, each under
// its keys. The list, docs/noisegen-strip.txt, is the one that scripts/strip makes them from.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "generator.h"
#include "noise_replay.h"

using Bytes = std::vector<unsigned char>;

namespace {

struct StripPicture {
    std::string file;  // in docs/
    std::string keys;  // the characters typed, in order
};

void PrintTo(const StripPicture& picture, std::ostream* out) {
    *out << picture.file << " after \"" << picture.keys << "\"";
}

// A line is a file name and its keys, each key one character; # starts a comment line.
// A malformed line becomes an entry whose file says so, which then fails its test.
std::vector<StripPicture> readStrip() {
    std::vector<StripPicture> strip;
    std::ifstream in(STRIP_LIST);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        StripPicture picture;
        if (!(fields >> picture.file) || picture.file[0] == '#') {
            continue;
        }
        std::string key;
        while (fields >> key) {
            if (key.size() != 1) {
                picture.file = "key '" + key + "' is not one character in: " + line;
                break;
            }
            picture.keys += key;
        }
        strip.push_back(picture);
    }
    return strip;
}

// The keys as the README labels the picture: "At start", or the keys in code quotes.
std::string label(const StripPicture& picture) {
    if (picture.keys.empty()) {
        return "At start";
    }
    std::string text = "`";
    for (size_t i = 0; i < picture.keys.size(); ++i) {
        text += (i == 0 ? "" : " ") + std::string(1, picture.keys[i]);
    }
    return text + "`";
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The cells of a Markdown table row "| a | b |", trimmed.
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> result;
    std::string body = trimmed(row);
    if (body.size() < 2 || body.front() != '|' || body.back() != '|') {
        return result;
    }
    std::istringstream parts(body.substr(1, body.size() - 2));
    std::string cell;
    while (std::getline(parts, cell, '|')) {
        result.push_back(trimmed(cell));
    }
    return result;
}

// The first differing pixel and how many differ, instead of two whole images.
std::string describeDifference(const Bytes& shown, const Bytes& expected) {
    size_t differing = 0;
    std::string first;
    for (size_t i = 0; i < shown.size(); i += 3) {
        if (std::memcmp(&shown[i], &expected[i], 3) != 0 && differing++ == 0) {
            const size_t pixel = i / 3;
            first = "pixel (" + std::to_string(pixel % imageWidth) + ", " +
                    std::to_string(pixel / imageWidth) + ") is " + std::to_string(shown[i]) + "," +
                    std::to_string(shown[i + 1]) + "," + std::to_string(shown[i + 2]) +
                    " instead of " + std::to_string(expected[i]) + "," +
                    std::to_string(expected[i + 1]) + "," + std::to_string(expected[i + 2]);
        }
    }
    return std::to_string(differing) + " pixels differ; first: " + first;
}

class PictureStripTest : public ::testing::TestWithParam<StripPicture> {};

TEST_P(PictureStripTest, ShowsTheImageForItsKeys) {
    const StripPicture& picture = GetParam();
    const std::string path = std::string(DOCS_DIR) + "/" + picture.file;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The window's top row is image row 0, and a PNG stores its top row first.
    unsigned char* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr) << path << ": " << stbi_failure_reason();
    const Bytes shown(rgb, rgb + size_t(width) * size_t(height) * 3);
    stbi_image_free(rgb);
    ASSERT_EQ(width, int{imageWidth}) << path;
    ASSERT_EQ(height, int{imageHeight}) << path;

    testsupport::NoiseReplay replay;
    for (const char key : picture.keys) {
        replay.key(static_cast<unsigned char>(key));
    }
    const Bytes expected = replay.image();
    EXPECT_TRUE(shown == expected)
        << path << " is stale (run scripts/strip): " << describeDifference(shown, expected);
}

std::string pictureName(const ::testing::TestParamInfo<StripPicture>& info) {
    std::string name;
    for (const char c : info.param.file.substr(0, info.param.file.rfind('.'))) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, PictureStripTest, ::testing::ValuesIn(readStrip()), pictureName);

// Every table row of pictures in the README: each cell's picture of the strip with the text
// of the same column in the header row two lines above.
TEST(PictureStripReadme, ShowsEveryPictureOnceInOrderUnderItsKeys) {
    const std::vector<StripPicture> strip = readStrip();
    ASSERT_GE(strip.size(), 2u);
    std::vector<std::string> files;
    std::vector<std::string> labels;
    for (const StripPicture& picture : strip) {
        files.push_back(picture.file);
        labels.push_back(label(picture));
    }

    std::ifstream in(README_PATH);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty()) << README_PATH;

    std::vector<std::string> shownFiles;
    std::vector<std::string> shownLabels;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> row = cells(lines[i]);
        const std::vector<std::string> header = cells(lines[i - 2]);
        for (size_t column = 0; column < row.size(); ++column) {
            const std::string& cell = row[column];
            const size_t at = cell.find("](docs/");
            if (cell.rfind("![", 0) != 0 || at == std::string::npos || cell.back() != ')') {
                continue;
            }
            const size_t start = at + std::strlen("](docs/");
            const std::string file = cell.substr(start, cell.size() - 1 - start);
            if (std::find(files.begin(), files.end(), file) == files.end()) {
                continue;
            }
            shownFiles.push_back(file);
            shownLabels.push_back(column < header.size() ? header[column] : "");
        }
    }
    EXPECT_EQ(shownFiles, files);
    EXPECT_EQ(shownLabels, labels);
}

}  // namespace
