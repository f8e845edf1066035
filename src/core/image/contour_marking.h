// A contour traced by the user with the mouse in an OpenCV window.
//
// Needs OpenCV's window support; without it OpenCV's own error reaches the caller unchanged.
// For one interactive thread.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

// The state of one marking, local to markContourByUser and handed to the mouse callback.
struct MarkContourState {
    bool isDrawing = false;                          // the left button is held
    std::vector<cv::Point_<int>>* contour = nullptr;  // the caller's output
    cv::Mat canvas;                                  // a deep copy of the image, drawn on
    std::string windowName;
};

// Shows `image` in the window `windowName`; while the left button is held the pointer's path
// is appended to `contour` and drawn in blue. Key 'r' starts over on a fresh copy of the
// image (shown with the next mouse event), any other key ends. An empty contour at the end
// raises cv::Exception (-215, "!contour.empty()").
void markContourByUser(const cv::Mat& image, std::vector<cv::Point_<int>>& contour, const std::string& windowName);

// The mouse callback of markContourByUser; `userdata` is its MarkContourState.
void markContourMouseCallback(int event, int x, int y, int flags, void* userdata);

// The window-free steps of the two above.
// Applies one mouse event: button down starts drawing and adds the point, button up stops,
// any other event adds the point while drawing. True when a point was added (show the canvas).
bool applyMarkContourEvent(MarkContourState& state, int event, int x, int y);
// Starting from `key`, while it is 'r' replaces the canvas with a fresh copy of `image`,
// empties the contour and takes the next key from `nextKey`. Returns the key that ended.
int restartMarkingOnR(MarkContourState& state, const cv::Mat& image, int key, const std::function<int()>& nextKey);
