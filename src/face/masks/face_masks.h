// 8-bit masks of the skin inside a face, from its 68 landmarks (integer points of the
// iBUG 300-W order) and the photo: the inner face that the skin colour and the colour
// temperature are measured over, and its refinement by three classical skin-colour rules.
//
//   cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8UC1);
//   fillInternalFaceMask(mask, landmarks, 8);  // brows, nose and eyes, grown by 8 pixels
//   updateSkinMask(photo, mask);               // only the skin-coloured pixels of it
#pragma once

#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <vector>

// Paints 255 into the caller's CV_8UC1 `mask` over the convex hull of landmarks 17 to 47 (brows,
// nose, eyes), clipped to the mask, then dilates the whole mask `iterations` times with a
// 3 x 3 square (pixels set before the call grow too). Fewer than 48 landmarks is logged as an
// error ("too few features landmarks: ") and leaves the mask as it was.
void fillInternalFaceMask(cv::Mat& mask, const std::vector<cv::Point>& landmarks, int iterations);

// Keeps in `mask` (CV_8UC1, the size of the CV_8UC3 BGR `image`; non-zero is inside) the pixels
// that pass skinCheckRGB, skinCheckYCrCb and skinCheckHSV, as 255 in a new buffer. The hue is
// read after a min-max normalisation of the float HSV image over all its values, so it
// depends on the whole photo. A mask without pixels is returned at once; a refinement that
// keeps none is logged ("Empty skin mask!") and leaves the mask as it was. A size or type
// mismatch fails a check.
void updateSkinMask(const cv::Mat& image, cv::Mat& mask);

// The RGB rule on 0..255 values: uniform light (R > 95, G > 40, B > 20, spread > 15,
// |R - G| > 15, R above G and B) or bright light (R > 220, G > 210, B > 170, |R - G| <= 15,
// R and G above B).
PLENMOR_EXPORT bool skinCheckRGB(int r, int g, int b);
// Five linear bounds on (Cb, Cr) of 8-bit YCrCb; the luma is not used.
PLENMOR_EXPORT bool skinCheckYCrCb(float y, float cr, float cb);
// Hue below 25 or above 230 (on the normalised 0..255 scale updateSkinMask uses); saturation
// and value are not used.
PLENMOR_EXPORT bool skinCheckHSV(float h, float s, float v);
