/*
 * Records a contour while the user drags the mouse. cv::waitKey runs the event loop, in which the
 * callback adds points and dots to one shared state, and the key it returns restarts or ends the
 * marking. That state is a local of markContourByUser reached through a raw pointer, so the window
 * has to go before it does.
 */
#include "core/image/contour_marking.h"

#include "foundation/cv_assert.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

bool applyMarkContourEvent(MarkContourState& state, int event, int x, int y) {
    if (event == cv::EVENT_LBUTTONDOWN) {
        state.isDrawing = true;
    } else if (event == cv::EVENT_LBUTTONUP) {
        state.isDrawing = false;
        return false;
    } else if (!state.isDrawing) {
        return false;
    }
    // Button down falls through to here, so a click without movement still gives one point.
    state.contour->emplace_back(x, y);
    cv::circle(state.canvas, cv::Point(x, y), 1, cv::Scalar(255, 0, 0, 0), cv::FILLED, cv::LINE_8);
    return true;
}

void markContourMouseCallback(int event, int x, int y, int /*flags*/, void* userdata) {
    auto& state = *static_cast<MarkContourState*>(userdata);
    if (applyMarkContourEvent(state, event, x, y)) cv::imshow(state.windowName, state.canvas);
}

int restartMarkingOnR(MarkContourState& state, const cv::Mat& image, int key, const std::function<int()>& nextKey) {
    while (key == 'r') {
        // `isDrawing` is kept, so with the button still held later moves continue into the emptied
        // contour.
        state.canvas = image.clone();
        state.contour->clear();
        key = nextKey();
    }
    return key;
}

void markContourByUser(const cv::Mat& image, std::vector<cv::Point_<int>>& contour, const std::string& windowName) {
    contour.clear();
    MarkContourState state;
    state.contour = &contour;
    state.canvas = image.clone();
    state.windowName = windowName;

    cv::namedWindow(windowName, 0);
    cv::setMouseCallback(windowName, markContourMouseCallback, &state);
    cv::imshow(windowName, state.canvas);
    const auto waitForKey = [] { return cv::waitKey(0); };
    restartMarkingOnR(state, image, waitForKey(), waitForKey);
    cv::destroyWindow(windowName);
    // Checked after the window is destroyed, so an empty contour leaves no window behind.
    CV_Assert(!contour.empty());
}
