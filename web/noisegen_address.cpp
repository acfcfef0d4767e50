// What noisegen's page asks the program for its address and its PNG (web/page/address.js,
// web/page/png.js): the keys that name the picture, a link's keys applied before the first
// frame, and the image's bytes. The browser build of noisegen alone links this file.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "generator.h"
#include "key_path.h"

namespace {

KeyPath addressPath;

// A link holds at most this many keys: the page refuses a longer one before it gets here
// (linkLimit in web/page/link.js), and the program one that would not fit.
constexpr int linkCapacity = 1000;
uint16_t linkKeys[linkCapacity];

}  // namespace

void noteAddressKey(unsigned char key) {
    addressPath.record(key, noiseSettings);
}

extern "C" {

// The keys of the picture shown, NUL-terminated: no key without a command is kept, so none of
// them is 0.
EMSCRIPTEN_KEEPALIVE const char* noisegen_address_keys() {
    return addressPath.keys().c_str();
}

// Where the page writes a link's keys, one UTF-16 code unit each, before noisegen_open_link.
EMSCRIPTEN_KEEPALIVE uint16_t* noisegen_link_keys() {
    return linkKeys;
}

// The link's first count keys on the start settings, then one new image: the picture the
// same keys typed from the start give, at the cost of one picture. 0 if count is out of range.
EMSCRIPTEN_KEEPALIVE int noisegen_open_link(int count) {
    if (count < 0 || count > linkCapacity) {
        return 0;
    }
    applyLinkKeys(noiseSettings, addressPath, linkKeys, static_cast<size_t>(count));
    generateNoiseImage();
    return 1;
}

// The image the window shows, RGB bytes, the top row first.
EMSCRIPTEN_KEEPALIVE const unsigned char* noisegen_image_pixels() {
    return noiseImage.pixels;
}

EMSCRIPTEN_KEEPALIVE int noisegen_image_width() {
    return static_cast<int>(noiseImage.width);
}

EMSCRIPTEN_KEEPALIVE int noisegen_image_height() {
    return static_cast<int>(noiseImage.height);
}
}
