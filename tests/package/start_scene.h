// sceneview's window at its start view, judged against the ray cast with the textures the
// test expects it to show: for the tests that start it from the user's folder.
#pragma once

#include <string>
#include <vector>

#include "sceneview_picture.h"
#include "xsession.h"

namespace package_tests {

// Takes screenshots of window until one shows the start view with cube on the boxes and grass
// on the ground, or seconds have passed. picture and verdict hold the last screenshot and its
// judgement either way.
inline bool waitForStartScene(const e2e::XSession& x, const std::string& window,
                              const sceneview_e2e::Texture& cube,
                              const sceneview_e2e::Texture& grass, double seconds,
                              std::vector<unsigned char>& picture,
                              sceneview_e2e::Verdict& verdict) {
    return e2e::waitUntil(
        [&] {
            picture.clear();
            x.capture(window, sceneview_e2e::pictureWidth, sceneview_e2e::pictureHeight, picture);
            verdict = sceneview_e2e::judgePicture(picture, sceneview_e2e::startPose(),
                                                  sceneview_e2e::Projection::perspective, &cube,
                                                  &grass, 2);
            return sceneview_e2e::verdictPasses(verdict, true);
        },
        seconds, 0.1);
}

}  // namespace package_tests
