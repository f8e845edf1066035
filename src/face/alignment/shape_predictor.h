// 68 facial landmarks in a face rectangle of a grey image from a cascade of regression-tree
// forests, read from a compact model: 8-bit leaf values with one float scale per leaf and 32-bit
// split indices. The predictor keeps its last result so that the next run can start from it
// (tracking), and can average predictions on up to 16 jittered copies of the rectangle on the
// task manager. It takes the place of dlib's class of this name, whose header is never included
// beside this one: the two share their linker names and never meet in one program.
//
// Based on: V. Kazemi, J. Sullivan. One Millisecond Face Alignment with an Ensemble of
// Regression Trees. CVPR 2014.
//
// Compact model, all counts int32 little-endian unless dlib-encoded:
//   dlib int version (1), dlib matrix<float,0,1> initial shape (136 values),
//   C cascades, T trees per cascade, S splits and Lf = S + 1 leaves per tree, L = 68 landmarks,
//   C * T trees of { S x (uint32 idx1, uint32 idx2, float thresh), Lf float scales,
//   Lf x 2L int8 values }, then dlib vectors of C anchor lists and C delta lists.
#pragma once

#include "plenmor_2/export.h"

#include <dlib/array2d.h>
#include <dlib/geometry.h>
#include <dlib/image_processing/full_object_detection.h>
#include <dlib/matrix.h>

#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

// The per-run landmark task (below); a friend of the predictor.
PLENMOR_EXPORT void _detect_lm(void* args);

namespace dlib {

namespace impl {

// One split node: go left when feature idx1 - feature idx2 > thresh.
struct split_feature {
    uint32_t idx1;
    uint32_t idx2;
    float thresh;
};
static_assert(sizeof(split_feature) == 12, "split records are stored as they lie in memory");

// A complete binary tree in breadth-first order (node i has children 2i + 1 and 2i + 2).
// Leaf j adds leaf_values[j * 136 + m] * leaf_scales[j] to shape element m.
struct regression_tree {
    std::vector<split_feature> splits;
    std::vector<int8_t> leaf_values;
    std::vector<float> leaf_scales;
};

}  // namespace impl

// The landmark count every usable model has, and the most runs the multi-run mode averages.
constexpr long shape_predictor_parts = 68;
constexpr int shape_predictor_max_runs = 16;

// One predictor serves one thread at a time: a single run writes the tracking state. The
// multi-run mode only reads the model.
class PLENMOR_EXPORT shape_predictor {
public:
    // No model (no points come out) and no tracking state.
    shape_predictor();
    ~shape_predictor();

    // The single run in `rect` (edges inclusive, as dlib's). With `track`, and after an
    // earlier single run, it starts from the mean-displaced shape that run left, carried into
    // `rect`'s frame. Every single run stores `rect` and that shape. Points are rounded with
    // floor(v + 0.5); a point beyond the 64-bit range fails a check.
    full_object_detection operator()(const array2d<unsigned char>& image, const rectangle& rect, bool track);
    // The average over `runs` (1 to 16, else a failed check) predictions on `rect` with its
    // edges moved out by 12 pixels after the bits of the run number (1 left, 2 top, 4 right,
    // 8 bottom), split over NUM_THREADS tasks, or run inline when called from a task. The
    // result carries `rect`; the tracking state is neither read nor written.
    full_object_detection operator()(const array2d<unsigned char>& image, int runs, const rectangle& rect) const;

    // The calling task's slice of `runs` (at most 16) predictions: run r refines shapes[r]
    // (initial-shape sized, normalised to rects[r]) from `reference`, the model's initial
    // shape. With one task the slice is every run; otherwise task t of `tasks` takes runs
    // t * runs / tasks up to (t + 1) * runs / tasks - 1.
    void predict_rf(const array2d<unsigned char>* image, rectangle* rects, matrix<float, 0, 1>* shapes,
                    matrix<float, 0, 1>* reference, int runs, int tasks) const;

    unsigned long num_parts() const { return initial_shape.size() / 2; }
    unsigned long num_cascades() const { return forests.size(); }
    const matrix<float, 0, 1>& get_initial_shape() const { return initial_shape; }
    // The tracking state: empty and (0, 0, -1, -1) until the first single run.
    const matrix<float, 0, 1>& get_last_shape() const { return last_shape; }
    const rectangle& get_last_rect() const { return last_rect; }

    friend void deserialize(shape_predictor& item, std::istream& in);
    friend void ::_detect_lm(void* args);

private:
    // The single run's start in `rect`'s frame, its refinement, its tracking update and its
    // points: apart so that concurrent runs can guard the state alone. Not exported.
#define PLENMOR_SHAPE_PREDICTOR_INTERNAL __attribute__((visibility("hidden")))
    PLENMOR_SHAPE_PREDICTOR_INTERNAL matrix<float, 0, 1> start_shape(const rectangle& rect, bool track) const;
    PLENMOR_SHAPE_PREDICTOR_INTERNAL void refine(const array2d<unsigned char>& image, const rectangle& rect,
                                                 matrix<float, 0, 1>& shape) const;
    PLENMOR_SHAPE_PREDICTOR_INTERNAL void remember(const rectangle& rect, const matrix<float, 0, 1>& shape);
    PLENMOR_SHAPE_PREDICTOR_INTERNAL full_object_detection to_detection(const rectangle& rect,
                                                                        const matrix<float, 0, 1>& shape) const;
#undef PLENMOR_SHAPE_PREDICTOR_INTERNAL

    matrix<float, 0, 1> last_shape;
    rectangle last_rect;
    matrix<float, 0, 1> initial_shape;
    std::vector<std::vector<impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchor_idx;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
};

// Reads a compact model into `item`, keeping its tracking state. Anything malformed (wrong
// version, negative or inconsistent counts, a landmark count other than 68, a stream shorter
// than its counts, split indices or anchors out of range, lists of the wrong length) throws
// dlib::serialization_error, before anything is allocated for it, and leaves `item` as it was.
PLENMOR_EXPORT void deserialize(shape_predictor& item, std::istream& in);

// The argument record of _predict_rf, in the order predict_rf takes them.
struct predict_rf_args {
    const shape_predictor* predictor;
    const array2d<unsigned char>* image;
    rectangle* rects;
    matrix<float, 0, 1>* shapes;
    matrix<float, 0, 1>* reference;
    int runs;
    int tasks;
};

// The task body of the multi-run mode for do_parallel: predict_rf with the record's values.
PLENMOR_EXPORT void _predict_rf(void* args);

// `rect` with edges moved out by 12 pixels after the low four bits of `run` (1 left, 2 top,
// 4 right, 8 bottom), each edge moved in float and truncated.
rectangle jittered_rect(const rectangle& rect, int run);

}  // namespace dlib

// The argument record of _detect_lm: `lists` holds one output per run.
struct detect_lm_args {
    dlib::shape_predictor* predictor;
    const dlib::array2d<unsigned char>* image;
    dlib::rectangle rect;
    bool track;
    int runs;
    int tasks;
    int points;
    std::vector<std::pair<float, float>>* lists;
};

// Each run j of the task's slice (the predict_rf rule) runs the
// single run with `track` on `rect` jittered by j and writes its first `points` (0 to the
// model's landmark count, else a failed check) into lists[j]. With several tasks, reading and
// writing the shared tracking state is serialised, so the runs never race on it. A task body
// for do_parallel, declared above.
