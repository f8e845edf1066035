// CV_Assert with the asserted expression's macros expanded in the message: CV_64FC1 reads
// "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))", so a message names the type code it tested
// whatever OpenCV version built it. Include after OpenCV's headers; it replaces CV_Assert.
#pragma once

#include <opencv2/core.hpp>

#define PLENMOR_STRINGIFY_(...) #__VA_ARGS__
#define PLENMOR_EXPANDED_TEXT(...) PLENMOR_STRINGIFY_(__VA_ARGS__)

#undef CV_Assert
#define CV_Assert(expr)                                                                              \
    do {                                                                                             \
        if (!!(expr))                                                                                \
            ;                                                                                        \
        else                                                                                         \
            cv::error(cv::Error::StsAssert, PLENMOR_EXPANDED_TEXT(expr), CV_Func, __FILE__, __LINE__); \
    } while (0)
