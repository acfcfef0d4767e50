// The keys that name noisegen's picture in the browser's address: the keys that led from the
// start settings to the current ones, less every key and every run of keys that left the
// settings as they were before it. Nothing here needs a window or a browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "noise_settings.h"

// Bit for bit: a tint stepped down and up again may come back as another float that compares
// equal to no picture's eye, and that is another record.
bool sameSettingsBits(const NoiseSettings& a, const NoiseSettings& b);

class KeyPath {
  public:
    KeyPath();

    // After a key that the program has handled, with the settings it left. A key that left
    // them as they were is not kept; one that brought back the settings of an earlier point
    // of the path ends the path there.
    void record(unsigned char key, const NoiseSettings& after);

    // The keys, each of which changed the settings, that give the current settings when
    // typed into a freshly started noisegen.
    const std::string& keys() const { return keys_; }

  private:
    // states_[i] is the record before keys_[i]; the last one is the current record.
    std::vector<NoiseSettings> states_;
    std::string keys_;
};

// A link's keys on settings: each key's command (applyNoiseKey, which saves nothing: s has no
// command there), recorded on path. A code above a byte is no key and is skipped.
void applyLinkKeys(NoiseSettings& settings, KeyPath& path, const uint16_t* keys, size_t count);

// Defined by the browser build alone (web/noisegen_address.cpp): noisegen's keyboard callback
// there hands it every key once handleNoiseKey has handled it.
void noteAddressKey(unsigned char key);
