/*
 * Keeps the shortest known key sequence to the current settings by searching the earlier records
 * after each key and cutting the path back at a match.
 */
#include "key_path.h"

#include <cstring>

#include "generator.h"

bool sameSettingsBits(const NoiseSettings& a, const NoiseSettings& b) {
    // Field by field: the record's padding holds no setting.
    const auto sameBits = [](const auto& x, const auto& y) {
        // Unlike ==, this tells 0.0f from -0.0f.
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    return sameBits(a.period, b.period) && sameBits(a.octaveLimit, b.octaveLimit) &&
           sameBits(a.tintR, b.tintR) && sameBits(a.tintG, b.tintG) && sameBits(a.tintB, b.tintB) &&
           a.turbulenceMode == b.turbulenceMode && a.marbleMode == b.marbleMode;
}

KeyPath::KeyPath() : states_{NoiseSettings()} {}

void KeyPath::record(unsigned char key, const NoiseSettings& after) {
    // The stored records are all different, so at most one matches. After 1, 1 the second key
    // matches index 0, leaving one record and no keys.
    for (size_t i = 0; i < states_.size(); ++i) {
        if (sameSettingsBits(states_[i], after)) {
            states_.resize(i + 1);
            keys_.resize(i);
            return;
        }
    }
    states_.push_back(after);
    keys_.push_back(static_cast<char>(key));
}

void applyLinkKeys(NoiseSettings& settings, KeyPath& path, const uint16_t* keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Tested before the cast, which would turn 0x131 into 0x31, the key 1.
        if (keys[i] > 0xff) {
            continue;
        }
        const auto key = static_cast<unsigned char>(keys[i]);
        applyNoiseKey(settings, key);
        path.record(key, settings);
    }
}
